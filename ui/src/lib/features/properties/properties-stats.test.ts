import { get, writable } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AggregatedProperties, CollectionStats, PageFilter } from '../../repo/core-repo';
import type { ReloadRequest } from '../../stores/signals';
import {
  PropertiesPanel,
  STATS_DELAY_MS,
  type PanelRepo,
  type PanelSelection,
  type TagDoor,
} from './properties-panel.svelte';

// A promise the test settles itself.
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

// A clock that moves only when the test says so.
function manualClock() {
  let now = 0;
  let next = 1;
  const timers = new Map<number, { at: number; run: () => void }>();
  return {
    setTimeout: (run: () => void, ms: number) => (timers.set(next, { at: now + ms, run }), next++),
    clearTimeout: (h: unknown) => void timers.delete(h as number),
    advance(ms: number) {
      now += ms;
      for (const [h, t] of [...timers].sort((a, b) => a[1].at - b[1].at))
        if (t.at <= now) {
          timers.delete(h);
          t.run();
        }
    },
  };
}

const stats = (name: string, assetCount: number, totalPolyCount: number): CollectionStats =>
  ({
    name,
    assetCount,
    totalSize: assetCount * 10,
    types: ['Texture', 'StaticMesh', 'Texture'],
    commonTags: [],
    commonCollections: [],
    nestedCollectionsCount: 0,
    tagsCount: 0,
    relatedCollectionsCount: 0,
    nestedAssetsCount: 0,
    totalPolyCount,
    nestedSize: 0,
  }) as CollectionStats;

const aggregate = (totalSize: number, totalPolyCount: number, types: string[]): AggregatedProperties => ({
  totalSize,
  types,
  commonTags: ['shared'],
  mixedTagsCount: 0,
  commonCollections: [],
  mixedCollectionsCount: 0,
  totalPolyCount,
});

// A panel over a selection the test sets, whose statistics and aggregates each wait for the
// test to answer them: `asked` holds every call in order with its answer's handles.
function panelUnderTest(start: Partial<PanelSelection> = {}) {
  const statsCalls: { ids: string[]; filter?: PageFilter; answer: ReturnType<typeof deferred<CollectionStats>> }[] = [];
  const aggCalls: { ids: readonly number[]; answer: ReturnType<typeof deferred<AggregatedProperties>> }[] = [];
  const repo = {
    getCollectionStats: vi.fn((ids: string[], filter?: PageFilter) => {
      const answer = deferred<CollectionStats>();
      statsCalls.push({ ids, filter, answer });
      return answer.promise;
    }),
    getAggregatedProperties: vi.fn((ids: readonly number[]) => {
      const answer = deferred<AggregatedProperties>();
      aggCalls.push({ ids, answer });
      return answer.promise;
    }),
    calculateSelectionSize: vi.fn(async () => 0),
    getAssetDetails: vi.fn(async () => ({})),
    listCollections: vi.fn(async () => []),
  } as unknown as PanelRepo;
  const selection = writable<PanelSelection>({
    workspace: 'ue-lib',
    assetIds: [],
    folderIds: [],
    projectIds: [],
    virtual: { selectAllMode: false, totalCount: null, deselectedAssetIds: [] },
    effectiveCount: 0,
    primary: null,
    filter: {},
    search: '',
    sidebarIds: [],
    activeId: null,
    ...start,
  });
  const reloadSignal = writable<ReloadRequest | null>(null);
  const clock = manualClock();
  const panel = new PropertiesPanel({
    selection,
    reloadSignal,
    repo,
    door: {} as TagDoor,
    reloadCollections: async () => {},
    clock,
  });
  const stop = panel.start();
  // The panel acts on a selection once the microtask that gathers the stores has run.
  const set = async (change: Partial<PanelSelection>) => {
    selection.update((s) => ({ ...s, ...change }));
    await Promise.resolve();
  };
  const flush = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return { panel, statsCalls, aggCalls, set, clock, reloadSignal, stop, flush };
}

const selectAll = (count: number) => ({
  virtual: { selectAllMode: true, totalCount: count, deselectedAssetIds: [] },
  effectiveCount: count,
});

afterEach(() => vi.restoreAllMocks());

