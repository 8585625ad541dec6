import { writable } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import { pageClock } from '../../core/clock';
import { dispatch } from '../../core/window-events';
import type { PageRequest, RepoAsset } from '../../repo/core-repo';
import type { AssetQueryState } from '../../stores/asset-query';
import type { CollectionRecord, NavigationHistory, TreeNode } from '../../stores/collections.svelte';
import type { ReloadRequest } from '../../stores/signals';
import { GalleryGrid, type GridSources } from './gallery-grid.svelte';
import { loadWindow } from './page-window';
import { isAssetSelected } from './grid-selection';
import { ViewChangedError } from './selection-resolve';
import type { SourceCheck } from './paging';

const asset = (id: number, projectId = 1) =>
  ({ id: String(id), name: `A${id}`, projectId: String(projectId) }) as RepoAsset;
const range = (from: number, n: number) => Array.from({ length: n }, (_, i) => from + i);
const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

interface Answer {
  items: RepoAsset[];
  total: number;
  cursorNext: string | null;
}

// A grid over stand-in stores and a stand-in repository whose pages the test answers.
function setup(
  view = { offset: 0, clientHeight: 800, clientWidth: 1000 },
  before: {
    active?: string;
    reload?: ReloadRequest;
    measureName?: GridSources['measureName'];
    sync?: GridSources['sync'];
    ids?: GridSources['repo']['getAssetIdsByPage'];
    layout?: GridSources['layout'];
  } = {},
) {
  const stores = {
    searchQuery: writable(''),
    selectedCollectionIds: writable<readonly string[]>([]),
    activeCollectionId: writable<string | null>(before.active ?? null),
    userCollections: writable<readonly CollectionRecord[]>([]),
    childCollections: writable<readonly CollectionRecord[]>([]),
    collections: writable<readonly CollectionRecord[]>([]),
    nodes: writable<readonly TreeNode[]>([]),
    navigationHistory: writable<NavigationHistory | null>(null),
    assetQueryState: writable<AssetQueryState>({ sort: { key: 'name', dir: 'asc' }, filter: {} }),
    activeSortType: writable<'name'>('name'),
    sortDirections: writable({
      name: 'forward',
      date: 'forward',
      weight: 'forward',
      polycount: 'forward',
      random: 'forward',
    } as const),
    randomSeed: writable(1),
    assetsReloadSignal: writable<ReloadRequest | null>(before.reload ?? null),
  };
  const requests: PageRequest[] = [];
  const signals: (AbortSignal | undefined)[] = [];
  const answers: ((a: Answer) => void)[] = [];
  const validate = vi.fn<(project: number, ids: number[]) => Promise<SourceCheck[]>>(async () => []);
  const published: { assets: number[]; virtual: { selectAllMode: boolean; totalCount: number | null } }[] = [];
  let now = 1000;
  const dialogs: { title: string; message: string }[] = [];
  const grid = new GalleryGrid({
    repo: {
      page: (r, signal) => {
        requests.push(r);
        signals.push(signal);
        return new Promise<Answer>((resolve) => answers.push(resolve));
      },
      getAssetIdsByPage: before.ids ?? (async () => []),
      validateAssetSources: validate,
    },
    stores,
    actions: {
      applyCollectionSelection: () => {},
      clearSelectedCollections: () => {},
      restoreNavigation: () => {},
      loadCollections: async () => {},
      publish: (s) => published.push(s),
      tooLarge: (title, message) => dialogs.push({ title, message }),
    },
    storage: undefined,
    view: () => view,
    afterRender: () => Promise.resolve(),
    layout: before.layout,
    measureName: before.measureName,
    sync: before.sync,
    clock: { ...pageClock, now: () => now, frame: (run) => run(0) },
  });
  grid.start();
  const answer = async (i: number, a: Answer) => {
    answers[i](a);
    await flush();
  };
  // Answers every page asked for and not yet answered, from a result of `total` assets whose
  // ids are their places + 1, until no more are asked for.
  const answerAll = async (total: number) => {
    for (let i = 0; i < answers.length; i++) {
      const r = requests[i];
      if (signals[i]?.aborted || answered.has(i)) continue;
      answered.add(i);
      const from = r.offset ?? 0;
      const n = Math.max(0, Math.min(r.limit ?? 500, total - from));
      await answer(i, { items: range(from + 1, n).map(asset), total, cursorNext: null });
    }
  };
  const answered = new Set<number>();
  return {
    grid,
    stores,
    requests,
    signals,
    answer,
    answerAll,
    validate,
    published,
    dialogs,
    view,
    advance: (ms: number) => (now += ms),
  };
}

