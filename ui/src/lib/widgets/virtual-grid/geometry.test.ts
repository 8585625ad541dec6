import { describe, expect, it } from 'vitest';
import {
  autoScrollSpeed,
  cellKey,
  cellPosition,
  centringOffset,
  contentHeight,
  gridColumns,
  hitTestGrid,
  laidOutCount,
  listHeight,
  listRange,
  marqueeBox,
  marqueeRadius,
  rectBetween,
  renderedIndexRange,
  renderedRows,
  rowCount,
  scrollbarWidthFrom,
  type HitGeometry,
} from './geometry';

// The gallery's numbers: 200 px cards, 8 px gaps, 50 px insets, a 6 px scrollbar.
const gallery = { itemSize: 200, gap: 8, horizontalPadding: 50, scrollbarWidth: 6 };

describe('grid layout', () => {
  it.each([
    // width, item size → columns, centring offset
    [1000, 200, 4, 41], // usable 906; 4 × 200 + 3 × 8 = 824
    [0, 200, 5, 0], // not measured yet
    [300, 800, 1, 0], // a card wider than the panel still gets one column
    [1000, 0, 1, 453],
    [1134, 200, 5, 4], // usable 1040 = 5 × 208: the gap after the last column counts
    [1133, 200, 4, 107.5], // one pixel less: four columns
  ])('W %d, size %d: %d columns, offset %d', (width, itemSize, columns, offset) => {
    const g = { ...gallery, width, itemSize };
    expect(gridColumns(g)).toBe(columns);
    expect(centringOffset(g)).toBe(offset);
  });

  it('puts the first cell 91 px from the left and rows one pitch apart', () => {
    const g = { ...gallery, width: 1000 };
    const c = { ...gallery, verticalPadding: 50, columns: gridColumns(g), offset: centringOffset(g) };
    expect(cellPosition(0, c)).toEqual({ left: 91, top: 50, row: 0, col: 0 });
    expect(cellPosition(5, c)).toEqual({ left: 91 + 208, top: 258, row: 1, col: 1 });
  });

  it('takes the scrollbar width from the custom property, a measurement, or 6', () => {
    expect(scrollbarWidthFrom('12px', () => 99)).toBe(12);
    expect(scrollbarWidthFrom('', () => 15)).toBe(15);
    expect(scrollbarWidthFrom(null, () => 0)).toBe(6);
    expect(scrollbarWidthFrom(undefined)).toBe(6);
  });
});

describe('laid-out extent', () => {
  const assets = (n: number) => Array.from({ length: n }, () => ({ kind: 'asset' }));
  const folders = (n: number) => Array.from({ length: n }, () => ({ kind: 'folder' }));

  it.each([
    ['1200 matching, 500 loaded, 3 folders', [...folders(3), ...assets(500)], 1200, 1203],
    ['no total: what is loaded', [...folders(2), ...assets(10)], null, 12],
    ['only folders while the total is stale', [...folders(3), { kind: 'create-collection' }], 40, 4],
    ['an empty result with folders', folders(3), 0, 3],
  ])('%s', (_name, items, total, expected) => {
    expect(laidOutCount(items, total)).toBe(expected);
  });

  it('sizes the phantom for the whole result, insets above and below', () => {
    expect(contentHeight(rowCount(1_000_000, 4), 200, 8, 50)).toBe(52_000_092);
    expect(contentHeight(rowCount(0, 4), 200, 8, 50)).toBe(100);
  });
});

