import { describe, expect, it } from 'vitest';
import { layoutTags, type TagItem } from './tags-logic';
import { TagsMarquee, marqueeHits, marqueeSelection, startsMarquee } from './tags-marquee';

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
    const { rects: laid } = layoutTags(
      new Map([['G', [tag(1, 'gem-jade'), tag(2, 'gem-onyx'), tag(3, 'gem-opal')]]]),
      300,
    );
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
  const at = (inside: string | null) =>
    ({ closest: (sel: string) => (inside && sel.split(', ').includes(inside) ? {} : null) }) as unknown as Element;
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

describe('drawing a box over a long list', () => {
  // A list of 200 px in view at (100, 50), 1000 px of content, one chip every 34 px from 130.
  function setUp(selected: number[] = []) {
    const el = {
      scrollLeft: 0,
      scrollTop: 0,
      clientWidth: 300,
      clientHeight: 200,
      scrollWidth: 300,
      scrollHeight: 1000,
      getBoundingClientRect: () => ({ left: 100, top: 50 }),
      scrollBy(x: number, y: number) {
        this.scrollTop = Math.min(800, Math.max(0, this.scrollTop + y));
      },
    };
    const box = { style: {} as Record<string, string> };
    const classes = new Set<string>();
    const frames: ((time: number) => void)[] = [];
    let clock = 0;
    let selection = new Set(selected);
    const rects = Array.from({ length: 20 }, (_, i) => ({
      id: i + 1,
      left: 50,
      top: 130 + 34 * i,
      width: 60,
      height: 34,
    }));
    const m = new TagsMarquee({
      scroller: () => el as unknown as HTMLElement,
      box: () => box as unknown as HTMLElement,
      rects: () => rects,
      selected: () => selection,
      select: (ids) => (selection = ids),
      clock: { frame: (run) => frames.push(run), cancelFrame: () => frames.splice(0), now: () => clock },
      body: () =>
        ({
          classList: { add: (c: string) => classes.add(c), remove: (c: string) => classes.delete(c) },
        }) as unknown as HTMLElement,
    });
    const pointer = (x: number, y: number, ctrl = false) =>
      ({
        clientX: x,
        clientY: y,
        button: 0,
        ctrlKey: ctrl,
        metaKey: false,
        target: { closest: () => null },
      }) as unknown as PointerEvent;
    const runFrames = (n: number) => {
      for (let i = 0; i < n; i++) frames.shift()?.(clock);
    };
    return {
      m,
      el,
      box,
      classes,
      pointer,
      runFrames,
      selection: () => [...selection].sort((a, b) => a - b),
      tick: (ms: number) => (clock += ms),
    };
  }

  it('held near the bottom edge the list scrolls and the box takes in the chips that come under it', () => {
    const s = setUp([7]);
    expect(s.m.press(s.pointer(110, 60))).toBe(true);
    expect(s.selection()).toEqual([]);
    s.m.move(s.pointer(112, 63));
    expect(s.classes.has('drag-selecting')).toBe(false);
    s.m.move(s.pointer(200, 240));
    expect(s.classes.has('drag-selecting')).toBe(true);
    s.runFrames(1);
    // 10 px from the bottom edge of a 50 px zone: 8 px a frame; the box's bottom (198) now
    // touches the third chip's top.
    expect(s.el.scrollTop).toBe(8);
    expect(s.selection()).toEqual([1, 2, 3]);
    expect(s.box.style.display).toBe('block');
    s.runFrames(9);
    expect(s.el.scrollTop).toBe(80);
    expect(s.selection()).toEqual([1, 2, 3, 4, 5]);
    s.m.release();
    expect(s.selection()).toEqual([1, 2, 3, 4, 5]);
    expect(s.box.style.display).toBe('none');
    expect(s.classes.has('drag-selecting')).toBe(false);
    expect(s.m.swallowsClick()).toBe(true);
    s.tick(100);
    expect(s.m.swallowsClick()).toBe(false);
  });

  it('with Ctrl the chips under the box flip against the selection from before the press', () => {
    const s = setUp([1, 9]);
    s.el.clientHeight = 400;
    s.m.press(s.pointer(110, 60, true));
    expect(s.selection()).toEqual([1, 9]);
    s.m.move(s.pointer(200, 230, true));
    s.runFrames(1);
    expect(s.el.scrollTop).toBe(0);
    expect(s.selection()).toEqual([2, 9]);
    s.m.release();
    expect(s.selection()).toEqual([2, 9]);
  });

  it('a press that never moves 5 px clears the selection and draws nothing', () => {
    const s = setUp([3]);
    s.m.press(s.pointer(110, 60));
    s.m.move(s.pointer(113, 63));
    s.m.release();
    expect(s.selection()).toEqual([]);
    expect(s.classes.size).toBe(0);
    expect(s.m.swallowsClick()).toBe(false);
  });

  it('the wheel scrolling the list meanwhile moves the box with it', () => {
    const s = setUp();
    s.m.press(s.pointer(110, 60));
    s.m.move(s.pointer(200, 150));
    s.runFrames(1);
    expect(s.selection()).toEqual([]);
    s.el.scrollTop = 100;
    s.m.scrolled();
    s.runFrames(1);
    // Content y 100 + 100: the box now reaches 200, over the first three chips.
    expect(s.selection()).toEqual([1, 2, 3]);
    s.m.release();
  });
});
