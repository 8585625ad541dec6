import { describe, expect, it } from 'vitest';
import { leadingItems, shownFolders, type FolderInput } from './grid-items';
import { gridKeyAction, isEditableTarget, type KeyInput } from '../../widgets/virtual-grid/grid-keys';
import {
  applyMarquee,
  clickSelect,
  emptySelection,
  explicitAssets,
  isAssetSelected,
  loadedRange,
  prePressOf,
  listOrder,
  selectEverything,
  shiftRange,
  withoutAssets,
} from './grid-selection';
import { contentPoint, MoveCoalescer, pastThreshold, startsMarquee } from '../../widgets/virtual-grid/marquee-drag';
import { moveBackStep } from './move-back';
import { A, ctrl, F, plain, selectionShape, shift } from './selection.testing';
import {
  parseThumbnailSize,
  steppedThumbnailSize,
  ThumbnailResize,
  type ResizeClock,
} from '../../widgets/virtual-grid/thumbnail-size';

// Two folders, then assets 10..14.
const order = listOrder([F('f1'), F('f2'), A(10), A(11), A(12), A(13), A(14)]);
const view = selectionShape;

describe('click selection', () => {
  it('selects a card alone with a plain click, toggles with Ctrl, ranges with Shift from the anchor', () => {
    let s = clickSelect(emptySelection(), order, 3, plain);
    expect(view(s)).toEqual({ folders: [], assets: [11], selectAll: false, deselected: [], anchor: 3 });
    s = clickSelect(s, order, 0, ctrl);
    expect(view(s)).toMatchObject({ folders: ['f1'], assets: [11], anchor: 0 });
    s = clickSelect(s, order, 3, ctrl);
    expect(view(s)).toMatchObject({ folders: ['f1'], assets: [], anchor: 3 });
    // Shift from the anchor 3 back to the second folder: folders and assets in between.
    s = clickSelect(s, order, 1, shift);
    expect(view(s)).toMatchObject({ folders: ['f2'], assets: [10, 11], anchor: 1 });
    // The clicked card becomes the anchor: the next range starts there.
    s = clickSelect(s, order, 5, shift);
    expect(view(s)).toMatchObject({ folders: ['f2'], assets: [10, 11, 12, 13], anchor: 5 });
  });

  it('spans a Shift range over the folders and the places between, loaded or not', () => {
    const anchored = (anchor: number) => ({ ...emptySelection(), anchor });
    expect(shiftRange(anchored(1), order, 4)).toEqual({ folders: ['f2'], first: 0, count: 3, anchor: 4 });
    expect(shiftRange(anchored(6), order, 0)).toEqual({ folders: ['f1', 'f2'], first: 0, count: 5, anchor: 0 });
    expect(shiftRange(anchored(0), order, 1)).toEqual({ folders: ['f1', 'f2'], first: 0, count: 0, anchor: 1 });
    expect(shiftRange(anchored(5), order, 3)).toEqual({ folders: [], first: 1, count: 3, anchor: 3 });
    expect(shiftRange(emptySelection(), order, 3)).toBeNull();
    expect(shiftRange(anchored(3), order, 99)).toBeNull();
    expect(loadedRange(order, { folders: [], first: 1, count: 3, anchor: 3 })).toEqual([11, 12, 13]);
    // One folder, then the places 0..5 of which 2 and 3 are not loaded.
    const loaded = new Map([
      [0, 20],
      [1, 21],
      [4, 24],
      [5, 25],
    ]);
    const holes = {
      ...listOrder([F('f1')]),
      length: 7,
      at: (i: number) => (i === 0 ? F('f1') : loaded.has(i - 1) ? A(loaded.get(i - 1)!) : undefined),
      between: (lo: number, hi: number) =>
        [...loaded].filter(([p]) => p + 1 >= lo && p + 1 <= hi).map(([, id]) => A(id)),
    };
    const r = shiftRange(anchored(1), holes, 6)!;
    expect(r).toEqual({ folders: [], first: 0, count: 6, anchor: 6 });
    expect(loadedRange(holes, r)).toBeNull();
    expect(loadedRange(holes, shiftRange(anchored(5), holes, 6)!)).toEqual([24, 25]);
  });

  it('treats Shift without an anchor as a plain click, and ignores an index past the order', () => {
    expect(view(clickSelect(emptySelection(), order, 4, shift))).toMatchObject({ assets: [12], anchor: 4 });
    const s = clickSelect(emptySelection(), order, 4, plain);
    expect(clickSelect(s, order, 99, plain)).toBe(s);
  });

  it('in select-all, Ctrl unmarks an asset into the deselected ids; Shift and plain clicks leave select-all', () => {
    const all = selectEverything(order, 1200);
    expect(all.selectAll).toBe(true);
    expect(isAssetSelected(all, 999)).toBe(true); // not loaded yet, still selected
    const one = clickSelect(all, order, 4, ctrl);
    expect([...one.deselected]).toEqual([12]);
    expect(isAssetSelected(one, 12)).toBe(false);
    // Select-all lists no asset: the deselected ids say what it leaves out.
    expect(explicitAssets(one)).toEqual([]);
    expect(isAssetSelected(clickSelect(one, order, 4, ctrl), 12)).toBe(true);
    expect(view(clickSelect(one, order, 6, shift))).toMatchObject({
      selectAll: false,
      deselected: [],
      assets: [12, 13, 14],
    });
    expect(view(clickSelect(one, order, 2, plain))).toMatchObject({ selectAll: false, deselected: [], assets: [10] });
  });
});

