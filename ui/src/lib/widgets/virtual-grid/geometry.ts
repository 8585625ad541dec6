// Geometry of the square-cell virtual grid and the variable-height virtual list: columns,
// centring, the laid-out extent, which rows and cells exist, where each cell sits, and the
// marquee's hit-test and box. Everything here works in content coordinates (the virtual
// scroll space of scroll-space.ts); the components only read and write the DOM.

export interface GridLayoutInput {
  width: number; // container width W, 0 until measured
  itemSize: number;
  gap: number;
  horizontalPadding: number;
  scrollbarWidth: number;
}

// The spacing of a grid's cells: the gap between two cells and the insets around them.
export interface GridSpacing {
  gap: number;
  horizontalPadding: number;
  verticalPadding: number;
}

export const UNMEASURED_COLUMNS = 5;
export const FALLBACK_SCROLLBAR_WIDTH = 6;

// The scrollbar width from the root's `--ov-scrollbar-width`, else from a measurement; a
// missing or zero answer gives 6.
export function scrollbarWidthFrom(customProperty: string | null | undefined, measure?: () => number): number {
  const custom = Number.parseFloat(customProperty ?? '');
  if (Number.isFinite(custom)) return custom;
  const measured = measure ? measure() : 0;
  return measured > 0 ? measured : FALLBACK_SCROLLBAR_WIDTH;
}

// The width the cells may use: the right-hand inset is narrowed by the scrollbar.
export function usableWidth(g: GridLayoutInput): number {
  return g.width - g.horizontalPadding - (g.horizontalPadding - g.scrollbarWidth);
}

export function gridColumns(g: GridLayoutInput): number {
  if (g.width === 0) return UNMEASURED_COLUMNS;
  if (g.itemSize === 0) return 1;
  return Math.max(1, Math.floor(usableWidth(g) / (g.itemSize + g.gap)));
}

export function centringOffset(g: GridLayoutInput, columns = gridColumns(g)): number {
  if (g.width === 0 || columns === 0) return 0;
  const used = columns * g.itemSize + (columns - 1) * g.gap;
  return Math.max(0, (usableWidth(g) - used) / 2);
}

export interface GridItemLike {
  kind: string;
}

// The number of cells laid out: with a total, the whole result (not only what is loaded) plus
// the folder and New Collection cards before it.
export function laidOutCount(items: readonly GridItemLike[], totalCount: number | null | undefined): number {
  if (totalCount == null) return items.length;
  let assets = 0;
  let leading = 0;
  for (const it of items) {
    if (it.kind === 'asset') assets++;
    else if (it.kind === 'folder' || it.kind === 'create-collection') leading++;
  }
  if (assets === 0 && totalCount > 0) return items.length;
  return totalCount + leading;
}

export function rowCount(count: number, columns: number): number {
  return count > 0 ? Math.ceil(count / columns) : 0;
}

// The height of the whole laid-out content, insets included.
export function contentHeight(rows: number, itemSize: number, gap: number, verticalPadding: number): number {
  return rows > 0 ? rows * (itemSize + gap) - gap + 2 * verticalPadding : 2 * verticalPadding;
}

export interface RowRange {
  first: number;
  last: number;
}

const UNMEASURED_VIEWPORT = 700;

// The rows that exist in the document for a viewport of height `viewport` at `scrollTop`
// (both in content coordinates), the extra rows included.
export function renderedRows(
  rows: number,
  rowHeight: number,
  scrollTop: number,
  viewport: number,
  overscan: number,
): RowRange {
  if (rows <= 0) return { first: 0, last: 0 };
  if (viewport === 0) {
    const n = Math.ceil(UNMEASURED_VIEWPORT / rowHeight);
    return { first: 0, last: Math.min(n + Math.max(2, Math.min(overscan, Math.floor(n * 0.3))), rows - 1) };
  }
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
  const last = Math.min(Math.ceil((scrollTop + viewport) / rowHeight), rows - 1);
  const visible = last - first + 1;
  let extra: number;
  if (visible <= 5) extra = Math.min(overscan, 3);
  else if (visible <= 10) extra = Math.min(overscan, Math.max(2, Math.floor(visible * 0.2)));
  else extra = Math.min(overscan, Math.max(2, Math.floor(visible * 0.15)));
  return { first: Math.max(0, first - extra), last: Math.min(rows - 1, last + extra) };
}