describe('the gallery grid', () => {
  it('shows the new selection from its first frame: All loading, never the top-level folders before it', async () => {
    const { grid, stores, requests, answer } = setup();
    stores.userCollections.set([
      { id: 'c1', name: 'Props', parentId: null },
      { id: 'c2', name: 'Inner', parentId: 'c1' },
    ]);
    // No collection active: the library's top-level folders.
    expect(grid.leading.map((i) => (i.kind === 'folder' ? i.folder.id : i.kind))).toEqual(['c1']);

    stores.activeCollectionId.set('system:all');
    // At once, before any answer: no folder is shown, and All's first page is under way.
    expect(grid.descriptor.mode).toBe('system');
    expect(grid.folders).toEqual([]);
    expect(grid.leading).toEqual([]);
    await flush();
    expect(requests).toHaveLength(1);
    expect(grid.pages.loading).toBe(true);
    await answer(0, { items: [asset(1), asset(2)], total: 2, cursorNext: null });
    expect(grid.pages.loading).toBe(false);
    expect(grid.count).toBe(2);

    // Back to no collection: the folders return with the selection.
    stores.activeCollectionId.set(null);
    expect(grid.leading.map((i) => (i.kind === 'folder' ? i.folder.id : i.kind))).toEqual(['c1']);
  });

  it('measures a name 50 ms after the pointer enters its card and forgets every answer on a new first page', async () => {
    vi.useFakeTimers();
    try {
      const widths = new Map<number | string, { text: number; box: number }>([
        [1, { text: 300, box: 100 }],
        ['c1', { text: 40, box: 100 }],
      ]);
      const { grid, stores, requests, answer } = setup(undefined, {
        measureName: (_owner, id) => widths.get(id) ?? null,
      });
      stores.activeCollectionId.set('system:all');
      await vi.advanceTimersByTimeAsync(0);
      await answer(0, { items: [asset(1)], total: 1, cursorNext: null });
      grid.checkName('asset', 1);
      grid.checkName('folder', 'c1');
      grid.checkName('asset', 99); // scrolled away before the check: nothing stored
      await vi.advanceTimersByTimeAsync(49);
      expect(grid.nameOverflow.size).toBe(0);
      await vi.advanceTimersByTimeAsync(1);
      expect([...grid.nameOverflow]).toEqual([
        [1, true],
        ['c1', false],
      ]);
      stores.activeCollectionId.set('system:uncategorized');
      await vi.advanceTimersByTimeAsync(0);
      expect(requests).toHaveLength(2);
      expect(grid.nameOverflow.size).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it('asks for 500 first, then follows the cursor while the content ends near the viewport', async () => {
    const { grid, stores, requests, answer } = setup({ offset: 0, clientHeight: 800, clientWidth: 1000 });
    stores.activeCollectionId.set('c1');
    await flush();
    expect(requests).toHaveLength(1);
    expect(requests[0]).toMatchObject({ limit: 500, cursor: null, filter: { collectionIdsAny: ['c1'] } });
    // Four assets of 200 px fill less than the viewport: the next page is asked at once.
    await answer(0, { items: range(1, 4).map(asset), total: 9, cursorNext: 'k4' });
    expect(requests[1]).toMatchObject({ cursor: 'k4' });
    await answer(1, { items: range(5, 5).map(asset), total: 9, cursorNext: null });
    expect(grid.pages.records.map((r) => r.id)).toEqual(range(1, 9));
    expect(requests).toHaveLength(2);
  });

  it('drops the page of a collection that was left while it loaded', async () => {
    const { grid, stores, requests, answer } = setup();
    stores.activeCollectionId.set('c1');
    await flush();
    stores.activeCollectionId.set('c2');
    await flush();
    await answer(0, { items: [asset(1)], total: 1, cursorNext: null });
    expect(grid.pages.records).toEqual([]);
    expect(requests.at(-1)).toMatchObject({ filter: { collectionIdsAny: ['c2'] } });
    await answer(requests.length - 1, { items: [asset(7)], total: 1, cursorNext: null });
    expect(grid.pages.records.map((r) => r.id)).toEqual([7]);
  });

  it('loads once for two reload signals within 50 ms, again after', async () => {
    const { stores, requests, answer, advance } = setup();
    stores.activeCollectionId.set('c1');
    await flush();
    await answer(0, { items: range(1, 600).map(asset), total: 600, cursorNext: null });
    stores.assetsReloadSignal.set({ id: 1, target: 'gallery', reason: '', ts: 0 });
    advance(20);
    stores.assetsReloadSignal.set({ id: 2, target: 'gallery', reason: '', ts: 0 });
    await flush();
    expect(requests).toHaveLength(2);
    advance(60);
    stores.assetsReloadSignal.set({ id: 3, target: 'all', reason: '', ts: 0 });
    stores.assetsReloadSignal.set({ id: 4, target: 'tags', reason: '', ts: 0 });
    await flush();
    await answer(1, { items: range(1, 600).map(asset), total: 600, cursorNext: null });
    expect(requests).toHaveLength(3);
  });

  it('syncs the focused project once per new selection that shows assets, on a regained focus, and on watcher news', async () => {
    const calls: string[] = [];
    const external = writable(0);
    let clock = 50_000;
    const { grid, stores, answer } = setup(undefined, {
      sync: {
        switchFocusedProject: async (path) => void calls.push(`switch ${path}`),
        catchUpProject: async (id) => void calls.push(`catch-up ${id}`),
        projects: () => [{ id: 2, path: '/p2/P2.uproject' }],
        reloadProjects: async () => {},
        externalChange: external,
        documentVisible: () => true,
        clock: { now: () => clock },
        times: new Map(),
      },
    });
    const take = () => calls.splice(0);
    stores.activeCollectionId.set('c1');
    await flush();
    await answer(0, { items: [asset(1, 1), asset(2, 2), asset(3, 2)], total: 3, cursorNext: null });
    expect(take()).toEqual(['switch /p2/P2.uproject', 'catch-up 2', 'catch-up 1']);
    // A reload of the same selection (as after an indexing pass) syncs nothing.
    clock += 5000;
    stores.assetsReloadSignal.set({ id: 1, target: 'gallery', reason: 'orlix-data-changed', ts: 0 });
    await flush();
    await answer(1, { items: [asset(1, 1), asset(2, 2), asset(3, 2)], total: 3, cursorNext: null });
    expect(take()).toEqual([]);
    // A new selection whose first page is empty syncs once assets show.
    stores.activeCollectionId.set('c2');
    await flush();
    await answer(2, { items: [], total: 0, cursorNext: null });
    expect(take()).toEqual([]);
    stores.assetsReloadSignal.set({ id: 2, target: 'gallery', reason: '', ts: 0 });
    await flush();
    await answer(3, { items: [asset(4, 2), asset(5, 3)], total: 2, cursorNext: null });
    expect(take()).toEqual(['switch /p2/P2.uproject', 'catch-up 3']);
    clock += 5000;
    grid.onFocus();
    await flush();
    expect(take()).toEqual(['switch /p2/P2.uproject', 'catch-up 2', 'catch-up 3']);
    clock += 5000;
    external.set(1);
    await flush();
    expect(take()).toEqual(['catch-up 2', 'catch-up 3']);
    grid.destroy();
    clock += 5000;
    external.set(2);
    await flush();
    expect(take()).toEqual([]);
  });

  it('takes no reload request made before it existed for one', async () => {
    const reload = { id: 7, target: 'all', reason: '', ts: 0 };
    const { requests, answer } = setup(undefined, { active: 'c1', reload });
    await flush();
    await answer(0, { items: range(1, 600).map(asset), total: 600, cursorNext: null });
    expect(requests).toHaveLength(1);
  });

  it('keeps select-all a description whatever is loaded, and publishes the total', async () => {
    const view = { offset: 0, clientHeight: 800, clientWidth: 1000 };
    const { grid, stores, requests, answer, published } = setup(view);
    stores.activeCollectionId.set('c1');
    await flush();
    await answer(0, { items: range(1, 500).map(asset), total: 1200, cursorNext: 'k500' });
    grid.selector.selectAll();
    expect(published.at(-1)).toMatchObject({ assets: [], virtual: { selectAllMode: true, totalCount: 1200 } });
    expect(grid.selector.current.assets.size).toBe(0);
    grid.selector.click({ type: 'asset', id: 3 }, { shift: false, ctrl: true });
    view.offset = 50 + 130 * 208; // position 520 at the top, past the loaded cards
    grid.onScroll();
    await flush();
    expect(requests[1]).toMatchObject({ cursor: 'k500', limit: 500 });
    await answer(1, { items: range(501, 500).map(asset), total: 1200, cursorNext: 'k1000' });
    expect(isAssetSelected(grid.selector.current, 1000)).toBe(true);
    expect(isAssetSelected(grid.selector.current, 3)).toBe(false);
    expect(grid.selector.current.assets.size).toBe(0);
    expect(published.at(-1)?.virtual).toMatchObject({ selectAllMode: true, totalCount: 1200, deselectedAssetIds: [3] });
  });

  it('selects a Shift range by place: read from the core across the places not loaded, from the loaded cards when none is missing', async () => {
    const held = new Map<string, (ids: number[]) => void>();
    const ids = vi.fn(
      (_r: PageRequest, places?: { from: number; count: number }) =>
        new Promise<number[]>((resolve) => held.set(`${places?.from}+${places?.count}`, resolve)),
    );
    const { grid, stores, answerAll, view, dialogs, published } = setup(
      { offset: 0, clientHeight: 800, clientWidth: 1000 },
      { ids },
    );
    stores.activeCollectionId.set('c1');
    await flush();
    await answerAll(3000);
    const card = (id: number) => ({ type: 'asset' as const, id });
    const shift = { shift: true, ctrl: false };
    grid.selector.click(card(1), { shift: false, ctrl: false });
    grid.selector.click(card(6), shift);
    expect([...grid.selector.current.assets]).toEqual(range(1, 6));
    expect(ids).not.toHaveBeenCalled();

    // The last row, far past the loaded pages.
    grid.selector.click(card(1), { shift: false, ctrl: false });
    const scrollTo = async (offset: number) => {
      view.offset = offset;
      grid.onScroll();
      await flush();
      await answerAll(3000);
    };
    await scrollTo(160_000);
    expect(grid.pages.index.has(3000) && !grid.pages.index.has(1500)).toBe(true);
    grid.selector.click(card(3000), shift);
    expect(ids.mock.calls.at(-1)?.[0]).toMatchObject({ filter: { collectionIdsAny: ['c1'] } });
    expect(ids.mock.calls.at(-1)?.[1]).toEqual({ from: 0, count: 3000 });
    expect(grid.selector.rangePending).toBe(true);
    held.get('0+3000')!(range(1, 3000));
    await flush();
    expect(grid.selector.current.assets.size).toBe(3000);
    expect(grid.selector.current).toMatchObject({ selectAll: false, anchor: 2999 });
    expect(published.at(-1)?.assets).toHaveLength(3000);
    expect(grid.selector.rangePending).toBe(false);

    // From the last card back to the 2,990th: the anchor moved to the clicked card.
    grid.selector.click(card(2990), shift);
    expect([...grid.selector.current.assets]).toEqual(range(2990, 11));

    // A click made while a range is read wins over its late answer.
    grid.selector.click(card(2995), { shift: false, ctrl: false });
    await scrollTo(0);
    grid.selector.click(card(5), shift);
    expect(ids.mock.calls.at(-1)?.[1]).toEqual({ from: 4, count: 2991 });
    grid.selector.click(card(2), { shift: false, ctrl: true });
    expect(grid.selector.rangePending).toBe(false);
    held.get('4+2991')!(range(5, 2991));
    await flush();
    expect([...grid.selector.current.assets]).toEqual([2995, 2]);
    expect(dialogs).toEqual([]);
  });

  it('refuses a Shift range larger than one action may change, and says why when its ids cannot be read', async () => {
    const ids = vi.fn(async (_r: PageRequest, _p?: { from: number; count: number }): Promise<number[]> => {
      throw new Error('Failed to execute page_ids query: disk I/O error');
    });
    const { grid, stores, answerAll, view, dialogs } = setup(
      { offset: 0, clientHeight: 800, clientWidth: 1000 },
      { ids },
    );
    stores.activeCollectionId.set('c1');
    await flush();
    await answerAll(600_000);
    const card = (id: number) => ({ type: 'asset' as const, id });
    const shift = { shift: true, ctrl: false };
    grid.selector.click(card(2), { shift: false, ctrl: false });
    // The row of the 500,002nd asset: a range from the 2nd holds 500,001.
    view.offset = 50 + Math.floor(500_001 / 4) * 208;
    grid.onScroll();
    await flush();
    await answerAll(600_000);
    const before = grid.selector.current;
    grid.selector.click(card(500_002), shift);
    expect(ids).not.toHaveBeenCalled();
    expect(dialogs).toEqual([
      { title: 'Selection Too Large', message: 'One action can change at most 500,000 assets.' },
    ]);
    expect(grid.selector.current).toBe(before);

    grid.selector.click(card(500_001), shift);
    await flush();
    expect(ids.mock.calls[0][1]).toEqual({ from: 1, count: 500_000 });
    expect(dialogs[1]).toEqual({
      title: 'Selection Failed',
      message:
        'The assets between the two cards could not be read: Failed to execute page_ids query: disk I/O error. The selection was not changed.',
    });
    expect(grid.selector.current).toBe(before);
  });

  it('takes clicks, select-all, Escape and the marquee whatever the page is doing', async () => {
    const { grid, stores, answer } = setup();
    stores.activeCollectionId.set('c1');
    await flush();
    await answer(0, { items: range(1, 6).map(asset), total: 6, cursorNext: null });
    const card = (id: number) => ({ type: 'asset' as const, id });
    grid.selector.click(card(1), { shift: false, ctrl: false });
    grid.selector.click(card(2), { shift: false, ctrl: true });
    expect([...grid.selector.current.assets].sort()).toEqual([1, 2]);
    const chosen = grid.selector.current;
    grid.selector.click(card(3), { shift: false, ctrl: false });
    // An action that ends clears the selection it was chosen on, never one made since.
    grid.selector.clearIfStill(chosen);
    expect([...grid.selector.current.assets]).toEqual([3]);
    grid.selector.clearIfStill({ ...grid.selector.current });
    expect(grid.selector.current.assets.size).toBe(0);
    grid.selector.beginMarquee(false);
    grid.selector.coverMarquee([0, 1, 2, 3]);
    grid.selector.endMarquee();
    expect([...grid.selector.current.assets]).toEqual([1, 2, 3, 4]);
    grid.selector.escape();
    expect(grid.selector.current.assets.size).toBe(0);
  });

  it("reads a select-all's ids as it is chosen: its menu count and its action go by them, and the action's start checks the view", async () => {
    let held = range(1, 1200);
    const ids = vi.fn(async (_r: PageRequest) => held);
    const { grid, stores, answer } = setup(undefined, { ids });
    stores.activeCollectionId.set('c1');
    await flush();
    await answer(0, { items: range(1, 500).map(asset), total: 1200, cursorNext: 'k500' });
    grid.selector.selectAll();
    expect(ids).toHaveBeenCalledTimes(1);
    expect(ids.mock.calls[0][0]).toMatchObject({ limit: 500_000, filter: { collectionIdsAny: ['c1'] } });
    grid.selector.click({ type: 'asset', id: 3 }, { shift: false, ctrl: true });
    // Another change takes 100 out of the view after the choice.
    held = range(1, 1100);
    expect(await grid.selector.chosenCount()).toBe(1199);
    const chosen = await grid.selector.resolve();
    expect(ids).toHaveBeenCalledTimes(1);
    expect(chosen?.ids).toHaveLength(1199);
    expect(chosen?.ids).not.toContain(3);
    await expect(chosen?.check?.()).rejects.toMatchObject({ chosen: 1199, now: 1099 });
    await expect(chosen?.check?.()).rejects.toBeInstanceOf(ViewChangedError);
    // A select-all chosen anew reads the view as it is.
    grid.selector.escape();
    grid.selector.selectAll();
    expect(await grid.selector.chosenCount()).toBe(1100);
    const again = await grid.selector.resolve();
    await expect(again?.check?.()).resolves.toBeUndefined();
  });

  it('takes assets out when they leave the shown collection, reloads when some are added', async () => {
    const { grid, stores, requests, answer } = setup();
    stores.activeCollectionId.set('c1');
    await flush();
    await answer(0, { items: range(1, 600).map(asset), total: 600, cursorNext: null });
    dispatch('collectionsChanged', { assetIds: [2, 3], collectionIds: ['c1'], action: 'removed' });
    expect(grid.pages.records).toHaveLength(598);
    expect(grid.pages.total).toBe(598);
    dispatch('collectionsChanged', { assetIds: [2], collectionIds: ['other'], action: 'added' });
    await flush();
    expect(requests).toHaveLength(1);
    dispatch('collectionsChanged', { assetIds: [2], collectionIds: ['c1'], action: 'added' });
    await flush();
    expect(requests).toHaveLength(2);
    grid.destroy();
    dispatch('collectionsChanged', { assetIds: [5], collectionIds: ['c1'], action: 'removed' });
    expect(grid.pages.records.some((r) => r.id === 5)).toBe(true);
  });

  it('merges an optimistic preview change into the loaded record', async () => {
    const { grid, stores, answer } = setup();
    stores.activeCollectionId.set('c1');
    await flush();
    await answer(0, { items: range(1, 600).map(asset), total: 600, cursorNext: null });
    dispatch('asset-optimistic-update', { assetId: 4, changes: { preview_path: '/p/new.png', preview_count: 2 } });
    expect(grid.pages.index.get(4)).toMatchObject({ preview_path: '/p/new.png', preview_count: 2, name: 'A4' });
    expect(grid.pages.records[3].preview_path).toBe('/p/new.png');
    grid.destroy();
  });

  it('checks sources per project: an unreachable project marks and removes nothing', async () => {
    vi.useFakeTimers();
    try {
      const { grid, stores, answer, validate } = setup();
      stores.activeCollectionId.set('c1');
      await flush();
      await answer(0, { items: [asset(1, 1), asset(2, 1), asset(3, 2)], total: 3, cursorNext: null });
      validate.mockImplementation(async (project) => {
        if (project === 2) throw new Error('Project path unreachable');
        return [
          { id: 1, status: 'Removed' },
          { id: 2, status: 'MissingSource' },
        ];
      });
      const error = vi.spyOn(console, 'error').mockImplementation(() => {});
      grid.onVisible([1, 2, 3]);
      await vi.advanceTimersByTimeAsync(300);
      expect(validate).toHaveBeenCalledWith(1, [1, 2]);
      expect(validate).toHaveBeenCalledWith(2, [3]);
      expect(grid.pages.records.map((r) => r.id)).toEqual([2, 3]);
      expect([...grid.pages.missing]).toEqual([2]);
      expect(error).toHaveBeenCalledWith('[AssetGrid] ❌ Validation failed for project ', 2, expect.any(Error));
      error.mockRestore();
      grid.destroy();
    } finally {
      vi.useRealTimers();
    }
  });
});

// Where the grid asks for pages while it scrolls: a million assets in 4 columns of 208 px rows
// under a 800 px viewport; the row of position p starts at 50 + floor(p / 4) * 208.
describe('the gallery grid at rest and on the move', () => {
  const TOTAL = 1_000_000;
  const rowTop = (position: number) => 50 + Math.floor(position / 4) * 208;
  const asked = (r: PageRequest) => ({ limit: r.limit, cursor: r.cursor ?? null, offset: r.offset ?? null });
  type Step = [offset: number, afterMs: number];
  const steps = (from: number, to: number, n: number, everyMs: number): Step[] =>
    Array.from({ length: n }, (_, i) => [from + ((to - from) * (i + 1)) / n, everyMs]);

  async function shown(startAt = 0, layout?: GridSources['layout']) {
    const view = { offset: startAt, clientHeight: 800, clientWidth: 1000 };
    const t = setup(view, { layout });
    t.stores.activeCollectionId.set('system:all');
    await flush();
    await t.answer(0, { items: range(1, 500).map(asset), total: TOTAL, cursorNext: 'k500' });
    // As the virtual grid does: the scrolling state first, then the scroll itself.
    const move = async (trace: Step[]) => {
      t.grid.onScrollingChange(true);
      for (const [offset, afterMs] of trace) {
        t.advance(afterMs);
        view.offset = offset;
        t.grid.onScroll();
        await flush();
      }
    };
    const rest = async () => {
      t.grid.onScrollingChange(false);
      await flush();
    };
    // The request for the load window where the grid stands now.
    const here = () => {
      const w = loadWindow(t.grid.place(TOTAL)!);
      return { limit: w.end - w.start, cursor: null, offset: w.start };
    };
    return { ...t, view, move, rest, here };
  }

  it.each<[string, Step[], boolean]>([
    ['a thumb dragged to the middle, 12 moves 25 ms apart', steps(0, rowTop(500_000), 12, 25), true],
    [
      'an animated End: a slow first frame, then long ones',
      [[rowTop(40), 16], ...steps(rowTop(40), rowTop(TOTAL - 1), 10, 16)],
      true,
    ],
    ["moves seen at one moment (the page's clock held)", steps(0, rowTop(300_000), 6, 0), true],
    ['a jump with no frame after it', [[rowTop(700_000), 16]], true],
  ])('%s asks for nothing while it moves and for the place it rests at', async (_name, trace) => {
    const t = await shown();
    await t.move(trace);
    expect(t.requests).toHaveLength(1);
    await t.rest();
    expect(t.requests.slice(1).map(asked)).toEqual([t.here()]);
    await t.answer(1, { items: range(t.here().offset + 1, t.here().limit).map(asset), total: TOTAL, cursorNext: null });
    const first = Math.floor((t.view.offset - 50) / 208) * 4;
    expect(t.grid.pages.at(first)?.id).toBe(first + 1);
    // The first page is far behind: dropped once the scroll rests elsewhere.
    expect(t.grid.pages.at(0)).toBeUndefined();
  });

  it('reads on by the cursor under a slow wheel, before any rest', async () => {
    const t = await shown(rowTop(420));
    // 40 px a frame: the viewport's lower window reaches past the first 500.
    await t.move(steps(rowTop(420), rowTop(420) + 2400, 60, 16));
    expect(t.requests.slice(1).map(asked)).toEqual([{ limit: 500, cursor: 'k500', offset: null }]);
  });

  it('asks where a fling has slowed to a readable pace, before it rests', async () => {
    const t = await shown();
    const slowFrom = rowTop(200_000);
    await t.move(steps(0, slowFrom, 8, 16));
    expect(t.requests).toHaveLength(1);
    await t.move([[slowFrom + 60, 16]]);
    expect(t.requests.slice(1).map(asked)).toEqual([t.here()]);
    await t.move(steps(slowFrom + 60, slowFrom + 300, 6, 16));
    expect(t.requests).toHaveLength(2);
  });

  it('aborts a page for a place the scroll has left, and asks for the next place without its answer', async () => {
    const t = await shown();
    await t.move([[rowTop(300_000), 16]]);
    await t.rest();
    expect(t.requests).toHaveLength(2);
    // Still in view while the scroll moves on a little fast: kept.
    await t.move([[rowTop(300_000) + 400, 0]]);
    expect(t.signals[1]?.aborted).toBe(false);
    await t.move([[rowTop(600_000), 0]]);
    expect(t.signals[1]?.aborted).toBe(true);
    expect(t.grid.pages.loadingMore).toBe(false);
    await t.rest();
    expect(t.requests.slice(2).map(asked)).toEqual([t.here()]);
    // The old answer, had it come, is no word on any place.
    await t.answer(1, { items: range(299_501, 1000).map(asset), total: TOTAL, cursorNext: null });
    expect(t.grid.pages.at(300_000)).toBeUndefined();
    await t.answer(2, { items: range(t.here().offset + 1, t.here().limit).map(asset), total: TOTAL, cursorNext: null });
    expect(t.grid.pages.at(600_000)?.id).toBe(600_001);
  });

  it.each([
    ["the gallery's", undefined, { gap: 8, padding: 50, columns: 4 }],
    [
      'one without gaps or insets',
      { gap: 0, horizontalPadding: 0, verticalPadding: 0 },
      { gap: 0, padding: 0, columns: 5 },
    ],
    [
      'one of wide gaps and insets',
      { gap: 40, horizontalPadding: 120, verticalPadding: 300 },
      { gap: 40, padding: 300, columns: 3 },
    ],
  ] as const)('plans the load window from the layout it is drawn with: %s', async (_name, layout, drawn) => {
    const t = await shown(0, layout);
    // 1000 px wide: 200 px cards and their gaps fill the width left inside the insets.
    t.view.offset = 40_000_000;
    t.grid.onScroll();
    await flush();
    const w = loadWindow({ offset: t.view.offset, viewport: 800, itemSize: 200, ...drawn, leading: 0, total: TOTAL });
    expect(t.requests.slice(1).map(asked)).toEqual([{ limit: w.end - w.start, cursor: null, offset: w.start }]);
  });

  it('aborts a further page when another selection loads', async () => {
    const t = await shown();
    await t.move([[rowTop(300_000), 16]]);
    await t.rest();
    t.stores.activeCollectionId.set('system:trash');
    await flush();
    expect(t.signals[1]?.aborted).toBe(true);
    expect(t.requests.at(-1)).toMatchObject({ limit: 1000, filter: { collectionIdsAny: ['system:trash'] } });
  });
});
