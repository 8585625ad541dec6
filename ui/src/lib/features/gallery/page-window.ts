// Where the gallery's loaded assets sit in the whole result, and which positions it loads and
// keeps. The grid addresses positions, not only the next page: the viewport (in the virtual
// scroll space, whatever the scrollbar shows) names the asset positions it covers, the load
// window around them is asked for directly, and the rows between loaded runs are holes until
// the viewport comes near them. Loaded rows far from the viewport are dropped, so what is held
// follows the viewport, not the way it came.
//
// A run is a stretch of consecutive positions with its rows as the core listed them, and the
// cursor after its last row when that is known (a run read to its end); the next rows after a
// run with a cursor are asked for by that cursor, any other place by its position.
import { MAX_PAGE_SIZE, PAGE_SIZE } from './page-query';

// Requests start and end on multiples of this many positions (unless a run is in the way).
export const BLOCK = PAGE_SIZE;
// Rows kept beyond the viewport on each side: this many positions at least, or this many
// viewports when that is more.
export const KEEP_POSITIONS = 2 * BLOCK;
export const KEEP_VIEWPORTS = 4;

// Positions [start, end).
export interface Span {
  start: number;
  end: number;
}

// The grid's place: the virtual offset and viewport, the drawn geometry, the folder and New
// Collection cards before the first asset, and the number of assets in the result.
export interface GridPlace {
  offset: number;
  viewport: number;
  itemSize: number;
  gap: number;
  padding: number; // the vertical inset above the first row
  columns: number;
  leading: number;
  total: number;
}

const clampSpan = (s: Span, total: number): Span => {
  const start = Math.min(Math.max(0, s.start), total);
  return { start, end: Math.min(Math.max(start, s.end), total) };
};

// The asset positions of the rows that meet the viewport.
export function visibleSpan(p: GridPlace): Span {
  const pitch = p.itemSize + p.gap;
  const cols = Math.max(1, p.columns);
  const firstRow = Math.max(0, Math.floor((p.offset - p.padding) / pitch));
  const lastRow = Math.max(firstRow, Math.floor((p.offset + p.viewport - p.padding) / pitch));
  return clampSpan({ start: firstRow * cols - p.leading, end: (lastRow + 1) * cols - p.leading }, p.total);
}

// How many positions one viewport shows (whole rows, at least one).
export function perViewport(p: GridPlace): number {
  return Math.max(1, Math.ceil(p.viewport / (p.itemSize + p.gap))) * Math.max(1, p.columns);
}

// The positions to load for the place: the viewport, one viewport above and two below, widened
// to whole blocks, at most a page's maximum.
export function loadWindow(p: GridPlace): Span {
  const v = visibleSpan(p);
  const per = perViewport(p);
  const start = Math.floor((v.start - per) / BLOCK) * BLOCK;
  const end = Math.min(Math.ceil((v.end + 2 * per) / BLOCK) * BLOCK, start + MAX_PAGE_SIZE);
  return clampSpan({ start, end }, p.total);
}

// The positions whose rows are kept for the place; the rest are dropped.
export function keepWindow(p: GridPlace): Span {
  const v = visibleSpan(p);
  const margin = Math.max(KEEP_POSITIONS, KEEP_VIEWPORTS * perViewport(p));
  return clampSpan({ start: v.start - margin, end: v.end + margin }, p.total);
}

export interface Run<T> {
  start: number;
  rows: readonly T[];
  // The cursor after the last row; null at the end of the result or when unknown.
  cursorNext: string | null;
}

export const runEnd = <T>(r: Run<T>) => r.start + r.rows.length;

// The run holding `position`, by halving (runs are sorted and apart).
function runIndexAt<T>(runs: readonly Run<T>[], position: number): number {
  let lo = 0;
  let hi = runs.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const r = runs[mid];
    if (position < r.start) hi = mid - 1;
    else if (position >= runEnd(r)) lo = mid + 1;
    else return mid;
  }
  return -1;
}

export function rowAt<T>(runs: readonly Run<T>[], position: number): T | undefined {
  const i = runIndexAt(runs, position);
  return i < 0 ? undefined : runs[i].rows[position - runs[i].start];
}

// The unloaded stretches of `want`, in order.
export function holes<T>(runs: readonly Run<T>[], want: Span): Span[] {
  const out: Span[] = [];
  let at = want.start;
  for (const r of runs) {
    if (runEnd(r) <= at) continue;
    if (r.start >= want.end) break;
    if (r.start > at) out.push({ start: at, end: r.start });
    at = Math.max(at, runEnd(r));
  }
  if (at < want.end) out.push({ start: at, end: want.end });
  return out;
}