// The item indices [start, end) of the rendered rows; only loaded items are drawn.
export function renderedIndexRange(
  range: RowRange,
  columns: number,
  itemCount: number,
): { start: number; end: number } {
  const start = range.first * columns;
  return { start: Math.min(start, itemCount), end: Math.min((range.last + 1) * columns, itemCount) };
}

export interface CellGeometry {
  itemSize: number;
  gap: number;
  horizontalPadding: number;
  verticalPadding: number;
  columns: number;
  offset: number; // centring offset
}

export function cellPosition(i: number, c: CellGeometry): { left: number; top: number; row: number; col: number } {
  const pitch = c.itemSize + c.gap;
  const row = Math.floor(i / c.columns);
  const col = i % c.columns;
  return { left: c.horizontalPadding + c.offset + col * pitch, top: c.verticalPadding + row * pitch, row, col };
}

export interface KeyedItem {
  kind: string;
  asset?: { id: number | string };
  folder?: { id: string };
  // A project card's key (Projects workspace).
  id?: number | string;
  name?: string;
}

// A changed key re-creates the card. An asset's card is keyed by its id alone, so that a reload
// that changes its main preview keeps the card (its hover and carousel); the card shows the new
// picture itself.
export function cellKey(item: KeyedItem, index: number): string {
  if (item.kind === 'asset' && item.asset) return `a-${item.asset.id}`;
  if (item.kind === 'folder' && item.folder) return `f-${item.folder.id}`;
  if (item.kind === 'create-collection') return `cc-${item.name || index}`;
  if (item.kind === 'project' && item.id !== undefined) return `p-${item.id}`;
  return `idx-${index}`;
}

// The signature of the rendered asset ids; a new one is reported.
export function visibleSignature(ids: readonly (number | string)[]): string {
  return ids.length ? `${ids.length}:${ids[0]}:${ids[ids.length - 1]}` : '0::';
}

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface HitGeometry {
  count: number;
  columns: number;
  cellSize: number;
  gap: number;
  horizontalInset: number;
  verticalInset: number;
  offset: number; // centring offset
}

const EDGE = 0.000001;

// The indices of the cells a rectangle (content coordinates) overlaps; a rectangle wholly in
// a gap, or beside the cells, hits nothing.
export function hitTestGrid(r: Rect, g: HitGeometry): Set<number> {
  const hits = new Set<number>();
  const f = g.cellSize + g.gap;
  if (f <= 0 || g.columns <= 0 || g.count <= 0) return hits;
  const left = g.horizontalInset + g.offset;
  const right = left + (g.columns - 1) * f + g.cellSize;
  const rows = Math.ceil(g.count / g.columns);
  const bottom = g.verticalInset + (rows - 1) * f + g.cellSize;
  if (r.right < left || r.left > right || r.bottom < g.verticalInset || r.top > bottom) return hits;
  const clamp = (v: number, hi: number) => Math.min(Math.max(v, 0), hi);
  const firstRow = Math.max(0, Math.floor((r.top - g.verticalInset - g.cellSize) / f) + 1);
  const lastRow = clamp(Math.floor((r.bottom - g.verticalInset - EDGE) / f), rows - 1);
  const firstCol = clamp(Math.floor((r.left - left - g.cellSize) / f) + 1, g.columns - 1);
  const lastCol = clamp(Math.floor((r.right - left - EDGE) / f), g.columns - 1);
  if (firstRow > lastRow || firstCol > lastCol) return hits;
  for (let row = firstRow; row <= lastRow; row++)
    for (let col = firstCol; col <= lastCol; col++) {
      const i = row * g.columns + col;
      if (i < g.count) hits.add(i);
    }
  return hits;
}

export interface Point {
  x: number;
  y: number;
}

export interface ViewRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface MarqueeBox {
  x: number; // translation relative to the container
  y: number;
  width: number;
  height: number;
  squareTop: boolean;
  squareBottom: boolean;
}

export const MARQUEE_RADIUS = 8;