describe("the Properties panel's statistics belong to the request they answer", () => {
  it('a filter change while an answer is in flight: no figures of the old filter, and its late answer is dropped', async () => {
    const t = panelUnderTest({ ...selectAll(1000000), activeId: 'system:all' });
    await t.flush();
    expect(t.statsCalls).toHaveLength(1);
    expect(get(t.panel.stats)).toEqual({ record: null, loading: true });
    t.statsCalls[0].answer.resolve(stats('All Assets', 1000000, 94061277625));
    await t.flush();
    expect(get(t.panel.stats).record?.totalPolyCount).toBe(94061277625);
    expect(get(t.panel.stats).record?.types).toEqual(['StaticMesh', 'Texture']);

    // A filter narrows the select-all: the unfiltered totals go at once, before any answer.
    await t.set({ ...selectAll(494327), filter: { types: ['StaticMesh'] } });
    expect(t.statsCalls).toHaveLength(2);
    expect(t.statsCalls[1].filter).toEqual({ types: ['StaticMesh'] });
    expect(get(t.panel.stats)).toEqual({ record: null, loading: true });

    // A third filter while the second is in flight; the second answers last and is dropped.
    await t.set({ ...selectAll(12), filter: { types: ['Texture'] } });
    t.statsCalls[2].answer.resolve(stats('All Assets', 12, 0));
    await t.flush();
    t.statsCalls[1].answer.resolve(stats('All Assets', 494327, 46967890945));
    await t.flush();
    expect(get(t.panel.stats)).toMatchObject({ record: { assetCount: 12, totalPolyCount: 0 }, loading: false });

    // Back to the second filter: asked again, and only its new answer is shown.
    await t.set({ ...selectAll(494327), filter: { types: ['StaticMesh'] } });
    expect(get(t.panel.stats).record).toBeNull();
    t.statsCalls[3].answer.resolve(stats('All Assets', 494327, 46967890945));
    await t.flush();
    expect(get(t.panel.stats).record?.totalPolyCount).toBe(46967890945);
    t.stop();
  });

  it("a selection after a restart: All's figures are not shown under Trash, nor an answer asked before a reload", async () => {
    // The page comes back with no active collection yet, so the whole library is asked for.
    const t = panelUnderTest();
    await t.flush();
    expect(get(t.panel.stats).loading).toBe(true);
    t.clock.advance(STATS_DELAY_MS);
    expect(t.statsCalls.map((c) => c.ids)).toEqual([['system:root']]);
    t.statsCalls[0].answer.resolve(stats('Repository Stats', 1000000, 5));
    await t.flush();
    expect(get(t.panel.stats).record?.name).toBe('Repository Stats');

    // The restored Trash arrives: nothing of All stays on view while its statistics wait.
    await t.set({ activeId: 'system:trash' });
    expect(get(t.panel.stats)).toEqual({ record: null, loading: true });
    t.clock.advance(STATS_DELAY_MS - 1);
    expect(t.statsCalls).toHaveLength(1);
    t.clock.advance(1);
    expect(t.statsCalls[1].ids).toEqual(['system:trash']);

    // A reload asks for Trash again while the first request is out: the first answer, read
    // before the change, counts for nothing though its key is the same.
    t.reloadSignal.set({ id: 1, target: 'all', reason: 'trash', ts: 0 });
    expect(get(t.panel.stats)).toEqual({ record: null, loading: true });
    t.clock.advance(STATS_DELAY_MS);
    expect(t.statsCalls.map((c) => c.ids)).toEqual([['system:root'], ['system:trash'], ['system:trash']]);
    t.statsCalls[1].answer.resolve(stats('Trash', 40, 1));
    await t.flush();
    expect(get(t.panel.stats)).toEqual({ record: null, loading: true });
    t.statsCalls[2].answer.resolve(stats('Trash', 41, 2));
    await t.flush();
    expect(get(t.panel.stats).record).toMatchObject({ name: 'Trash', assetCount: 41 });
    t.stop();
  });

  it('changes within the delay ask once, for the last scope, and show nothing meanwhile', async () => {
    const t = panelUnderTest();
    await t.flush();
    t.clock.advance(STATS_DELAY_MS);
    t.statsCalls[0].answer.resolve(stats('Repository Stats', 10, 1));
    await t.flush();
    await t.set({ activeId: 'c1' });
    t.clock.advance(100);
    await t.set({ activeId: 'c2' });
    t.clock.advance(100);
    expect(t.statsCalls).toHaveLength(1);
    expect(get(t.panel.stats)).toEqual({ record: null, loading: true });
    t.clock.advance(50);
    expect(t.statsCalls.map((c) => c.ids)).toEqual([['system:root'], ['c2']]);
    t.stop();
  });

  it("an error answer shows no figures; an older request's error leaves the newer answer alone", async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const t = panelUnderTest({ ...selectAll(100), activeId: 'c1' });
    await t.flush();
    t.statsCalls[0].answer.resolve(stats('Crates', 100, 7));
    await t.flush();
    await t.set({ ...selectAll(60), filter: { search: 'rock' }, search: 'rock' });
    t.statsCalls[1].answer.reject(new Error('database is locked'));
    await t.flush();
    expect(get(t.panel.stats)).toEqual({ record: null, loading: false });
    expect(err).toHaveBeenCalledWith('[PropertiesPanel] Failed to fetch collection stats:', expect.any(Error));

    await t.set({ ...selectAll(30), filter: { search: 'rock wall' }, search: 'rock wall' });
    await t.set({ ...selectAll(20), filter: { search: 'rock wall 2' }, search: 'rock wall 2' });
    t.statsCalls[3].answer.resolve(stats('Repository Stats', 20, 3));
    await t.flush();
    t.statsCalls[2].answer.reject(new Error('interrupted'));
    await t.flush();
    expect(get(t.panel.stats)).toMatchObject({ record: { name: 'Search: "rock wall 2"', assetCount: 20 } });
    t.stop();
  });
});

describe("the Properties panel's multi figures belong to their selection", () => {
  it('a new selection shows no totals or types of the one before, keeps the shared chips, and drops the old answer', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const t = panelUnderTest({ assetIds: [1, 2], effectiveCount: 2, primary: 1 });
    await t.flush();
    t.aggCalls[0].answer.resolve(aggregate(500, 9000, ['StaticMesh']));
    await t.flush();
    expect(get(t.panel.multi)).toMatchObject({ count: 2, totalSize: 500, totalPolyCount: 9000, loading: false });

    await t.set({ assetIds: [1, 2, 3], effectiveCount: 3 });
    expect(get(t.panel.multi)).toMatchObject({
      count: 3,
      totalSize: null,
      smartSize: null,
      totalPolyCount: 0,
      types: [],
      commonTags: ['shared'],
      loading: true,
    });
    await t.set({ assetIds: [4, 5], effectiveCount: 2 });
    t.aggCalls[2].answer.resolve(aggregate(70, 1, ['Texture']));
    await t.flush();
    t.aggCalls[1].answer.resolve(aggregate(800, 12000, ['StaticMesh']));
    await t.flush();
    expect(get(t.panel.multi)).toMatchObject({ count: 2, totalSize: 70, totalPolyCount: 1, types: ['Texture'] });
    t.stop();
  });
});
