import { describe, expect, it, vi } from 'vitest';
import type { IdPlaces } from '../../repo/core-repo';
import type { CollectionRecord } from '../../stores/collections.svelte';
import { ClickPositions, type LoadedPositions } from './grid-items';
import { emptySelection, isAssetSelected } from './grid-selection';
import { GridSelector, type PublishedSelection } from './grid-selector.svelte';
import { SELECT_ALL_CAP } from './page-query';
import type { CardRecord } from './paging';
import { A, ctrl, F, plain, selectionShape, shift } from './selection.testing';

const shape = selectionShape;

// Loaded runs of a result of `total` places, each run's asset ids being 100 + its place.
class Pages implements LoadedPositions {
  runs: { start: number; rows: CardRecord[] }[] = [];
  total: number | null;
  constructor(total: number | null, runs: [start: number, count: number][]) {
    this.total = total;
    for (const [start, count] of runs) this.load(start, count);
  }
  load(start: number, count: number): void {
    const rows = Array.from({ length: count }, (_, i) => ({ id: 100 + start + i }) as CardRecord);
    this.runs = [...this.runs, { start, rows }].sort((a, b) => a.start - b.start);
  }
  drop(id: number): void {
    this.runs = this.runs.map((r) => ({ start: r.start, rows: r.rows.filter((a) => a.id !== id) }));
  }
  get loadedCount(): number {
    return this.runs.reduce((n, r) => n + r.rows.length, 0);
  }
  at(p: number): CardRecord | undefined {
    for (const r of this.runs) if (p >= r.start && p < r.start + r.rows.length) return r.rows[p - r.start];
    return undefined;
  }
  positionOf(id: number): number {
    for (const r of this.runs) {
      const j = r.rows.findIndex((a) => a.id === id);
      if (j >= 0) return r.start + j;
    }
    return -1;
  }
  get index(): Map<number, CardRecord> {
    return new Map(this.runs.flatMap((r) => r.rows.map((a) => [a.id, a] as const)));
  }
}

