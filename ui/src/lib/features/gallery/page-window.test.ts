import { describe, expect, it } from 'vitest';
import { ScrollSpace, SCROLL_CAP } from '../../widgets/virtual-grid/scroll-space';
import { contentHeight, rowCount } from '../../widgets/virtual-grid/geometry';
import { MAX_PAGE_SIZE } from './page-query';
import {
  BLOCK,
  evict,
  holes,
  keepWindow,
  loadWindow,
  placeAnswer,
  planPage,
  rowAt,
  visibleSpan,
  withoutRows,
  type GridPlace,
  type Run,
} from './page-window';
import { ClickPositions } from './grid-items';
import type { CardRecord } from './paging';

// A result of `total` assets under two folder cards, in 7 columns of 200 px cells and a 1000 px
// viewport, with the grid's capped scroll space.
function layout(total: number) {
  const columns = 7;
  const leading = 2;
  const rows = rowCount(total + leading, columns);
  const space = new ScrollSpace();
  space.setExtent(contentHeight(rows, 200, 8, 50), 1000);
  const place = (offset: number): GridPlace => ({
    offset,
    viewport: 1000,
    itemSize: 200,
    gap: 8,
    padding: 50,
    columns,
    leading,
    total,
  });
  const maxTop = space.physicalHeight - 1000;
  return { space, place, maxTop };
}

describe('the position map: scrollbar place, virtual offset, positions and the page window', () => {
  it.each([10_000, 1_000_000, 10_000_000])('at %d assets', (total) => {
    const { space, place, maxTop } = layout(total);
    expect(space.physicalHeight).toBeLessThanOrEqual(SCROLL_CAP);
    expect(space.capped).toBe(total > 500_000);
    for (const [fraction, first, last] of [
      [0, 0, 33], // the top: five rows, the two folders first
      [0.5, total / 2 - 40, total / 2 + 40],
      [1, total - 40, total],
    ]) {
      // The thumb at `fraction` of its track.
      const v = visibleSpan(place(space.onScroll(fraction * maxTop)));
      expect(v.start).toBeGreaterThanOrEqual(Math.max(0, Math.floor(first)));
      expect(v.end).toBeLessThanOrEqual(Math.ceil(last));
      expect(v.end - v.start).toBeGreaterThanOrEqual(fraction === 0 ? 26 : 28);
      const w = loadWindow(place(space.offset));
      expect(w.start % BLOCK === 0 || w.start === total).toBe(true);
      expect(w.start).toBeLessThanOrEqual(v.start);
      expect(w.end).toBeGreaterThanOrEqual(v.end);
      expect(w.end - w.start).toBeLessThanOrEqual(MAX_PAGE_SIZE);
      const k = keepWindow(place(space.offset));
      expect([k.start <= w.start, k.end >= w.end]).toEqual([true, true]);
    }
    // Any position, put at the top by the virtual offset, is in view wherever the thumb is.
    for (const p of [0, 1, total / 3, total - 1].map(Math.floor)) {
      const y = 50 + Math.floor((p + 2) / 7) * 208;
      space.scrollTo(y);
      const v = visibleSpan(place(space.offset));
      expect(p >= v.start && p < v.end).toBe(true);
      // The element's own echo of that place changes nothing.
      expect(space.onScroll(space.scrollTopFor(y))).toBe(space.offset);
    }
  });

  it('reads a short result whole, and an empty one as nothing', () => {
    const { place } = layout(12);
    expect(visibleSpan(place(0))).toEqual({ start: 0, end: 12 });
    expect(loadWindow(place(0))).toEqual({ start: 0, end: 12 });
    expect(loadWindow({ ...place(0), total: 0 })).toEqual({ start: 0, end: 0 });
  });
});

const run = (start: number, ids: number[], cursorNext: string | null = null): Run<number> => ({
  start,
  rows: ids,
  cursorNext,
});
const seq = (from: number, n: number) => Array.from({ length: n }, (_, i) => from + i);
const shape = (runs: Run<number>[]) => runs.map((r) => [r.start, r.rows.length, r.rows[0], r.cursorNext]);
const id = (n: number) => n;

describe('holes and the next page', () => {
  const runs = [run(0, seq(1, 500), 'c500'), run(2000, seq(2001, 500), 'c2500')];

  it.each([
    ['inside a run', { start: 10, end: 400 }, [], null],
    [
      'after a run with a cursor: continues it',
      { start: 450, end: 800 },
      [[500, 800]],
      { start: 500, limit: 500, cursor: 'c500' },
    ],
    [
      'far from any run: by position, whole blocks',
      { start: 5200, end: 5300 },
      [[5200, 5300]],
      { start: 5200, limit: 500, cursor: null },
    ],
    [
      'a block or less after a run with a cursor: read on from it',
      { start: 1000, end: 1200 },
      [[1000, 1200]],
      { start: 500, limit: 1000, cursor: 'c500' },
    ],
    [
      'more than a block after it: by position',
      { start: 1001, end: 1200 },
      [[1001, 1200]],
      { start: 1001, limit: 500, cursor: null },
    ],
    [
      'up to the next run, no further',
      { start: 1500, end: 2100 },
      [[1500, 2000]],
      { start: 1500, limit: 500, cursor: null },
    ],
    [
      'a wide hole: at most a page',
      { start: 2500, end: 30_000 },
      [[2500, 30_000]],
      { start: 2500, limit: MAX_PAGE_SIZE, cursor: 'c2500' },
    ],
    [
      'at the end of the result: only what is left',
      { start: 49_950, end: 50_000 },
      [[49_950, 50_000]],
      { start: 49_950, limit: 50, cursor: null },
    ],
  ])('%s', (_name, want, expectedHoles, plan) => {
    expect(holes(runs, want).map((h) => [h.start, h.end])).toEqual(expectedHoles);
    expect(planPage(runs, want, 50_000)).toEqual(plan);
  });
});

