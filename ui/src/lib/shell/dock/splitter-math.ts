// Arithmetic of the dock's own splitter dragging: the two panes beside a splitter during the
// drag, and the percentages written once the drag ends.

export const MIN_PANE_PX = 80;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// The two pane sizes after the pointer moved `delta` pixels from where the drag started; each
// stays at least `min` and together they keep their sum.
export function dragPair(startPrev: number, startNext: number, delta: number, min = MIN_PANE_PX): [number, number] {
  const sum = startPrev + startNext;
  let prev = clamp(startPrev + delta, min, sum - min);
  let next = clamp(startNext - delta, min, sum - min);
  if (prev + next !== sum && prev + next > 0) {
    const k = sum / (prev + next);
    prev *= k;
    next *= k;
  }
  return [prev, next];
}

// Percentages of the siblings' pixel sizes, adding up to 100, none under `min` pixels' share,
// each written with one decimal.
export function commitPercentages(sizes: number[], min = MIN_PANE_PX): number[] {
  const total = sizes.reduce((a, b) => a + b, 0);
  if (total <= 0) return sizes.map(() => Number((100 / Math.max(1, sizes.length)).toFixed(1)));
  let pct = sizes.map((s) => (s / total) * 100);
  const sum = pct.reduce((a, b) => a + b, 0);
  if (Math.abs(sum - 100) > 0.01) pct = pct.map((p) => p + ((100 - sum) * p) / sum);
  // The floor is rounded up, so that a pane at its minimum keeps at least `min` pixels.
  const floor = Math.ceil((min / total) * 1000) / 10;
  return pct.map((p) => Number(Math.max(Number(p.toFixed(1)), floor).toFixed(1)));
}

interface SizedNode {
  type?: string;
  size?: number;
  sizeUnit?: string;
  content?: SizedNode[];
}

// The stored arrangement keeps percentages with one decimal: the children of every row and
// column are rounded, the largest taking up the rounding so that they still add up to 100.
export function roundPercentSizes(node: SizedNode | undefined): void {
  if (!node || !Array.isArray(node.content)) return;
  const children = node.content;
  if (
    (node.type === 'row' || node.type === 'column') &&
    children.length > 0 &&
    children.every((c) => c.sizeUnit === '%')
  ) {
    const rounded = children.map((c) => Math.round((c.size ?? 0) * 10) / 10);
    const sum = rounded.reduce((a, b) => a + b, 0);
    if (Math.abs(sum - 100) < 1) {
      const largest = rounded.indexOf(Math.max(...rounded));
      rounded[largest] = Math.round((rounded[largest] + 100 - sum) * 10) / 10;
    }
    children.forEach((c, i) => (c.size = rounded[i]));
  }
  for (const c of children) roundPercentSizes(c);
}

// The sizes of every pane of a row or column while one splitter is dragged: the two beside it
// take their new sizes, the others keep theirs; answered as percentages of the total.
export function livePercentages(sizes: number[], index: number, prev: number, next: number): number[] {
  const s = [...sizes];
  s[index] = prev;
  s[index + 1] = next;
  const total = s.reduce((a, b) => a + b, 0);
  return total > 0 ? s.map((v) => (v / total) * 100) : s;
}
