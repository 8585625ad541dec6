import { describe, expect, it, vi } from 'vitest';
import {
  ageLabel,
  bucketOf,
  clickOrder,
  clickSelect,
  countBuckets,
  createOrFind,
  dropsSearch,
  fromProjectTag,
  groupTags,
  headerText,
  layoutTags,
  loadSort,
  menuEntry,
  panelKey,
  typingIn,
  saveSort,
  shownTags,
  toggleType,
  type TagItem,
} from './tags-logic';

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 5, 1);
let nextId = 1;
function tag(name: string, assetCount = 0, tagType = 'custom', createdAt = NOW): TagItem {
  return { id: nextId++, name, tagType, createdAt, assetCount };
}
const counts = (...c: number[]) => c.map((n, i) => tag(`t${i}`, n));
const labels = (m: Map<string, TagItem[]>) => [...m.keys()];

describe('countBuckets', () => {
  it.each([
    ['no tags', [], []],
    ['small counts are their own ranges, "0" first', [0, 1, 3, 5], ['0', '1', '3', '5']],
    ['small counts without zero', [2, 2, 4], ['2', '4']],
    ['one count above 5', [7, 7], ['7']],
    ['one count above 5 and zero', [0, 9], ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9']],
    ['negative counts are ignored', [-3, 2], ['2']],
  ])('%s', (_name, c, want) => {
    expect(countBuckets(counts(...(c as number[])))).toEqual(want);
  });

  it.each([
    ['0 to 1000 in every step', Array.from({ length: 1001 }, (_, i) => i)],
    ['0 to 1000 crowded at the ends', [0, 0, 1, 2, 3, 4, 998, 999, 1000]],
    ['a wide spread', [0, 1, 10, 100, 1000, 10000, 100000]],
    ['all above zero', Array.from({ length: 300 }, (_, i) => 17 + i * 13)],
  ])('%s gives at most 16 ascending ranges plus "0", the last the largest count', (_name, c) => {
    const b = countBuckets(counts(...c));
    const ranges = b[0] === '0' ? b.slice(1) : b;
    expect(b[0] === '0').toBe(Math.min(...c) === 0);
    expect(ranges.length).toBeGreaterThan(0);
    expect(ranges.length).toBeLessThanOrEqual(16);
    const nums = ranges.map(Number);
    expect(nums).toEqual([...nums].sort((x, y) => x - y));
    expect(new Set(nums).size).toBe(nums.length);
    expect(nums.at(-1)).toBe(Math.max(...c));
  });

  it('finer ranges are taken when most tags would share one', () => {
    // The first step (70) would put 20 to 60 in one range; steps of 10 keep them apart.
    const c = [10, 20, 30, 40, 50, 60, 1000];
    const b = countBuckets(counts(...c));
    expect(b).toEqual([
      '10',
      '20',
      '30',
      '40',
      '50',
      '60',
      '70',
      '80',
      '90',
      '100',
      '110',
      '120',
      '130',
      '140',
      '150',
      '1000',
    ]);
    expect(new Set(c.map((n) => bucketOf(n, b))).size).toBe(c.length);
  });
});

describe('bucketOf', () => {
  it.each([
    [0, ['0', '5', '10'], '0'],
    [0, ['5', '10'], '5'],
    [5, ['0', '5', '10'], '5'],
    [6, ['0', '5', '10'], '10'],
    [99, ['0', '5', '10'], '10'],
  ])('%s in %j → %s', (n, b, want) => {
    expect(bucketOf(n, b)).toBe(want);
  });
});

describe('ageLabel', () => {
  it.each([
    [0, '0d'],
    [29, '29d'],
    [30, '1m'],
    [45, '1m'],
    [359, '11m'],
    [360, '0y'],
    [800, '2y'],
    [365 * 100, '1c'],
    [365 * 250, '2c'],
  ])('%s days → %s', (days, want) => {
    expect(ageLabel(NOW - days * DAY - 1000, NOW)).toBe(want);
  });
});

describe('headerText', () => {
  it.each([
    ['999', '999'],
    ['1000', '1k'],
    ['1500', '1.5k'],
    ['2000', '2k'],
    ['0', '0'],
    ['A', 'A'],
    ['3d', '3d'],
  ])('%s → %s', (label, want) => expect(headerText(label)).toBe(want));
});

describe('groupTags', () => {
  it('"most" groups counts 5, 3, 1, 0 in that order and "few" the reverse', () => {
    const tags = [tag('a', 0), tag('b', 3), tag('c', 5), tag('d', 1)];
    expect(labels(groupTags(tags, 'most'))).toEqual(['5', '3', '1', '0']);
    expect(labels(groupTags(tags, 'few'))).toEqual(['0', '1', '3', '5']);
  });

  it('inside a count range most first, ties by name', () => {
    const tags = [tag('b', 900), tag('a', 900), tag('c', 950), tag('z', 0), tag('y', 1000)];
    const order = clickOrder(groupTags(tags, 'most')).map((t) => t.name);
    expect(order).toEqual(['y', 'c', 'a', 'b', 'z']);
  });

  it('ages group by unit then number; "oldest" reverses both', () => {
    const tags = [
      tag('new', 0, 'auto', NOW - 2 * DAY),
      tag('mid', 0, 'auto', NOW - 45 * DAY),
      tag('old', 0, 'auto', NOW - 800 * DAY),
      tag('today', 0, 'auto', NOW),
    ];
    expect(labels(groupTags(tags, 'newest', NOW))).toEqual(['0d', '2d', '1m', '2y']);
    expect(labels(groupTags(tags, 'oldest', NOW))).toEqual(['2y', '1m', '2d', '0d']);
  });

  it('names group by their upper-cased first letter, "za" reversed', () => {
    const tags = [tag('banana'), tag('apple'), tag('Avocado'), tag('cherry')];
    const az = groupTags(tags, 'az');
    expect(labels(az)).toEqual(['A', 'B', 'C']);
    expect(az.get('A')!.map((t) => t.name)).toEqual(['apple', 'Avocado']);
    const za = groupTags(tags, 'za');
    expect(labels(za)).toEqual(['C', 'B', 'A']);
    expect(za.get('A')!.map((t) => t.name)).toEqual(['Avocado', 'apple']);
  });
});

describe('shownTags', () => {
  const tags = [tag('Red', 1, 'AUTO'), tag('green', 1, 'custom'), tag('redwood', 1, 'ai')];
  it.each([
    [['auto', 'custom', 'ai'], '', ['Red', 'green', 'redwood']],
    [['auto', 'custom', 'ai', 'deleted'], ' RED ', ['Red', 'redwood']],
    [['custom', 'ai'], 'red', ['redwood']],
    [['custom'], 'zzz', []],
  ])('types %j, search %j', (f, search, want) => {
    expect(shownTags(tags, new Set(f), search).map((t) => t.name)).toEqual(want);
  });
});

describe('layoutTags', () => {
  it('wraps chips into rows of the available width and places their rectangles', () => {
    // "abcdefghij" is 140 px wide; 300 px available holds two (140 + 6 + 140).
    const a = Array.from({ length: 5 }, (_, i) => tag(`abcdefghi${i}`));
    const b = [tag('x')];
    const { items, rects } = layoutTags(
      new Map([
        ['A', a],
        ['E', []],
        ['X', b],
      ]),
      100,
    );
    expect(items.map((i) => i.id)).toEqual(['search', 'header-A', 'row-0', 'row-1', 'row-2', 'header-X', 'row-3']);
    expect(items.filter((i) => i.kind === 'row').map((i) => (i.kind === 'row' ? i.tags.length : 0))).toEqual([
      2, 2, 1, 1,
    ]);
    expect(rects[0]).toEqual({ id: a[0].id, left: 50, top: 26 + 80 + 24, width: 140, height: 34 });
    expect(rects[1]).toMatchObject({ left: 196, top: 130 });
    expect(rects[2]).toMatchObject({ left: 50, top: 164 });
    expect(rects[5]).toMatchObject({ id: b[0].id, top: 26 + 3 * 34 + 26 + 104, width: 50 });
  });

  it('a wider panel puts more chips in a row; a chip wider than the row still gets one', () => {
    const a = Array.from({ length: 5 }, (_, i) => tag(`abcdefghi${i}`));
    expect(layoutTags(new Map([['A', a]]), 94 + 5 * 140 + 4 * 6).items).toHaveLength(3);
    const huge = tag('x'.repeat(100));
    const rows = layoutTags(new Map([['A', [tag('a'), huge, tag('b')]]]), 400).items.filter((i) => i.kind === 'row');
    expect(rows).toHaveLength(3);
  });
});

describe('type filters', () => {
  it('turning all three off one by one leaves all three on, keeping the deleted view', () => {
    let f: Set<string> = new Set(['auto', 'custom', 'ai', 'deleted']);
    f = toggleType(f, 'auto');
    f = toggleType(f, 'custom');
    expect([...f].sort()).toEqual(['ai', 'deleted']);
    f = toggleType(f, 'ai');
    expect([...f].sort()).toEqual(['ai', 'auto', 'custom', 'deleted']);
    expect([...toggleType(new Set(['ai']), 'custom')].sort()).toEqual(['ai', 'custom']);
  });
});

describe('saved sort', () => {
  it.each([
    [null, { sortBy: 'az', sortDirection: 'asc' }],
    ['{"sortBy":"most","sortDirection":"desc"}', { sortBy: 'most', sortDirection: 'desc' }],
    ['{"sortBy":"bogus"}', { sortBy: 'az', sortDirection: 'asc' }],
    ['{"sortBy":"few","sortDirection":7}', { sortBy: 'few', sortDirection: 'asc' }],
    ['not json', { sortBy: 'az', sortDirection: 'asc' }],
  ])('%s → %j', (raw, want) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(loadSort({ getItem: () => raw })).toEqual(want);
  });

  it('a refused write is reported, not thrown', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    saveSort(
      { sortBy: 'most', sortDirection: 'desc' },
      {
        setItem: () => {
          throw new Error('quota');
        },
      },
    );
    expect(warn).toHaveBeenCalledWith('[TagsPanel] Failed to save sort:', expect.any(Error));
  });
});