describe('select all and loaded pages', () => {
  it.each([
    [null, false],
    [5, false], // every asset is loaded
    [6, true],
  ])('total %s turns select-all %s, listing the loaded assets only without it', (total, on) => {
    const s = selectEverything(order, total);
    expect(s.selectAll).toBe(on);
    expect([...s.assets]).toEqual(on ? [] : [10, 11, 12, 13, 14]);
    expect([...s.folders]).toEqual(['f1', 'f2']);
    expect(s.anchor).toBeNull();
    expect([...selectEverything(order, total, false).folders]).toEqual([]);
  });

  it('drops removed assets from the selection and from the deselected ids', () => {
    const explicit = clickSelect(clickSelect(emptySelection(), order, 2, plain), order, 4, shift);
    expect([...withoutAssets(explicit, new Set([11, 12])).assets]).toEqual([10]);
    const gone = withoutAssets(clickSelect(selectEverything(order, 100), order, 3, ctrl), new Set([11, 12]));
    expect([gone.selectAll, [...gone.deselected]]).toEqual([true, []]);
  });
});

describe('marquee', () => {
  const pre = clickSelect(clickSelect(emptySelection(), order, 0, plain), order, 2, ctrl); // f1 and 10

  it('without Ctrl selects exactly the covered cards', () => {
    const s = applyMarquee(pre, [A(11), A(12)], false, null);
    expect(view(s)).toMatchObject({ folders: [], assets: [11, 12], selectAll: false });
    expect(view(applyMarquee(pre, [], false, null))).toMatchObject({ folders: [], assets: [] });
  });

  it('with Ctrl flips the covered cards from before the press and keeps the others', () => {
    const p = prePressOf(pre);
    let s = applyMarquee(pre, [F('f1'), A(10), A(11)], true, p);
    expect(view(s)).toMatchObject({ folders: [], assets: [11] });
    // The box shrinks: a card no longer covered gets its pre-press state back.
    s = applyMarquee(s, [A(11)], true, p);
    expect(view(s)).toMatchObject({ folders: ['f1'], assets: [10, 11] });
  });

  it('with Ctrl in select-all records the flips in the deselected ids', () => {
    const all = clickSelect(selectEverything(order, 500), order, 2, ctrl); // 10 deselected
    const p = prePressOf(all);
    const s = applyMarquee(all, [A(10), A(11)], true, p);
    expect(s.selectAll).toBe(true);
    expect([...s.deselected].sort()).toEqual([11]);
    expect(isAssetSelected(s, 10)).toBe(true);
  });

  it('starts on the background only, with the primary or secondary button, and shows after 5 px', () => {
    const bg = {} as EventTarget;
    const card = {} as EventTarget;
    expect(startsMarquee(0, bg, [bg])).toBe(true);
    expect(startsMarquee(2, bg, [bg])).toBe(true);
    expect(startsMarquee(1, bg, [bg])).toBe(false);
    expect(startsMarquee(0, card, [bg])).toBe(false);
    expect(pastThreshold({ x: 0, y: 0 }, { x: 5, y: -5 })).toBe(false);
    expect(pastThreshold({ x: 0, y: 0 }, { x: 0, y: 6 })).toBe(true);
    expect(contentPoint({ x: 120, y: 300 }, { x: 20, y: 100 }, { x: 0, y: 4000 })).toEqual({ x: 100, y: 4200 });
  });

  it('coalesces pointer moves closer together than 8 ms', () => {
    const c = new MoveCoalescer();
    expect([0, 4, 7.9, 8, 15, 16].map((t) => c.admit(t))).toEqual([true, false, false, true, false, true]);
  });
});