describe('rendered rows', () => {
  it.each([
    // rows, scrollTop, viewport, overscan → first, last
    [0, 0, 1000, 3, 0, 0],
    [100, 0, 0, 3, 0, 6], // unmeasured: ceil(700 / 208) = 4 rows plus 2
    [100, 2080, 1000, 3, 8, 17], // rows 10..15 visible: 6 rows get 2 extra a side
    [100, 2080, 600, 3, 7, 16], // rows 10..13: up to 5 rows get 3 a side
    [100, 18200, 2400, 3, 85, 99], // 13 visible rows at the end: 2 above, none below
    [100, 0, 1000, 1, 0, 6], // overscan bounds the extra rows
    [20, 20 * 208 - 1000, 1000, 3, 12, 19], // at the bottom: nothing past the last row
  ])('%d rows at %d in %d px (overscan %d)', (rows, top, viewport, overscan, first, last) => {
    expect(renderedRows(rows, 208, top, viewport, overscan)).toEqual({ first, last });
  });

  it('keeps about six visible rows plus three a side for 200 px cards in 1000 px', () => {
    const r = renderedRows(5000, 208, 208 * 2000 + 50, 1000, 3);
    expect(r.last - r.first + 1).toBeLessThanOrEqual(6 + 1 + 6);
  });

  it('draws only loaded items of the rendered rows', () => {
    expect(renderedIndexRange({ first: 100, last: 110 }, 4, 500)).toEqual({ start: 400, end: 444 });
    expect(renderedIndexRange({ first: 200, last: 210 }, 4, 500)).toEqual({ start: 500, end: 500 });
  });
});

describe('cell keys', () => {
  it.each([
    // An asset keeps its card whatever its main preview: the card shows a new one itself.
    [{ kind: 'asset', asset: { id: 7, preview_path: '/p/a.png' } }, 0, 'a-7'],
    [{ kind: 'asset', asset: { id: 7, preview_path: null } }, 5, 'a-7'],
    [{ kind: 'folder', folder: { id: 'x' } }, 3, 'f-x'],
    [{ kind: 'create-collection', name: '' }, 2, 'cc-2'],
    // A project keeps its card when the sort moves it; one without a key falls back to its place.
    [{ kind: 'project', id: 12 }, 0, 'p-12'],
    [{ kind: 'project', id: -3 }, 4, 'p--3'],
    [{ kind: 'project' }, 9, 'idx-9'],
  ])('%j', (item, index, key) => {
    expect(cellKey(item, index)).toBe(key);
  });
});

describe('hitTestGrid', () => {
  // W 1000: 4 columns, first cell at x 91, rows at y 50, 258, ...; 10 cells.
  const g: HitGeometry = {
    count: 10,
    columns: 4,
    cellSize: 200,
    gap: 8,
    horizontalInset: 50,
    verticalInset: 50,
    offset: 41,
  };
  const hit = (left: number, top: number, right: number, bottom: number) =>
    [...hitTestGrid({ left, top, right, bottom }, g)].sort((a, b) => a - b);

  it.each([
    ['inside one cell', [100, 60, 120, 80], [0]],
    ['in the gap between two cells', [292, 60, 298, 200], []],
    ['in the gap between two rows', [100, 251, 300, 257], []],
    ['touching a cell edge from the gap', [291, 60, 299, 80], []],
    ['reaching into the next cell', [290, 60, 300, 80], [0, 1]],
    ['across two rows and columns', [200, 200, 350, 300], [0, 1, 4, 5]],
    ['left of the cells', [0, 0, 90, 1000], []],
    ['below the last row', [0, 700, 1000, 900], []],
    ['over the whole grid: only existing cells', [0, 0, 1000, 2000], [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]],
    ['last row partly empty', [500, 466, 1000, 600], []],
  ])('%s', (_name, [l, t, r, b], expected) => {
    expect(hit(l, t, r, b)).toEqual(expected);
  });

  it('hits nothing without columns or pitch', () => {
    expect(hitTestGrid({ left: 0, top: 0, right: 999, bottom: 999 }, { ...g, columns: 0 }).size).toBe(0);
    expect(hitTestGrid({ left: 0, top: 0, right: 999, bottom: 999 }, { ...g, cellSize: 0, gap: 0 }).size).toBe(0);
  });

  it('normalises a marquee dragged up and left', () => {
    expect(rectBetween({ x: 300, y: 300 }, { x: 200, y: 200 })).toEqual({
      left: 200,
      top: 200,
      right: 300,
      bottom: 300,
    });
  });
});