describe('placing an answer', () => {
  it('joins a run that ends where the answer starts, keeping the later cursor', () => {
    const out = placeAnswer([run(0, seq(1, 500), 'c500')], 500, seq(501, 500), 'c1000', id);
    expect(shape(out)).toEqual([[0, 1000, 1, 'c1000']]);
  });

  it('is the newest word on its positions: older rows there are cut, a cut tail forgets its cursor', () => {
    const out = placeAnswer(
      [run(0, seq(1, 600), 'c600'), run(900, seq(901, 200), 'c1100')],
      550,
      seq(5551, 400),
      'x',
      id,
    );
    // [0, 550) of the first run, the answer [550, 950) and [950, 1100) of the later run touch:
    // one run, with the later run's cursor.
    expect(shape(out)).toEqual([[0, 1100, 1, 'c1100']]);
    expect([549, 550, 949, 950].map((p) => rowAt(out, p))).toEqual([550, 5551, 5950, 951]);
    // Apart, the first run's cut tail has no cursor.
    expect(shape(placeAnswer([run(0, seq(1, 600), 'c600')], 700, [7001], null, id))).toEqual([
      [0, 600, 1, 'c600'],
      [700, 1, 7001, null],
    ]);
    // Inside a run: the run goes on around it, with its own cursor.
    const inside = placeAnswer([run(0, seq(1, 600), 'c600')], 300, [3001], null, id);
    expect([shape(inside), rowAt(inside, 300), rowAt(inside, 301)]).toEqual([[[0, 600, 1, 'c600']], 3001, 302]);
  });

  it('drops an older run that holds one of its ids elsewhere, so no card is drawn twice', () => {
    // Asset 42 moved from position 41 to 2000 between the two requests.
    const out = placeAnswer([run(0, seq(1, 500), 'c500')], 1999, [41, 42, 43], null, id);
    expect(shape(out)).toEqual([[1999, 3, 41, null]]);
  });

  it('leaves the runs alone for an empty answer', () => {
    const runs = [run(0, [1, 2])];
    expect(placeAnswer(runs, 5000, [], null, id)).toEqual(runs);
  });
});

describe('the eviction rule', () => {
  const runs = [
    run(0, seq(1, 500), 'c500'),
    run(4000, seq(4001, 1000), 'c5000'),
    run(90_000, seq(90_001, 500), 'c90500'),
  ];
  it.each([
    [
      'all kept',
      { start: 0, end: 100_000 },
      [
        [0, 500, 1, 'c500'],
        [4000, 1000, 4001, 'c5000'],
        [90_000, 500, 90_001, 'c90500'],
      ],
    ],
    ['runs outside dropped whole', { start: 3000, end: 6000 }, [[4000, 1000, 4001, 'c5000']]],
    ['a run cut at its start keeps its cursor', { start: 4500, end: 6000 }, [[4500, 500, 4501, 'c5000']]],
    ['a run cut at its end forgets it', { start: 3000, end: 4200 }, [[4000, 200, 4001, null]]],
    ['nothing near the viewport', { start: 20_000, end: 22_000 }, []],
  ])('%s', (_name, keep, expected) => {
    expect(shape(evict(runs, keep))).toEqual(expected);
  });
});

describe('rows taken out', () => {
  it('moves the later runs up by the rows gone before them', () => {
    const { runs, removed } = withoutRows([run(0, [1, 2, 3], 'a'), run(10, [11, 12], 'b')], new Set([2, 11, 99]), id);
    expect(removed).toBe(2);
    expect(shape(runs)).toEqual([
      [0, 2, 1, 'a'],
      [9, 1, 12, 'b'], // 12 was at 11; 2 and 11 went before it
    ]);
  });
});

describe('the click order over holes', () => {
  const rec = (n: number) => ({ id: n }) as CardRecord;
  const runs: Run<CardRecord>[] = [run(0, [1, 2, 3]).rows.map(rec), run(100, [101, 102]).rows.map(rec)].map(
    (rows, i) => ({ start: i ? 100 : 0, rows, cursorNext: null }),
  );
  const pages = {
    total: 1000,
    loadedCount: 5,
    runs,
    at: (p: number) => rowAt(runs, p),
    positionOf: (n: number) => (n < 100 ? n - 1 : n - 1),
  };
  const order = new ClickPositions([{ id: 'f' } as never], pages);

  it('indexes folders, then every position; a hole has no entry and a range takes the loaded cards', () => {
    expect(order.length).toBe(1001);
    expect([order.at(0), order.at(1), order.at(4), order.at(101)]).toEqual([
      { type: 'folder', id: 'f' },
      { type: 'asset', id: 1 },
      undefined,
      { type: 'asset', id: 101 },
    ]);
    expect(order.indexOf({ type: 'asset', id: 101 })).toBe(101);
    expect(order.between(2, 102).map((e) => e.id)).toEqual([2, 3, 101, 102]);
  });
});