describe('thumbnail size', () => {
  it.each([
    [null, 200],
    ['', 200],
    ['50', 200],
    ['abc', 200],
    ['100', 100],
    ['800', 800],
    ['801', 200],
    ['250', 250],
    ['NaN', 200],
    ['1e2', 100],
  ])('stored %j gives %i', (stored, size) => {
    expect(parseThumbnailSize(stored)).toBe(size);
  });

  it.each([
    [200, 1, 190],
    [200, -1, 210],
    [200, 0, 200],
    [100, 120, 100],
    [800, -3, 800],
    [105, 1, 100],
  ])('%i stepped by a wheel delta of %i gives %i', (size, delta, next) => {
    expect(steppedThumbnailSize(size, delta)).toBe(next);
  });
});

// A hand-driven clock: timers and frames run only when the test advances time.
class ManualClock implements ResizeClock {
  t = 0;
  #timers = new Map<number, { at: number; fn: () => void }>();
  #frames = new Map<number, (time: number) => void>();
  #seq = 0;
  now = () => this.t;
  setTimeout = (fn: () => void, ms: number) => {
    this.#timers.set(++this.#seq, { at: this.t + ms, fn });
    return this.#seq;
  };
  clearTimeout = (h: unknown) => void this.#timers.delete(h as number);
  frame = (fn: (time: number) => void) => {
    this.#frames.set(++this.#seq, fn);
    return this.#seq;
  };
  cancelFrame = (h: unknown) => void this.#frames.delete(h as number);
  // Advances in 16 ms frames, running due timers and then the frame callbacks.
  advance(ms: number): void {
    const end = this.t + ms;
    while (this.t < end) {
      this.t = Math.min(end, this.t + 16);
      for (const [h, timer] of [...this.#timers].sort((x, y) => x[1].at - y[1].at)) {
        if (timer.at > this.t) continue;
        this.#timers.delete(h);
        timer.fn();
      }
      const due = [...this.#frames];
      this.#frames.clear();
      for (const [, fn] of due) fn(this.t);
    }
  }
}

describe('a thumbnail resize gesture', () => {
  const setup = (fraction: number, columns: number) => {
    const clock = new ManualClock();
    const view = { fraction, columns, scrolls: [] as number[] };
    const flags: boolean[] = [];
    const resize = new ThumbnailResize(
      {
        fraction: () => view.fraction,
        columns: () => view.columns,
        scrollToFraction: (f) => {
          view.fraction = f;
          view.scrolls.push(f);
        },
      },
      clock,
      (on) => flags.push(on),
    );
    return { clock, view, flags, resize };
  };

  it('drops the flag without moving when the columns stayed', () => {
    const { clock, view, flags, resize } = setup(0.4, 5);
    resize.wheel();
    resize.wheel();
    clock.advance(90);
    expect(resize.resizing).toBe(true);
    clock.advance(40);
    expect(flags).toEqual([true, false]);
    expect(view.scrolls).toEqual([]);
  });

  it('eases back to the first position with a cubic ease-out when the columns changed', () => {
    const { clock, view, flags, resize } = setup(0.4, 5);
    resize.wheel();
    view.columns = 4;
    view.fraction = 0.2; // the layout moved under the reader
    clock.advance(112); // settle timer at 100, its frame at 112: the animation starts
    const start = clock.t;
    expect(view.fraction).toBeCloseTo(0.2, 6);
    clock.advance(start + 150 - clock.t);
    expect(view.fraction).toBeCloseTo(0.2 + 0.2 * (1 - 0.5 ** 3), 6);
    clock.advance(start + 304 - clock.t);
    expect(view.fraction).toBe(0.4);
    expect(resize.resizing).toBe(true);
    clock.advance(start + 352 - clock.t);
    expect(flags).toEqual([true, false]);
    expect(view.fraction).toBe(0.4);
  });

  it.each([
    ['a drift beyond the tolerance snaps back', 0.5, 0.011, true],
    ['a drift within the tolerance stays', 0.5, 0.009, false],
    ['a drift the other way snaps back', 0.5, -0.2, true],
  ])('while the flag is up, %s', (_name, fraction, drift, snaps) => {
    const { view, resize } = setup(fraction, 5);
    resize.wheel();
    view.fraction = fraction + drift;
    resize.scrolled();
    expect(view.fraction).toBe(snaps ? fraction : fraction + drift);
  });

  it('lets scrolling pass during the animation and after the flag dropped', () => {
    const { clock, view, resize } = setup(0.4, 5);
    resize.scrolled(); // no gesture
    expect(view.scrolls).toEqual([]);
    resize.wheel();
    view.columns = 3;
    view.fraction = 0.1;
    clock.advance(130); // animating
    const before = view.scrolls.length;
    view.fraction = 0.9;
    resize.scrolled();
    expect(view.scrolls.length).toBe(before);
    clock.advance(400); // flag dropped
    view.fraction = 0.9;
    resize.scrolled();
    expect(view.fraction).toBe(0.9);
  });

  it('snaps between the end of the animation and the flag dropping', () => {
    const { clock, view, resize } = setup(0.4, 5);
    resize.wheel();
    view.columns = 6;
    clock.advance(112 + 320);
    view.fraction = 0.6;
    resize.scrolled();
    expect(view.fraction).toBe(0.4);
  });

  it('a wheel during the ease-back holds the first place and settles again', () => {
    const { clock, view, flags, resize } = setup(0.4, 5);
    resize.wheel();
    view.columns = 4;
    view.fraction = 0.2;
    clock.advance(150);
    resize.wheel();
    view.fraction = 0.3;
    resize.scrolled();
    expect(view.fraction).toBe(0.4);
    clock.advance(600);
    expect(flags).toEqual([true, false]);
  });

  it('dispose drops the flag and stops every timer and frame', () => {
    const { clock, view, flags, resize } = setup(0.4, 5);
    resize.wheel();
    view.columns = 4;
    view.fraction = 0.2;
    clock.advance(150);
    resize.dispose();
    const moved = view.scrolls.length;
    clock.advance(1000);
    expect(view.scrolls.length).toBe(moved);
    expect(flags).toEqual([true, false]);
  });
});

describe('keys', () => {
  const key = (k: Partial<KeyInput>): KeyInput => ({
    key: '',
    code: '',
    ctrlKey: false,
    metaKey: false,
    targetIsEditable: false,
    targetIsGrid: false,
    pointerInside: true,
    ...k,
  });
  it.each([
    [{ key: 'a', ctrlKey: true }, 'select-all'],
    [{ key: 'ф', metaKey: true }, 'select-all'],
    [{ key: 'q', code: 'KeyA', ctrlKey: true }, 'select-all'], // another layout
    [{ key: 'a', ctrlKey: true, pointerInside: false }, null],
    [{ key: 'a', ctrlKey: true, targetIsEditable: true }, null],
    [{ key: 'a' }, null],
    [{ key: 'Backspace' }, 'move-back'],
    [{ key: 'Backspace', targetIsEditable: true }, null],
    [{ key: 'Escape' }, 'escape'],
    [{ key: 'Enter', targetIsGrid: true }, 'clear'],
    [{ key: ' ', targetIsGrid: true }, 'clear'],
    [{ key: 'Enter' }, null], // on a card
    [{ key: 'Enter', targetIsGrid: true, ctrlKey: true }, null],
  ])('%j → %s', (k, action) => {
    expect(gridKeyAction(key(k))).toBe(action);
  });

  it('counts inputs, text areas and editable elements as editable', () => {
    expect(isEditableTarget({ tagName: 'input' } as unknown as EventTarget)).toBe(true);
    expect(isEditableTarget({ tagName: 'DIV', isContentEditable: true } as unknown as EventTarget)).toBe(true);
    expect(isEditableTarget({ tagName: 'DIV', isContentEditable: false } as unknown as EventTarget)).toBe(false);
    expect(isEditableTarget(null)).toBe(false);
  });
});

describe('move back', () => {
  const parents: Record<string, string | null> = { child: 'top', top: null };
  const step = (
    activeId: string | null,
    selectedCount = 1,
    history = null as null | { previousActiveId: string | null; previousSelectedIds: string[] },
  ) => moveBackStep({ history, activeId, selectedCount, parentOf: (id) => parents[id] ?? null });
  it.each([
    [null, 0, { kind: 'none' }],
    ['child', 1, { kind: 'select', id: 'top' }],
    ['top', 1, { kind: 'clear' }],
    ['system:trash', 0, { kind: 'clear' }],
    ['child', 2, { kind: 'none' }],
  ])('from %s with %i selected in the tree', (active, count, expected) => {
    expect(step(active, count)).toEqual(expected);
  });
  it('restores the selection before a multi-selection first', () => {
    const history = { previousActiveId: 'top', previousSelectedIds: ['top'] };
    expect(step('child', 3, history)).toEqual({ kind: 'restore', history });
  });
});

describe('grid items', () => {
  const rec = (id: string, name: string, extra: object = {}) => ({ id, name, ...extra });
  const base: FolderInput = {
    searching: false,
    mode: 'single',
    userCollections: [rec('t1', 'Top B'), rec('t2', 'Top A'), rec('c', 'Child', { parentId: 't1' })],
    childCollections: [rec('x', 'beta'), rec('y', 'Alpha'), rec('z', 'gamma')],
    selectedInTree: ['z'],
    treeCounts: new Map([['x', 9]]),
    pendingId: null,
    sort: 'name',
    dir: 'asc',
    seed: null,
  };

  it('shows the child collections by the sort, minus those selected in the tree, with tree counts', () => {
    const folders = shownFolders(base);
    expect(folders.map((f) => f.id)).toEqual(['y', 'x']);
    expect(folders[1].itemCount).toBe(9);
    expect(shownFolders({ ...base, dir: 'desc' }).map((f) => f.id)).toEqual(['x', 'y']);
    expect(shownFolders({ ...base, pendingId: 'y' }).map((f) => f.id)).toEqual(['x', 'y']);
  });

  it('shows top-level collections at the root and none while searching', () => {
    expect(shownFolders({ ...base, mode: 'none' }).map((f) => f.id)).toEqual(['t2', 't1']);
    expect(shownFolders({ ...base, searching: true })).toEqual([]);
  });

  it('offers the New Collection card only in an empty user collection or at the root', () => {
    const kinds = (folders: number, assets: boolean, searching: boolean, active: string | null) =>
      leadingItems(shownFolders(base).slice(0, folders), assets, searching, active).map((i) => i.kind);
    expect(kinds(0, false, false, 'c')).toEqual(['create-collection']);
    expect(kinds(0, false, false, null)).toEqual(['create-collection']);
    expect(kinds(0, false, false, 'system:trash')).toEqual([]);
    expect(kinds(0, false, true, 'c')).toEqual([]);
    expect(kinds(0, true, false, 'c')).toEqual([]);
    expect(kinds(1, true, false, 'c')).toEqual(['folder']);
  });
});