// A selector over shown folders and loaded pages as the grid hands them on, with a view whose
// id listing the test answers (by default: the ids of the places asked for).
function setup(folderIds: string[], pages: Pages, ids?: (limit: number, places?: IdPlaces) => Promise<number[]>) {
  const folders = folderIds.map((id) => ({ id, name: id }) as CollectionRecord);
  const published: PublishedSelection[] = [];
  const changes: boolean[] = [];
  const dialogs: string[] = [];
  const asked: (IdPlaces | undefined)[] = [];
  const view = { key: 'all' };
  const listing =
    ids ??
    (async (limit: number, places?: IdPlaces) =>
      places
        ? Array.from({ length: places.count }, (_, i) => 100 + places.from + i)
        : Array.from({ length: Math.min(limit, pages.total ?? 0) }, (_, i) => 100 + i));
  const order = () => new ClickPositions(folders, pages);
  const selector = new GridSelector({
    order,
    entryAt: (cell) => order().at(cell) ?? null,
    total: () => pages.total,
    view: () => {
      const key = view.key;
      return {
        key,
        ids: (limit, places) => {
          asked.push(places);
          return listing(limit, places);
        },
      };
    },
    publish: (s) => published.push(s),
    tooLarge: (title) => dialogs.push(title),
    changed: (d) => changes.push(d.hasSelection),
  });
  return { selector, published, changes, dialogs, asked, view, pages };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe('the grid selector', () => {
  it('takes plain, Ctrl and Shift clicks over folders and assets, and tells the page when a selection begins and ends', () => {
    // Folders f1 f2, then places 0..4 loaded (assets 100..104).
    const { selector, published, changes } = setup(['f1', 'f2'], new Pages(5, [[0, 5]]));
    selector.click(A(101), plain);
    expect(shape(selector.current)).toMatchObject({ folders: [], assets: [101], selectAll: false, deselected: [] });
    selector.click(F('f1'), ctrl);
    selector.click(A(101), ctrl);
    expect(shape(selector.current)).toMatchObject({ folders: ['f1'], assets: [] });
    // From the anchor (asset 101, index 3) back to f2.
    selector.click(A(101), plain);
    selector.click(F('f2'), shift);
    expect(shape(selector.current)).toMatchObject({ folders: ['f2'], assets: [100, 101] });
    // The clicked card became the anchor.
    selector.click(A(103), shift);
    expect(shape(selector.current)).toMatchObject({ folders: ['f2'], assets: [100, 101, 102, 103] });
    expect(published.at(-1)).toMatchObject({ assets: [100, 101, 102, 103], folders: ['f2'] });
    selector.escape();
    expect(changes).toEqual([true, false]);
    expect(published.at(-1)).toMatchObject({ assets: [], folders: [] });
  });

  it('does nothing on an empty grid: no card to click, nothing to select or clear', () => {
    const { selector, published, changes } = setup([], new Pages(0, []));
    selector.click(null, plain);
    selector.click(A(100), shift);
    selector.clear();
    selector.escape();
    expect(published).toEqual([]);
    selector.selectAll();
    expect(shape(selector.current)).toMatchObject(shape(emptySelection()));
    expect(changes).toEqual([]);
  });

  it('reads a Shift range across places not loaded from the view by place, showing that it reads', async () => {
    // Places 0..9 and 5000..5009 loaded of 6000; a range from place 2 to place 5005.
    const pages = new Pages(6000, [
      [0, 10],
      [5000, 10],
    ]);
    const { selector, asked } = setup(['f1'], pages);
    selector.click(A(102), plain);
    selector.click(A(5105), shift);
    expect(selector.rangePending).toBe(true);
    await flush();
    expect(asked).toEqual([{ from: 2, count: 5004 }]);
    expect(selector.rangePending).toBe(false);
    expect(selector.current.assets.size).toBe(5004);
    expect(isAssetSelected(selector.current, 3000)).toBe(true);
    // Within the loaded places the range is read from the cards; nothing is asked.
    selector.click(A(5103), plain);
    selector.click(A(5101), shift);
    expect(shape(selector.current).assets).toEqual([5101, 5102, 5103]);
    expect(asked).toHaveLength(1);
  });

  it.each([
    ['another click overtakes it', (s: ReturnType<typeof setup>) => s.selector.click(A(101), plain), [101]],
    ['the view changes before it comes', (s: ReturnType<typeof setup>) => (s.view.key = 'other'), [102]],
  ])('drops a range read when %s', async (_name, meanwhile, kept) => {
    let answer!: (ids: number[]) => void;
    const pages = new Pages(6000, [
      [0, 10],
      [5000, 10],
    ]);
    const s = setup([], pages, () => new Promise((resolve) => (answer = resolve)));
    s.selector.click(A(102), plain);
    s.selector.click(A(5102), shift);
    meanwhile(s);
    answer([1, 2, 3]);
    await flush();
    expect(shape(s.selector.current).assets).toEqual(kept);
    expect(s.selector.rangePending).toBe(false);
  });

  it('refuses a range larger than one action may change without asking, and says so when its ids cannot be read', async () => {
    const pages = new Pages(SELECT_ALL_CAP + 100, [[0, 10]]);
    const big = setup([], pages);
    big.selector.click(A(100), plain);
    big.pages.load(SELECT_ALL_CAP + 50, 1);
    big.selector.click(A(100 + SELECT_ALL_CAP + 50), shift);
    expect(big.dialogs).toHaveLength(1);
    expect(big.asked).toEqual([]);
    expect(shape(big.selector.current).assets).toEqual([100]);

    const failing = setup([], new Pages(6000, [[0, 10]]), async () => {
      throw new Error('listing failed');
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    failing.selector.click(A(100), plain);
    failing.pages.load(5000, 1);
    failing.selector.click(A(5000 + 100), shift);
    await flush();
    expect(failing.dialogs).toHaveLength(1);
    expect(failing.selector.rangePending).toBe(false);
  });

  it('selects everything as a description while pages are missing, and reads its ids from the view it was chosen in', async () => {
    const pages = new Pages(50, [[0, 10]]);
    const { selector, published, view } = setup(['f1'], pages);
    selector.selectAll();
    expect(shape(selector.current)).toMatchObject({ folders: ['f1'], assets: [], selectAll: true, deselected: [] });
    expect(published.at(-1)?.virtual).toEqual({ selectAllMode: true, totalCount: 50, deselectedAssetIds: [] });
    selector.click(A(103), ctrl);
    view.key = 'later';
    expect(await selector.chosenCount()).toBe(49);
    // Everything loaded: the loaded assets are the selection, without folders for the menu's
    // "Select All Assets".
    const all = setup(['f1'], new Pages(3, [[0, 3]]));
    all.selector.selectAllAssets();
    expect(shape(all.selector.current)).toMatchObject({
      folders: [],
      assets: [100, 101, 102],
      selectAll: false,
      deselected: [],
    });
    expect(await all.selector.chosenCount()).toBeNull();
  });

  it('keeps what it can over new pages and removals: explicit cards stay, a select-all ends, gone assets leave', () => {
    const pages = new Pages(20, [[0, 10]]);
    const { selector, published } = setup([], pages);
    selector.click(A(101), plain);
    selector.click(A(105), ctrl);
    // A page loaded elsewhere changes nothing; a new first page ends only a select-all.
    pages.load(15, 5);
    selector.dropSelectAll();
    expect(shape(selector.current).assets).toEqual([101, 105]);
    // The pages dropped 105: outside select-all it leaves the selection.
    pages.drop(105);
    selector.keepLoaded(pages.index);
    expect(shape(selector.current).assets).toEqual([101]);
    selector.remove(new Set([101]));
    expect(shape(selector.current).assets).toEqual([]);
    expect(published.at(-1)?.assets).toEqual([]);

    // In select-all the unloaded are selected too: an unloaded id stays, a removed one leaves
    // the deselected ids, and a new first page ends the select-all.
    selector.selectAll();
    selector.click(A(102), ctrl);
    selector.keepLoaded(new Map());
    expect(shape(selector.current)).toMatchObject({ selectAll: true, deselected: [102] });
    selector.remove(new Set([102]));
    expect(shape(selector.current)).toMatchObject({ selectAll: true, deselected: [] });
    selector.dropSelectAll();
    expect(shape(selector.current)).toMatchObject({ selectAll: false, deselected: [] });
  });

  it('draws a marquee: without Ctrl it selects the covered cells anew, with Ctrl it flips them from before the press', () => {
    // Folder f1 in cell 0, assets 100..104 in cells 1..5.
    const { selector, published } = setup(['f1'], new Pages(5, [[0, 5]]));
    selector.click(A(104), plain);
    selector.beginMarquee(false);
    expect(shape(selector.current).assets).toEqual([]);
    selector.coverMarquee([0, 1, 2]);
    selector.coverMarquee([1, 2, 3]);
    expect(shape(selector.current)).toMatchObject({ folders: [], assets: [100, 101, 102] });
    // A move that covers the same cards changes and publishes nothing.
    const count = published.length;
    selector.coverMarquee([3, 2, 1]);
    expect(published).toHaveLength(count);
    selector.endMarquee();
    // Ctrl: 101 and 102 were selected and leave, 103 and 104 join; leaving a cell restores it.
    selector.beginMarquee(true);
    selector.coverMarquee([2, 3, 4, 5]);
    expect(shape(selector.current)).toMatchObject({ assets: [100, 103, 104] });
    selector.coverMarquee([4, 5]);
    expect(shape(selector.current)).toMatchObject({ assets: [100, 101, 102, 103, 104] });
    selector.endMarquee();
    // In select-all a Ctrl marquee records the covered assets as deselected; holes are no hits.
    const many = setup([], new Pages(100, [[0, 5]]));
    many.selector.selectAll();
    many.selector.beginMarquee(true);
    many.selector.coverMarquee([1, 2, 50]);
    expect(shape(many.selector.current)).toMatchObject({ selectAll: true, deselected: [101, 102] });
  });

  it('clears the selection an action was chosen on only while it is still the one shown', () => {
    const { selector } = setup([], new Pages(5, [[0, 5]]));
    selector.click(A(101), plain);
    const chosen = selector.current;
    selector.click(A(102), plain);
    selector.clearIfStill(chosen);
    expect(shape(selector.current).assets).toEqual([102]);
    selector.clearIfStill({ ...emptySelection(), assets: new Set([102]) });
    expect(shape(selector.current).assets).toEqual([]);
  });
});