describe('marquee box', () => {
  const container = { left: 100, top: 50, width: 800, height: 600 };

  it('converts, clips to the visible area and keeps round corners in view', () => {
    const box = marqueeBox({ x: 10, y: 500 }, { x: 900, y: 700 }, { x: 0, y: 400 }, container);
    expect(box).toEqual({ x: 10, y: 100, width: 790, height: 200, squareTop: false, squareBottom: false });
    expect(marqueeRadius(box)).toBe('8px 8px 8px 8px');
  });

  it.each([
    ['start scrolled out above: square top', { x: 10, y: 100 }, { x: 50, y: 700 }, true, false],
    ['start scrolled out below: square bottom', { x: 10, y: 1200 }, { x: 50, y: 700 }, false, true],
  ])('%s', (_name, start, current, squareTop, squareBottom) => {
    const box = marqueeBox(start, current, { x: 0, y: 400 }, container);
    expect([box.squareTop, box.squareBottom]).toEqual([squareTop, squareBottom]);
    expect(box.height).toBeLessThanOrEqual(600);
  });

  it('is an empty box at 0, 0 without a container', () => {
    expect(marqueeBox({ x: 1, y: 1 }, { x: 9, y: 9 }, { x: 0, y: 0 }, null)).toMatchObject({
      x: 0,
      y: 0,
      width: 0,
      height: 0,
    });
  });
});

describe('auto-scroll speed', () => {
  const base = {
    container: { left: 0, top: 0, width: 800, height: 600 },
    maxScroll: { x: 0, y: 5000 },
    zone: 50,
    maxSpeed: 30,
  };
  it.each([
    ['middle: still', { x: 400, y: 300 }, { x: 0, y: 1000 }, 0],
    ['on the bottom edge: full speed', { x: 400, y: 600 }, { x: 0, y: 1000 }, 30],
    ['halfway into the bottom zone', { x: 400, y: 575 }, { x: 0, y: 1000 }, 15],
    ['top zone going up', { x: 400, y: 10 }, { x: 0, y: 1000 }, -24],
    ['top zone at the top: nowhere to go', { x: 400, y: 10 }, { x: 0, y: 0 }, 0],
    ['bottom zone at the end', { x: 400, y: 590 }, { x: 0, y: 5000 }, 0],
  ])('%s', (_name, pointer, scroll, y) => {
    expect(autoScrollSpeed({ ...base, pointer, scroll }).y).toBeCloseTo(y);
  });
});

describe('virtual list range', () => {
  const heights = [80, 26, 34, 34, 34];
  it.each([
    // scrollTop, viewport, overscan → start, end, space before
    [90, 50, 0, 1, 3, 80], // item 0 ends at 80, above 90
    [0, 50, 0, 0, 0, 0],
    [90, 50, 1, 0, 4, 0],
    [10_000, 50, 0, 4, 4, 80 + 26 + 34 + 34],
  ])(
    'heights 80, 26, 34…: scrollTop %d, viewport %d, overscan %d',
    (scrollTop, viewport, overscan, start, end, before) => {
      expect(
        listRange({
          count: heights.length,
          scrollTop,
          viewport,
          itemHeight: 32,
          overscan,
          heightOf: (i) => heights[i],
        }),
      ).toEqual({ start, end, before });
    },
  );

  it('uses fixed heights and 600 px until measured', () => {
    expect(listRange({ count: 1000, scrollTop: 320, viewport: 0, itemHeight: 32, overscan: 5 })).toEqual({
      start: 5,
      end: 10 + 19 + 5,
      before: 160,
    });
    expect(listRange({ count: 0, scrollTop: 320, viewport: 100, itemHeight: 32, overscan: 5 })).toEqual({
      start: 0,
      end: 0,
      before: 0,
    });
  });

  it.each([
    ['own heights', 5, (i: number) => heights[i], 208],
    ['fixed heights', 5, undefined, 160],
    ['no items', 0, (i: number) => heights[i], 0],
  ])('the content of %s', (_name, count, heightOf, want) => {
    expect(listHeight(count, 32, heightOf)).toBe(want);
  });
});