// One page request: from `start`, `limit` rows, by the cursor of the run that ends at `start`
// or, without one, by the position itself.
export interface PlannedPage {
  start: number;
  limit: number;
  cursor: string | null;
}

// The request for the first hole of `want`, or null when it is all loaded. The request takes
// whole blocks, at most a page's maximum, and stops where the next loaded run begins. A hole
// that starts at most a block after a run with a cursor is read on from that run, so that no
// hole is left smaller than a block, and the rows come by the cursor.
export function planPage<T>(runs: readonly Run<T>[], want: Span, total: number): PlannedPage | null {
  const hole = holes(runs, want)[0];
  if (!hole) return null;
  const before = runs.filter((r) => runEnd(r) <= hole.start).at(-1);
  const near = before?.cursorNext != null && hole.start - runEnd(before) <= BLOCK;
  const start = near ? runEnd(before!) : hole.start;
  const cursor = near ? before!.cursorNext : null;
  const next = runs.find((r) => r.start >= hole.end);
  const room = Math.min(MAX_PAGE_SIZE, (next?.start ?? total) - start);
  const limit = Math.min(room, Math.max(BLOCK, Math.ceil((hole.end - start) / BLOCK) * BLOCK));
  return { start, limit: Math.max(1, limit), cursor };
}

// Runs that touch are joined; the later run's cursor goes on.
function joined<T>(runs: Run<T>[]): Run<T>[] {
  const out: Run<T>[] = [];
  for (const r of runs) {
    const last = out[out.length - 1];
    if (last && runEnd(last) === r.start)
      out[out.length - 1] = { start: last.start, rows: [...last.rows, ...r.rows], cursorNext: r.cursorNext };
    else out.push(r);
  }
  return out;
}

// The runs with an answer placed at `start`. The answer is the newest word on its positions:
// the parts of older runs it covers are cut away, and an older run that holds one of its ids
// at another place (the result changed between the two requests) is dropped whole, to be read
// again if it is needed; so an id is never drawn twice.
export function placeAnswer<T>(
  runs: readonly Run<T>[],
  start: number,
  rows: readonly T[],
  cursorNext: string | null,
  idOf: (row: T) => number,
): Run<T>[] {
  if (!rows.length) return [...runs];
  const answer: Run<T> = { start, rows, cursorNext };
  const end = runEnd(answer);
  const ids = new Set(rows.map(idOf));
  const kept: Run<T>[] = [];
  for (const r of runs) {
    const rEnd = runEnd(r);
    const parts: Run<T>[] = [];
    if (r.start < start)
      parts.push({
        start: r.start,
        rows: r.rows.slice(0, Math.min(rEnd, start) - r.start),
        cursorNext: rEnd <= start ? r.cursorNext : null,
      });
    if (rEnd > end)
      parts.push({
        start: Math.max(r.start, end),
        rows: r.rows.slice(Math.max(r.start, end) - r.start),
        cursorNext: r.cursorNext,
      });
    if (parts.some((part) => part.rows.some((row) => ids.has(idOf(row))))) continue;
    kept.push(...parts);
  }
  kept.push(answer);
  kept.sort((a, b) => a.start - b.start);
  return joined(kept);
}

// The runs cut to `keep`; a run cut at its end forgets its cursor.
export function evict<T>(runs: readonly Run<T>[], keep: Span): Run<T>[] {
  const out: Run<T>[] = [];
  for (const r of runs) {
    const rEnd = runEnd(r);
    const from = Math.max(r.start, keep.start);
    const to = Math.min(rEnd, keep.end);
    if (from >= to) continue;
    if (from === r.start && to === rEnd) out.push(r);
    else
      out.push({
        start: from,
        rows: r.rows.slice(from - r.start, to - r.start),
        cursorNext: to === rEnd ? r.cursorNext : null,
      });
  }
  return out;
}

// The runs without the rows of `ids`; every later position moves up by the rows taken out
// before it. Answers the runs and how many rows went.
export function withoutRows<T>(
  runs: readonly Run<T>[],
  ids: ReadonlySet<number>,
  idOf: (row: T) => number,
): { runs: Run<T>[]; removed: number } {
  let removed = 0;
  const out: Run<T>[] = [];
  for (const r of runs) {
    const rows = r.rows.filter((row) => !ids.has(idOf(row)));
    const start = r.start - removed;
    removed += r.rows.length - rows.length;
    if (rows.length)
      out.push(rows.length === r.rows.length && start === r.start ? r : { start, rows, cursorNext: r.cursorNext });
  }
  return { runs: joined(out), removed };
}

export const loadedCount = <T>(runs: readonly Run<T>[]) => runs.reduce((n, r) => n + r.rows.length, 0);