describe('createOrFind', () => {
  const tags = [tag('red'), tag('Blue')];
  it.each([
    ['Red', false, { kind: 'select', id: tags[0].id }],
    ['  BLUE ', false, { kind: 'select', id: tags[1].id }],
    ['Green', false, { kind: 'create', name: 'Green' }],
    ['   ', false, { kind: 'none' }],
    ['Green', true, { kind: 'none' }],
  ])('%j (deleted view %s)', (text, deleted, want) => {
    expect(createOrFind(tags, text, deleted)).toEqual(want);
  });
});

describe('clickSelect', () => {
  const order = [tag('a'), tag('b'), tag('c'), tag('d')];
  const ids = (...i: number[]) => new Set(i.map((n) => order[n].id));
  it.each([
    ['plain click selects alone', ids(0, 1), 0, 2, { shift: false, toggle: false }, ids(2)],
    ['shift takes the range from the anchor', ids(1), 1, 3, { shift: true, toggle: false }, ids(1, 2, 3)],
    ['shift backwards', ids(), 3, 0, { shift: true, toggle: false }, ids(0, 1, 2, 3)],
    ['shift without anchor selects alone', ids(), null, 2, { shift: true, toggle: false }, ids(2)],
    ['ctrl adds', ids(0), 0, 2, { shift: false, toggle: true }, ids(0, 2)],
    ['ctrl removes', ids(0, 2), 0, 2, { shift: false, toggle: true }, ids(0)],
  ])('%s', (_n, sel, anchor, index, mods, want) => {
    const r = clickSelect(order, sel, anchor, index, mods);
    expect(r.selected).toEqual(want);
    expect(r.anchor).toBe(index);
  });
});

