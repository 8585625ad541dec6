import { describe, expect, it } from 'vitest';
import { layoutTags, type TagItem } from './tags-logic';
import { marqueeHits, marqueeSelection, startsMarquee } from './tags-marquee';

// Two chips side by side (50..110 and 116..176) over a second row below (top 164).
const rects = [
  { id: 1, left: 50, top: 130, width: 60, height: 34 },
  { id: 2, left: 116, top: 130, width: 60, height: 34 },
  { id: 3, left: 50, top: 164, width: 60, height: 34 },
];
const box = (left: number, top: number, right: number, bottom: number) => ({ left, top, right, bottom });

describe('marquee hits', () => {
  it.each([
    ['a box inside one chip', box(60, 140, 70, 150), [1]],
    ['a box in the 6 px gap between two chips', box(111, 140, 115, 150), []],
    ['a box touching the left edge of the second chip', box(111, 140, 116, 150), [2]],
    ['a box touching the bottom of the first row counts both rows', box(60, 150, 70, 164), [1, 3]],
    ['a box over every chip', box(0, 0, 500, 500), [1, 2, 3]],
    ['a box left of the chips', box(0, 0, 49, 500), []],
    ['a box of no size on a chip', box(80, 150, 80, 150), [1]],
  ])('%s', (_name, b, ids) => {
    expect([...marqueeHits(rects, b)].sort()).toEqual(ids);
  });

  it('agrees with the laid-out rectangles of the panel', () => {
    const tag = (id: number, name: string): TagItem => ({ id, name, tagType: 'custom', createdAt: 0, assetCount: 0 });
    const { rects: laid } = layoutTags(new Map([['G', [tag(1, 'gem-jade'), tag(2, 'gem-onyx'), tag(3, 'gem-opal')]]]), 300);
    // Header 26 px under the 80 px bar and 24 px top space: the first row starts at 130.
    expect([...marqueeHits(laid, box(20, 115, 60, 180))].sort()).toEqual([1, 3]);
  });
});

describe('marquee selection', () => {
  it.each([
    ['without Ctrl the chips under the box alone', [1, 2], null, [1, 2]],
    ['with Ctrl those under the box flip', [1, 2], [2, 3], [1, 3]],
    ['with Ctrl an empty box keeps the selection', [], [3], [3]],
  ])('%s', (_name, hits, before, want) => {
    const r = marqueeSelection(new Set(hits), before ? new Set(before) : null);
    expect([...r].sort()).toEqual(want);
  });
});

describe('where a box may start', () => {
  const at = (inside: string | null) => ({ closest: (sel: string) => (inside && sel.split(', ').includes(inside) ? {} : null) }) as unknown as Element;
  it.each([
    ['empty list space', null, 0, false, true],
    ['a chip', '.tag-item', 0, false, false],
    ['the search box', '.tags-search', 0, false, false],
    ['the rail', '.tags-rail', 0, false, false],
    ['a secondary press', null, 2, false, false],
    ['the scrollbar', null, 0, true, false],
  ])('%s', (_name, inside, button, scrollbar, want) => {
    expect(startsMarquee(at(inside), button as number, scrollbar as boolean)).toBe(want);
  });
});
