import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { on } from '../../core/window-events';
import type { CollectionChange, CoreCollectionRecord } from '../../repo/core-repo';
import { ACTIVE_COLLECTION_KEY, CollectionsStore, type CollectionsRepo } from '../collections.svelte';
import { COLLECTIONS_SORT_KEY, sortCollections, storedCollectionSort, type SortableCollection } from './edit-ops';

const c = (id: string, extra: Partial<SortableCollection> = {}): SortableCollection => ({ id, name: id, ...extra });
const ids = (list: readonly { id: string }[]) => list.map((x) => x.id);

describe('sorting user collections', () => {
  const list = [
    c('b10', { name: 'Item 10', order: 2, createdAt: 30, itemCount: 5, color: '#ff0000' }),
    c('b2', { name: 'item 2', order: 0, createdAt: 10, itemCount: 5 }),
    c('a', { name: 'Élan', order: 2, createdAt: 20, itemCount: 9, color: '#00ff00' }),
    c('z', { name: 'zeta', createdAt: undefined, itemCount: undefined, color: '#9ca3af' }),
  ];
  it.each([
    // ties by name; a missing order counts as 0
    ['custom', ['b2', 'z', 'a', 'b10']],
    // missing dates count as 0
    ['newest', ['b10', 'a', 'b2', 'z']],
    ['oldest', ['z', 'b2', 'a', 'b10']],
    // numbers compare as numbers, case and accents are ignored
    ['az', ['a', 'b2', 'b10', 'z']],
    ['za', ['z', 'b10', 'b2', 'a']],
    // equal counts fall back to the name
    ['most', ['a', 'b10', 'b2', 'z']],
    ['few', ['z', 'b10', 'b2', 'a']],
    // a missing colour sorts as the default grey
    ['color', ['a', 'b2', 'z', 'b10']],
    ['color-reverse', ['b10', 'b2', 'z', 'a']],
    ['something else', ['b10', 'b2', 'a', 'z']],
  ])('%s', (sortBy, expected) => {
    expect(ids(sortCollections(list, sortBy))).toEqual(expected);
  });

  it('leaves the list it was given alone', () => {
    const before = ids(list);
    sortCollections(list, 'az');
    expect(ids(list)).toEqual(before);
  });

  it.each([
    [null, { sortBy: 'newest', sortDirection: 'desc' }],
    ['{"sortBy":"az","sortDirection":"asc","categoryIndex":1,"stateIndex":0}', { sortBy: 'az', sortDirection: 'asc' }],
    ['{broken', { sortBy: 'newest', sortDirection: 'desc' }],
    ['{"sortBy":7}', { sortBy: 'newest', sortDirection: 'desc' }],
  ])('the stored choice %s', (text, expected) => {
    expect(storedCollectionSort(text)).toEqual(expected);
  });
});

class MemoryStorage {
  items = new Map<string, string>();
  getItem = (k: string) => this.items.get(k) ?? null;
  setItem = (k: string, v: string) => void this.items.set(k, v);
  removeItem = (k: string) => void this.items.delete(k);
}

// A core in memory whose stamp moves only when the count of collections does, as a rename
// within the same second may leave the real one's.
function standInRepo(records: CoreCollectionRecord[]) {
  const repo = {
    records,
    failure: null as Error | null,
    collectionsDataVersion: vi.fn(async () => `v${repo.records.length}`),
    listCollections: vi.fn(async () => repo.records.map((r) => ({ ...r }))),
    createCollection: vi.fn(async (name: string, parentId: string | null = null) => {
      if (repo.failure) throw repo.failure;
      const r: CoreCollectionRecord = {
        id: `n${repo.records.length}`,
        name,
        ...(parentId ? { parentId } : {}),
        order: 0,
        type: 'user',
        itemCount: 0,
      };
      repo.records.push(r);
      return r;
    }),
    renameCollection: vi.fn(async (id: string, newName: string) => {
      if (repo.failure) throw repo.failure;
      repo.records = repo.records.map((r) => (r.id === id ? { ...r, name: newName } : r));
    }),
    deleteCollection: vi.fn(async (id: string) => {
      if (repo.failure) throw repo.failure;
      repo.records = repo.records.filter((r) => r.id !== id);
    }),
    getDatabaseStats: vi.fn(async () => ({ totalAssets: 3 })),
    stats: vi.fn(async () => ({ assets: 3, tags: 0 })),
    listIndexedProjects: vi.fn(async () => []),
    onCollectionChange: (_l: (c: CollectionChange) => void) => () => {},
    updateCollectionColor: vi.fn(async () => {}),
  };
  return repo satisfies CollectionsRepo;
}

function setup(records: CoreCollectionRecord[] = [], stored: Record<string, string> = {}) {
  const repo = standInRepo(records);
  const storage = new MemoryStorage();
  for (const [k, v] of Object.entries(stored)) storage.setItem(k, v);
  const store = new CollectionsStore({ repo, storage: () => storage, clock: { now: () => 1000 } });
  return { repo, storage, store };
}