describe('menuEntry', () => {
  it.each([
    [1, false, 'Delete', null],
    [5, false, 'Delete (5)', null],
    [6, false, 'Delete (6)', 'Are you sure you want to delete 6 tags?'],
    [1, true, 'Restore', null],
    [9, true, 'Restore (9)', null],
  ])('%s selected, deleted view %s', (n, deleted, label, confirm) => {
    expect(menuEntry(n, deleted)).toEqual({ label, confirm });
  });
});

it('a project tag is a custom tag counting its projects', () => {
  expect(fromProjectTag({ id: 3, name: 'p', createdAt: 5, projectCount: 7 })).toEqual({
    id: 3,
    name: 'p',
    tagType: 'custom',
    createdAt: 5,
    assetCount: 7,
  });
});

describe('panelKey', () => {
  const k = (code: string, key: string, ctrl = false, meta = false) => ({ code, key, ctrlKey: ctrl, metaKey: meta });
  it.each([
    [k('KeyA', 'a', true), true, false, 'selectAll'],
    [k('KeyA', 'ф', false, true), true, false, 'selectAll'], // another keyboard layout
    [k('KeyA', 'a', true), false, false, null],
    [k('KeyA', 'a', true), true, true, null],
    [k('KeyA', 'a'), true, false, null],
    [k('Escape', 'Escape'), true, false, 'clear'],
  ])('%j hovered %s in box %s → %s', (e, hovered, inInput, want) => {
    expect(panelKey(e, hovered, inInput)).toBe(want);
  });
});

describe('typingIn', () => {
  it.each([
    [{ tagName: 'INPUT' }, true],
    [{ tagName: 'textarea' }, true],
    [{ tagName: 'SELECT' }, true],
    [{ tagName: 'DIV', isContentEditable: true }, true],
    [{ tagName: 'DIV', isContentEditable: false }, false],
    [{ tagName: 'BODY' }, false],
    [null, false],
  ])('%j → %s', (el, want) => expect(typingIn(el)).toBe(want));
});

describe('dropsSearch', () => {
  const base = { focused: true, insideBox: false, press: null, x: 100, y: 100, textSelected: false };
  it.each([
    ['a click elsewhere', {}, true],
    ['the box without focus', { focused: false }, false],
    ['a click in the box', { insideBox: true }, false],
    ['text selected in the box', { textSelected: true }, false],
    ['a press on the box moved 3 px', { press: { x: 97, y: 100 } }, true],
    ['a press on the box moved 4 px', { press: { x: 100, y: 104 } }, false],
  ])('%s', (_n, over, want) => {
    expect(dropsSearch({ ...base, ...over })).toBe(want);
  });
});
