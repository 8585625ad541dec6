import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dispatch } from '../core/window-events';
import type { CollectionChange, CoreCollectionRecord, IndexedProject } from '../repo/core-repo';
import { CollectionsStore, type CollectionsRepo } from './collections.svelte';
import { collectionPalette, normalizeColor } from './collections/palette';

class MemoryStorage {
  items = new Map<string, string>();
  getItem = (k: string) => this.items.get(k) ?? null;
  setItem = (k: string, v: string) => void this.items.set(k, v);
  removeItem = (k: string) => void this.items.delete(k);
}

const rec = (id: string, itemCount: number, extra: Partial<CoreCollectionRecord> = {}): CoreCollectionRecord => ({
  id,
  name: id,
  order: 0,
  type: 'user',
  itemCount,
  ...extra,
});

const project = (id: string, name: string, assetCount = 5): IndexedProject => ({
  id,
  name,
  path: `/p/${id}`,
  assetCount,
  createdAt: 0,
  updatedAt: 0,
});

// A core in memory: its stamp moves with creations, as the real one's does.
function standInRepo(records: CoreCollectionRecord[] = [], projects: IndexedProject[] = []) {
  let version = 1;
  const listeners = new Set<(c: CollectionChange) => void>();
  const repo = {
    records,
    projects,
    totalAssets: 1234 as unknown,
    createFailure: null as Error | null,
    collectionsDataVersion: vi.fn(async () => `v${version}`),
    listCollections: vi.fn(async () => repo.records.map((r) => ({ ...r }))),
    createCollection: vi.fn(async (name: string, parentId: string | null = null, id?: string) => {
      if (repo.createFailure) throw repo.createFailure;
      const r = rec(id ?? `c${repo.records.length}`, 0, { name, ...(parentId ? { parentId } : {}) });
      repo.records.push(r);
      version++;
      return r;
    }),
    renameCollection: vi.fn(async () => {}),
    deleteCollection: vi.fn(async () => {}),
    getDatabaseStats: vi.fn(async () => ({ totalAssets: repo.totalAssets })),
    stats: vi.fn(async () => ({ assets: repo.totalAssets as number, tags: 0 })),
    listIndexedProjects: vi.fn(async () => repo.projects),
    updateCollectionColor: vi.fn(async () => {}),
    onCollectionChange: (l: (c: CollectionChange) => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    announce: (c: CollectionChange) => listeners.forEach((l) => l(c)),
    bump: () => version++,
  };
  return repo satisfies CollectionsRepo;
}

function setup(records?: CoreCollectionRecord[], projects?: IndexedProject[]) {
  const repo = standInRepo(records, projects);
  const storage = new MemoryStorage();
  const store = new CollectionsStore({ repo, storage: () => storage, clock: { now: () => 1000 } });
  return { repo, storage, store };
}

let logs: Record<'log' | 'info' | 'warn' | 'error', ReturnType<typeof vi.spyOn>>;
beforeEach(() => {
  logs = {
    log: vi.spyOn(console, 'log').mockImplementation(() => {}),
    info: vi.spyOn(console, 'info').mockImplementation(() => {}),
    warn: vi.spyOn(console, 'warn').mockImplementation(() => {}),
    error: vi.spyOn(console, 'error').mockImplementation(() => {}),
  };
});
afterEach(() => vi.restoreAllMocks());

describe('loading the collections', () => {
  it('lists once for two loads with an unchanged stamp, and again after a change of the core', async () => {
    const { repo, store } = setup([rec('a', 1)]);
    await store.loadCollections();
    await store.loadCollections();
    expect(repo.listCollections).toHaveBeenCalledTimes(1);
    repo.bump();
    await store.loadCollections();
    expect(repo.listCollections).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['an asset moved between collections', (s: ReturnType<typeof setup>) => s.repo.announce('membership')],
    ['a move in the tree', (s: ReturnType<typeof setup>) => s.repo.announce('hierarchy')],
    ['a new cover', (s: ReturnType<typeof setup>) => s.store.updateCollectionCover('a', '/covers/a.png')],
  ])('lists again after %s although the stamp stayed', async (_what, act) => {
    const s = setup([rec('a', 1)]);
    await s.store.loadCollections();
    act(s);
    await s.store.loadCollections();
    expect(s.repo.listCollections).toHaveBeenCalledTimes(2);
  });

  it('raises the change counter for membership changes only', async () => {
    const { repo, store } = setup();
    repo.announce('membership');
    repo.announce('hierarchy');
    repo.announce('membership');
    expect(get(store.collectionChangeCounter)).toBe(2);
  });

  it('counts each collection with its subtree (2 + 3 + 4 is 9) and takes the library total', async () => {
    const { store } = setup([
      rec('system:favorites', 7, { isSystem: true, type: 'system' }),
      rec('p', 2),
      rec('a', 3, { parentId: 'p' }),
      rec('b', 4, { parentId: 'p', coverPath: '/c.png' }),
    ]);
    await store.loadCollections();
    const byId = Object.fromEntries(get(store.collections).map((c) => [c.id, c]));
    expect(byId.p).toMatchObject({ itemCount: 9, coverPath: null, isActive: false });
    expect(byId.b.coverPath).toBe('/c.png');
    expect(get(store.totalAssetsCount)).toBe(1234);
    expect(get(store.systemCollections).map((e) => [e.name, e.itemCount])).toEqual([
      ['All', 1234],
      ['Favorites', 7],
      ['Unsorted', 0],
      ['Trash', 0],
    ]);
    expect(get(store.nodes).map((n) => [n.id, n.parentId, n.itemCount])).toEqual([
      ['p', null, 9],
      ['a', 'p', 3],
      ['b', 'p', 4],
    ]);
  });

  it.each([
    ['a text total', '12', 0],
    ['no total', undefined, 0],
  ])('keeps the count and warns for %s', async (_what, total, shown) => {
    const { repo, store } = setup();
    repo.totalAssets = total;
    await store.loadCollections();
    expect(get(store.totalAssetsCount)).toBe(shown);
    expect(logs.warn).toHaveBeenCalledWith('[Collections] ⚠️ DB stats invalid or missing totalAssets');
  });

  it('lists with a library count of 0 when the statistics fail', async () => {
    const { repo, store } = setup([rec('a', 1)]);
    repo.getDatabaseStats.mockRejectedValueOnce(new Error('busy'));
    await store.loadCollections();
    expect(get(store.collections)).toHaveLength(1);
    expect(logs.error).toHaveBeenCalledWith('[Collections] Failed to load DB stats:', expect.any(Error));
  });

  it('keeps the old records and shows the error when listing fails', async () => {
    const { repo, store } = setup([rec('a', 1)]);
    await store.loadCollections();
    repo.bump();
    repo.listCollections.mockRejectedValueOnce(new Error('Failed to list collections: disk I/O error'));
    await store.loadCollections();
    expect(get(store.error)).toBe('Failed to list collections: disk I/O error');
    expect(get(store.isLoading)).toBe(false);
    expect(get(store.collections).map((c) => c.id)).toEqual(['a']);
  });

  it('never shows an older answer over a newer one', async () => {
    const { repo, store } = setup([rec('old', 1)]);
    let release!: () => void;
    repo.listCollections.mockImplementationOnce(async () => {
      await new Promise<void>((r) => (release = r));
      return [rec('old', 1)];
    });
    const slow = store.loadCollections();
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    repo.records = [rec('new', 1)];
    repo.bump();
    await store.loadCollections();
    release();
    await slow;
    expect(get(store.collections).map((c) => c.id)).toEqual(['new']);
  });
});

describe('project root collections', () => {
  it('keeps existing ones and creates missing ones with blanks for "_" and "-"', async () => {
    const { repo, store } = setup(
      [rec('project-1', 3, { name: 'Core_Made' })],
      [project('1', 'Core_Made'), project('2', 'My_Game-X', 42)],
    );
    await store.loadCollections();
    await store.syncProjectCollections();
    expect(repo.createCollection).toHaveBeenCalledTimes(1);
    expect(repo.createCollection).toHaveBeenCalledWith('My Game X', null, 'project-2');
    expect(get(store.collections).find((c) => c.id === 'project-2')).toMatchObject({
      name: 'My Game X',
      itemCount: 42,
    });
    expect(logs.log).toHaveBeenCalledWith('[Collections] ✅ Створено проектну колекцію в БД: project-2 (My Game X)');
  });

  it('takes a refusal for an existing id in silently with a local record', async () => {
    const { repo, store } = setup([rec('a', 0), rec('b', 0)], [project('9', 'Old-One', 4)]);
    await store.loadCollections();
    repo.createFailure = new Error('Failed to create collection: UNIQUE constraint failed: collections.id');
    await store.syncProjectCollections();
    expect(get(store.collections).find((c) => c.id === 'project-9')).toEqual({
      id: 'project-9',
      name: 'Old One',
      order: 3,
      parentId: null,
      type: 'user',
      isSystem: false,
      itemCount: 4,
      isActive: false,
      createdAt: 1000,
      updatedAt: 1000,
    });
    expect(logs.info).toHaveBeenCalledWith('[Collections] ℹ️ Колекція project-9 вже існує в БД, додаємо до store');
    expect(logs.warn).not.toHaveBeenCalled();
    expect(logs.error).not.toHaveBeenCalled();
  });

  it('adds nothing for another refusal and logs a failed project list', async () => {
    const { repo, store } = setup([], [project('3', 'P')]);
    repo.createFailure = new Error('database is locked');
    await store.syncProjectCollections();
    expect(get(store.collections)).toEqual([]);
    expect(logs.warn).toHaveBeenCalledWith(
      '[Collections] ⚠️ Не вдалося створити колекцію project-3:',
      repo.createFailure,
    );
    repo.listIndexedProjects.mockRejectedValueOnce(new Error('gone'));
    await store.syncProjectCollections();
    expect(logs.error).toHaveBeenCalledWith('[Collections] Не вдалося синхронізувати проекти:', expect.any(Error));
  });
});

describe('start-up and window events', () => {
  it('loads once per page, forgetting the active collection, and hears its events until teardown', async () => {
    const { repo, storage, store } = setup([rec('a', 1)], [project('1', 'P')]);
    storage.setItem('ov_active_collection', 'a');
    const first = store.initializeCollections();
    expect(store.initializeCollections()).toBe(first);
    await first;
    expect(get(store.activeCollectionId)).toBeNull();
    expect(storage.getItem('ov_active_collection')).toBeNull();
    expect(repo.createCollection).toHaveBeenCalledTimes(1);

    repo.totalAssets = 99;
    repo.records = repo.records.filter((r) => r.id !== 'project-1');
    repo.bump();
    dispatch('reloadCollections');
    await vi.waitFor(() => expect(repo.createCollection).toHaveBeenCalledTimes(2));
    await vi.waitFor(() => expect(get(store.totalAssetsCount)).toBe(99));

    store.initializeFromCollections([{ id: 'a', name: 'a', parentId: 'project-1', order: 4, itemCount: 7 }]);
    dispatch('collectionsHierarchyChanged');
    // The subtree count the tree worked out for the move comes along, so that the tree is not
    // drawn again from the count before it.
    expect(get(store.collections).find((c) => c.id === 'a')).toMatchObject({
      parentId: 'project-1',
      order: 4,
      itemCount: 7,
    });

    store.teardownCollections();
    repo.stats.mockClear();
    dispatch('reloadCollections');
    await Promise.resolve();
    expect(repo.stats).not.toHaveBeenCalled();
  });

  // The first list held back while the user chooses: the choice stands; with none the view
  // goes back to none as before.
  it.each([
    ['All clicked', (s: CollectionsStore) => s.setActiveCollection('system:all'), 'system:all'],
    [
      'a tree entry clicked',
      (s: CollectionsStore) => s.applyCollectionSelection({ nodeId: 'system:favorites', isSystem: true }),
      'system:favorites',
    ],
    ['a clear', (s: CollectionsStore) => s.clearSelectedCollections({ resetActive: true }), null],
    ['an unknown id, ignored', (s: CollectionsStore) => s.setActiveCollection('later'), null],
    ['nothing chosen', () => {}, null],
  ])('the first load with %s meanwhile', async (_name, choose, active) => {
    const { repo, store } = setup([rec('a', 1)]);
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const list = repo.listCollections.getMockImplementation()!;
    repo.listCollections.mockImplementationOnce(async () => {
      await held;
      return list();
    });
    store.restoreNavigation({ previousActiveId: 'a', previousSelectedIds: [] });
    const first = store.initializeCollections();
    await vi.waitFor(() => expect(repo.listCollections).toHaveBeenCalled());
    choose(store);
    release();
    await first;
    expect(get(store.activeCollectionId)).toBe(active);
    expect(get(store.selectedCollectionIds)).toEqual([]);
    expect(get(store.collections).filter((c) => c.isActive)).toEqual([]);
  });
});

describe('reloads after an action', () => {
  it('ask for the stamp alone while it stands, and for the list with its count once, with no second count, when it moved', async () => {
    // Every project has its collection already: the first load leaves the stamp standing.
    const { repo, store } = setup([rec('a', 1), rec('project-1', 2)], [project('1', 'P')]);
    await store.initializeCollections();
    expect(repo.createCollection).not.toHaveBeenCalled();
    const calls = [
      repo.collectionsDataVersion,
      repo.listCollections,
      repo.getDatabaseStats,
      repo.stats,
      repo.listIndexedProjects,
    ];
    const counted = () => calls.map((f) => f.mock.calls.length);
    calls.forEach((f) => f.mockClear());
    dispatch('reloadCollections');
    await vi.waitFor(() => expect(repo.collectionsDataVersion).toHaveBeenCalledTimes(1));
    await new Promise((r) => setTimeout(r, 0));
    expect(counted()).toEqual([1, 0, 0, 0, 0]);

    repo.totalAssets = 41;
    repo.bump();
    dispatch('reloadCollections');
    await vi.waitFor(() => expect(repo.listIndexedProjects).toHaveBeenCalledTimes(1));
    expect(counted()).toEqual([2, 1, 1, 0, 1]);
    expect(get(store.totalAssetsCount)).toBe(41);
    store.teardownCollections();
  });
});

describe('active collection and selection', () => {
  async function loaded() {
    const s = setup([rec('a', 1), rec('b', 1), rec('c', 1), rec('a1', 1, { parentId: 'a' })]);
    await s.store.loadCollections();
    return s;
  }

  it('writes a user collection to storage, marks it, and lists its children', async () => {
    const { storage, store } = await loaded();
    store.applyCollectionSelection({ nodeId: 'a' });
    expect(get(store.activeCollectionId)).toBe('a');
    expect(storage.getItem('ov_active_collection')).toBe('a');
    expect(
      get(store.collections)
        .filter((c) => c.isActive)
        .map((c) => c.id),
    ).toEqual(['a']);
    expect(get(store.childCollections).map((c) => c.id)).toEqual(['a1']);
  });

  it('clears the selection for a system entry and marks it active', async () => {
    const { storage, store } = await loaded();
    store.applyCollectionSelection({ nodeId: 'a' });
    store.applyCollectionSelection({ nodeId: 'b', modifiers: { ctrlKey: true } });
    store.applyCollectionSelection({ nodeId: 'system:trash', isSystem: true });
    expect(get(store.selectedCollectionIds)).toEqual([]);
    expect(get(store.navigationHistoryStore)).toBeNull();
    expect(get(store.activeCollectionId)).toBe('system:trash');
    expect(
      get(store.systemCollections)
        .filter((e) => e.isActive)
        .map((e) => e.name),
    ).toEqual(['Trash']);
    expect(storage.getItem('ov_active_collection')).toBeNull();
  });

  it('empties the selection with Ctrl on the only selected one and keeps the active collection', async () => {
    const { storage, store } = await loaded();
    store.applyCollectionSelection({ nodeId: 'b' });
    store.applyCollectionSelection({ nodeId: 'b', modifiers: { ctrlKey: true } });
    expect(get(store.selectedCollectionIds)).toEqual([]);
    expect(get(store.activeCollectionId)).toBe('b');
    expect(storage.getItem('ov_active_collection')).toBeNull();
  });

  it('selects a Shift range from the anchor over the visible order', async () => {
    const { store } = await loaded();
    store.applyCollectionSelection({ nodeId: 'a' });
    store.applyCollectionSelection({ nodeId: 'c', modifiers: { shiftKey: true }, visibleOrder: ['a', 'a1', 'b', 'c'] });
    expect(get(store.selectedCollectionIds)).toEqual(['a', 'a1', 'b', 'c']);
    expect(get(store.activeCollectionId)).toBe('c');
    expect(get(store.navigationHistoryStore)).toEqual({ previousActiveId: 'a', previousSelectedIds: ['a'] });
  });

  it.each([
    ['', 'invalid id'],
    ['nope', 'unknown id'],
  ])('ignores %j (%s)', async (id, why) => {
    const { store } = await loaded();
    store.setActiveCollection(id);
    expect(get(store.activeCollectionId)).toBeNull();
    expect(logs.warn).toHaveBeenCalledWith(`[Collections] ⚠️ setActiveCollection: ${why}`, id);
  });

  // A double-click on a row chooses its branch; Move Back goes to the view before it.
  it('remembers the view before a branch and Move Back restores it', async () => {
    const { store } = await loaded();
    store.applyCollectionSelection({ nodeId: 'b' });
    store.rememberNavigation();
    store.selectBranch('a');
    expect([get(store.activeCollectionId), get(store.selectedCollectionIds)]).toEqual(['a', ['a', 'a1']]);
    expect(get(store.navigationHistoryStore)).toEqual({ previousActiveId: 'b', previousSelectedIds: ['b'] });
    store.rememberNavigation();
    store.selectBranch('c');
    expect(get(store.navigationHistoryStore)).toEqual({ previousActiveId: 'a', previousSelectedIds: ['a', 'a1'] });
    store.restoreNavigation(get(store.navigationHistoryStore)!);
    expect([
      get(store.activeCollectionId),
      get(store.selectedCollectionIds),
      get(store.navigationHistoryStore),
    ]).toEqual(['a', ['a', 'a1'], null]);
  });
});

describe('tree expansion', () => {
  it('reads the stored ids, drops those of gone collections, and expands ancestors', async () => {
    const repo = standInRepo([rec('a', 0), rec('b', 0, { parentId: 'a' }), rec('c', 0, { parentId: 'b' })]);
    const storage = new MemoryStorage();
    storage.setItem('ov_tree_expanded', JSON.stringify(['a', 'gone']));
    const store = new CollectionsStore({ repo, storage: () => storage });
    await store.loadCollections();
    expect([...get(store.expanded)]).toEqual(['a']);
    expect(get(store.flatVisible).map((n) => `${n.id}${n.level}`)).toEqual(['a0', 'b1']);
    store.expandAncestors('c');
    expect(JSON.parse(storage.getItem('ov_tree_expanded')!)).toEqual(['a', 'b']);
    expect(get(store.flatVisible).map((n) => `${n.id}${n.level}`)).toEqual(['a0', 'b1', 'c2']);
  });

  it('counts an unreadable stored value as nothing expanded', () => {
    const storage = new MemoryStorage();
    storage.setItem('ov_tree_expanded', '{not json');
    const store = new CollectionsStore({ repo: standInRepo(), storage: () => storage });
    expect(get(store.expanded).size).toBe(0);
    expect(logs.warn).toHaveBeenCalledWith('[CollectionsTree] Failed to load expanded state:', expect.any(SyntaxError));
  });
});

describe('collection colours', () => {
  it.each([
    ['#A1B2C3', '#a1b2c3'],
    [' abc ', '#aabbcc'],
    ['#abcd', null],
    ['red', null],
    [null, null],
  ])('%j → %j', (input, out) => {
    expect(normalizeColor(input)).toBe(out);
  });

  it('puts the default first, then distinct user colours, at most 18', () => {
    const records = [
      { id: 'system:favorites', color: '#ff0000', isSystem: true },
      { id: 'a', color: '#FFF' },
      { id: 'b', color: '#ffffff' },
      { id: 'c', color: 'blue' },
      ...Array.from({ length: 30 }, (_, i) => ({ id: `x${i}`, color: `#0000${(i + 16).toString(16)}` })),
    ];
    const palette = collectionPalette(records);
    expect(palette.slice(0, 3)).toEqual(['#9ca3af', '#ffffff', '#000010']);
    expect(palette).toHaveLength(18);
  });
});