// The drawn marquee: the rectangle between two content points, in the container's visible
// area, with square corners on the side where the start has scrolled out of view.
export function marqueeBox(start: Point, current: Point, scroll: Point, container: ViewRect | null): MarqueeBox {
  if (!container) return { x: 0, y: 0, width: 0, height: 0, squareTop: false, squareBottom: false };
  const toView = (p: Point) => ({ x: p.x - scroll.x + container.left, y: p.y - scroll.y + container.top });
  const a = toView(start);
  const b = toView(current);
  const visRight = container.left + container.width;
  const visBottom = container.top + container.height;
  const left = Math.max(Math.min(a.x, b.x), container.left);
  const top = Math.max(Math.min(a.y, b.y), container.top);
  const right = Math.min(Math.max(a.x, b.x), visRight);
  const bottom = Math.min(Math.max(a.y, b.y), visBottom);
  return {
    x: left - container.left,
    y: top - container.top,
    width: Math.max(0, right - left),
    height: Math.max(0, bottom - top),
    squareTop: a.y < container.top,
    squareBottom: a.y > visBottom,
  };
}

export function marqueeRadius(box: MarqueeBox): string {
  const t = box.squareTop ? 0 : MARQUEE_RADIUS;
  const b = box.squareBottom ? 0 : MARQUEE_RADIUS;
  return `${t}px ${t}px ${b}px ${b}px`;
}

// The marquee's content rectangle, for the hit-test.
export function rectBetween(a: Point, b: Point): Rect {
  return { left: Math.min(a.x, b.x), top: Math.min(a.y, b.y), right: Math.max(a.x, b.x), bottom: Math.max(a.y, b.y) };
}

export interface AutoScrollInput {
  pointer: Point; // viewport coordinates
  container: ViewRect;
  scroll: Point;
  maxScroll: Point;
  zone: number;
  maxSpeed: number;
}

// One frame of auto-scroll while a marquee is drawn: the speed per axis, faster the closer
// the pointer is to an edge, and nothing towards an edge that cannot scroll further.
export function autoScrollSpeed(a: AutoScrollInput): Point {
  const axis = (p: number, lo: number, size: number, offset: number, max: number): number => {
    const hi = lo + size;
    let dir = 0;
    let distance = 0;
    if (p < lo + a.zone) {
      dir = -1;
      distance = p - lo;
    } else if (p > hi - a.zone) {
      dir = 1;
      distance = hi - p;
    }
    if (dir === -1 && !(offset > 1)) return 0;
    if (dir === 1 && !(offset < max - 1)) return 0;
    if (dir === 0) return 0;
    const factor = Math.min(Math.max(distance / a.zone, 0), 1);
    return dir * (1 - factor) * a.maxSpeed;
  };
  return {
    x: axis(a.pointer.x, a.container.left, a.container.width, a.scroll.x, a.maxScroll.x),
    y: axis(a.pointer.y, a.container.top, a.container.height, a.scroll.y, a.maxScroll.y),
  };
}

export interface ListRange {
  start: number;
  end: number;
  before: number; // height of the items above start
}

export interface ListInput {
  count: number;
  scrollTop: number;
  viewport: number; // 0 until measured
  itemHeight: number;
  overscan: number;
  heightOf?: (index: number) => number;
}

const UNMEASURED_LIST_VIEWPORT = 600;

// The items of a virtual list that exist for a scroll position, and the space above them.
export function listRange(l: ListInput): ListRange {
  if (l.count <= 0) return { start: 0, end: 0, before: 0 };
  let start: number;
  let end: number;
  if (l.heightOf) {
    let bottom = 0;
    start = l.count - 1;
    for (let i = 0; i < l.count; i++) {
      bottom += l.heightOf(i);
      if (bottom > l.scrollTop) {
        start = i;
        break;
      }
    }
    end = l.count - 1;
    for (let i = start; i < l.count; i++) {
      if (i > start) bottom += l.heightOf(i);
      if (bottom > l.scrollTop + l.viewport) {
        end = i;
        break;
      }
    }
  } else {
    start = Math.floor(l.scrollTop / l.itemHeight);
    end = start + Math.ceil((l.viewport || UNMEASURED_LIST_VIEWPORT) / l.itemHeight);
  }
  start = Math.max(0, start - l.overscan);
  end = Math.min(l.count - 1, end + l.overscan);
  let before = 0;
  for (let i = 0; i < start; i++) before += l.heightOf ? l.heightOf(i) : l.itemHeight;
  return { start, end, before };
}

// The height of a virtual list's items together.
export function listHeight(count: number, itemHeight: number, heightOf?: (index: number) => number): number {
  if (!heightOf) return Math.max(0, count) * itemHeight;
  let sum = 0;
  for (let i = 0; i < count; i++) sum += heightOf(i);
  return sum;
}