const rec = (id: string, extra: Partial<CoreCollectionRecord> = {}): CoreCollectionRecord => ({
  id,
  name: id,
  order: 0,
  type: 'user',
  itemCount: 0,
  ...extra,
});

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('creating, renaming and deleting', () => {
  it('creates with the trimmed name at the top level and shows it in the tree at once', async () => {
    const { repo, store } = setup([rec('a')]);
    await store.loadCollections();
    const created = await store.createCollection('  Alpha  ');
    expect(repo.createCollection).toHaveBeenCalledWith('Alpha', null);
    expect(created).toMatchObject({ name: 'Alpha', itemCount: 0, isActive: false });
    expect(get(store.nodes).map((n) => n.name)).toEqual(['a', 'Alpha']);
    expect(get(store.isLoading)).toBe(false);
  });

  it.each([
    ['create', (s: ReturnType<typeof setup>['store']) => s.createCollection(' \t ')],
    ['rename', (s: ReturnType<typeof setup>['store']) => s.renameCollection('a', '   ')],
  ])('a blank name fails before any call (%s)', async (_what, act) => {
    const { repo, store } = setup([rec('a')]);
    await expect(act(store)).rejects.toThrow('Collection name cannot be empty');
    expect(repo.createCollection).not.toHaveBeenCalled();
    expect(repo.renameCollection).not.toHaveBeenCalled();
  });

  it.each([
    ['rename', (s: ReturnType<typeof setup>['store']) => s.renameCollection('a', 'X')],
    ['delete', (s: ReturnType<typeof setup>['store']) => s.deleteCollection('a')],
  ])('a %s of a collection another window deleted is refused and the tree lists again', async (_what, act) => {
    const { repo, store } = setup([rec('a')]);
    await store.loadCollections();
    const reloads = vi.fn();
    const stop = on('reloadCollections', reloads);
    repo.failure = new Error('Failed to rename collection: Collection not found');
    await expect(act(store)).rejects.toThrow('Collection not found');
    stop();
    expect(reloads).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['create', 'Failed to create collection:', (s: ReturnType<typeof setup>['store']) => s.createCollection('X')],
    ['rename', 'Failed to rename collection:', (s: ReturnType<typeof setup>['store']) => s.renameCollection('a', 'X')],
    ['delete', 'Failed to delete collection:', (s: ReturnType<typeof setup>['store']) => s.deleteCollection('a')],
  ])('a refused %s sets the error, keeps the records and passes the failure on', async (_what, line, act) => {
    const { repo, store } = setup([rec('a')]);
    await store.loadCollections();
    repo.failure = new Error('disk full');
    await expect(act(store)).rejects.toThrow('disk full');
    expect(get(store.error)).toBe('disk full');
    expect(get(store.isLoading)).toBe(false);
    expect(get(store.collections).map((r) => [r.id, r.name])).toEqual([['a', 'a']]);
    expect(console.error).toHaveBeenCalledWith(line, repo.failure);
  });

  it('a rename shows at once and the next load lists even when the stamp did not move', async () => {
    const { repo, store } = setup([rec('a'), rec('b')]);
    await store.loadCollections();
    await store.renameCollection('a', ' Renamed ');
    expect(repo.renameCollection).toHaveBeenCalledWith('a', 'Renamed');
    expect(get(store.nodes).find((n) => n.id === 'a')?.name).toBe('Renamed');
    await store.loadCollections();
    expect(repo.listCollections).toHaveBeenCalledTimes(2);
  });

  it('deleting the active collection clears the selection and its stored key; the records wait for the load', async () => {
    const { store, storage } = setup([rec('a'), rec('b')]);
    await store.loadCollections();
    store.applyCollectionSelection({ nodeId: 'a' });
    expect(storage.getItem(ACTIVE_COLLECTION_KEY)).toBe('a');
    await store.deleteCollection('a');
    expect(get(store.activeCollectionId)).toBeNull();
    expect(get(store.selectedCollectionIds)).toEqual([]);
    expect(storage.getItem(ACTIVE_COLLECTION_KEY)).toBeNull();
    expect(ids(get(store.collections))).toEqual(['a', 'b']);
    await store.loadCollections();
    expect(ids(get(store.collections))).toEqual(['b']);
  });

  it('deleting another collection keeps the active one', async () => {
    const { store } = setup([rec('a'), rec('b')]);
    await store.loadCollections();
    store.applyCollectionSelection({ nodeId: 'a' });
    await store.deleteCollection('b');
    expect(get(store.activeCollectionId)).toBe('a');
    expect(get(store.selectedCollectionIds)).toEqual(['a']);
  });
});

describe('the sorted user collections', () => {
  it('start from the stored sidebar choice and follow a new one', async () => {
    const { store } = setup(
      [
        rec('b', { name: 'beta', createdAt: 2 }),
        rec('a', { name: 'Alpha', createdAt: 1 }),
        rec('system:trash', { isSystem: true }),
      ],
      { [COLLECTIONS_SORT_KEY]: '{"sortBy":"az","sortDirection":"asc"}' },
    );
    await store.loadCollections();
    expect(ids(get(store.sortedUserCollections))).toEqual(['a', 'b']);
    store.setCollectionSort({ sortBy: 'newest', sortDirection: 'desc' });
    expect(ids(get(store.sortedUserCollections))).toEqual(['b', 'a']);
  });
});
