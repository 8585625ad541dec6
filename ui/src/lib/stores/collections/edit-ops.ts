// Creating, renaming and deleting collections, and the order the user collections are listed
// in (the sidebar's sort choice).
import { derived, get, writable, type Readable, type Writable } from 'svelte/store';
import type { CoreCollectionRecord } from '../../repo/core-repo';
import { reloadWhenGone } from './collection-gone';
import { DEFAULT_COLLECTION_COLOR } from './palette';

export interface SortableCollection {
  id: string;
  name: string;
  order?: number;
  color?: string | null;
  itemCount?: number;
  createdAt?: number;
  isSystem?: boolean;
  isActive?: boolean;
}

export interface CollectionSortState {
  sortBy: string;
  sortDirection: 'asc' | 'desc';
}

export const COLLECTIONS_SORT_KEY = 'ov_collections_sort';
const DEFAULT_SORT: CollectionSortState = { sortBy: 'newest', sortDirection: 'desc' };

// The sort choice the sidebar stored; the default "newest" when none or unreadable.
export function storedCollectionSort(text: string | null | undefined): CollectionSortState {
  if (!text) return { ...DEFAULT_SORT };
  try {
    const saved = JSON.parse(text) as { sortBy?: unknown; sortDirection?: unknown } | null;
    return {
      sortBy: typeof saved?.sortBy === 'string' ? saved.sortBy : DEFAULT_SORT.sortBy,
      sortDirection: saved?.sortDirection === 'asc' ? 'asc' : 'desc',
    };
  } catch {
    return { ...DEFAULT_SORT };
  }
}

const byLocale = (a: string, b: string) => a.localeCompare(b);
const byName = <T extends SortableCollection>(a: T, b: T) => byLocale(a.name, b.name);
const natural = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

// The user collections in the order `sortBy` names; the direction lives in the name
// ("az"/"za", "most"/"few" …), so `sortDirection` plays no part. Unknown names keep the order.
export function sortCollections<T extends SortableCollection>(list: readonly T[], sortBy: string): T[] {
  const out = [...list];
  const colour = (c: T) => c.color || DEFAULT_COLLECTION_COLOR;
  const count = (c: T) => c.itemCount ?? 0;
  const created = (c: T) => c.createdAt ?? 0;
  switch (sortBy) {
    case 'custom':
      return out.sort((a, b) => (a.order ?? 0) - (b.order ?? 0) || byName(a, b));
    case 'newest':
      return out.sort((a, b) => created(b) - created(a));
    case 'oldest':
      return out.sort((a, b) => created(a) - created(b));
    case 'az':
      return out.sort((a, b) => natural.compare(a.name, b.name));
    case 'za':
      return out.sort((a, b) => natural.compare(b.name, a.name));
    case 'most':
      return out.sort((a, b) => count(b) - count(a) || byName(a, b));
    case 'few':
      return out.sort((a, b) => count(a) - count(b) || byName(a, b));
    case 'color':
      return out.sort((a, b) => byLocale(colour(a), colour(b)) || byName(a, b));
    case 'color-reverse':
      return out.sort((a, b) => byLocale(colour(b), colour(a)) || byName(a, b));
    default:
      return out;
  }
}

// What the operations need of the repository.
export interface EditRepo {
  createCollection(name: string, parentId?: string | null, id?: string): Promise<CoreCollectionRecord>;
  renameCollection(id: string, newName: string): Promise<void>;
  deleteCollection(id: string): Promise<void>;
}

type Storage = Pick<globalThis.Storage, 'getItem' | 'removeItem'>;

export interface EditOpsContext<R extends SortableCollection> {
  repo: EditRepo;
  collections: Readable<readonly R[]>;
  userCollections: Readable<readonly R[]>;
  // Shows new records: palette and tree nodes follow.
  setCollections: (records: readonly R[]) => void;
  isLoading: Writable<boolean>;
  error: Writable<string | null>;
  activeCollectionId: Writable<string | null>;
  clearSelectedCollections: (options?: { resetActive?: boolean }) => void;
  // The next load must list: names and deletions are not sure to move the core's stamp.
  forgetStamp: () => void;
  storage: () => Storage | undefined;
  activeKey: string;
}

const message = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : fallback);

export function createEditOps<R extends SortableCollection>(ctx: EditOpsContext<R>) {
  const { repo, isLoading, error } = ctx;
  const collectionSortState = writable<CollectionSortState>(storedCollectionSort(readSort()));
  const sortedUserCollections: Readable<R[]> = derived([ctx.userCollections, collectionSortState], ([users, sort]) =>
    sortCollections(users, sort.sortBy),
  );

  function readSort(): string | null {
    try {
      return ctx.storage()?.getItem(COLLECTIONS_SORT_KEY) ?? null;
    } catch {
      return null;
    }
  }

  function checkedName(name: string): string {
    const trimmed = String(name ?? '').trim();
    if (!trimmed) throw new Error('Collection name cannot be empty');
    return trimmed;
  }

  async function run<T>(what: string, call: () => Promise<T>): Promise<T> {
    isLoading.set(true);
    try {
      const answer = await call();
      ctx.forgetStamp();
      return answer;
    } catch (e) {
      console.error(`Failed to ${what} collection:`, e);
      error.set(message(e, `Failed to ${what} collection`));
      ctx.forgetStamp();
      reloadWhenGone(e);
      throw e;
    } finally {
      isLoading.set(false);
    }
  }

  async function createCollection(name: string, parentId: string | null = null): Promise<R> {
    const trimmed = checkedName(name);
    return run('create', async () => {
      const created = await repo.createCollection(trimmed, parentId);
      const record = { ...created, itemCount: created.itemCount ?? 0, isActive: false } as unknown as R;
      ctx.setCollections([...get(ctx.collections), record]);
      return record;
    });
  }

  async function renameCollection(id: string, newName: string): Promise<void> {
    const trimmed = checkedName(newName);
    await run('rename', async () => {
      await repo.renameCollection(id, trimmed);
      ctx.setCollections(get(ctx.collections).map((c) => (c.id === id ? { ...c, name: trimmed } : c)));
    });
  }

  // The records stay until the caller's next load; an active collection that goes takes the
  // selection with it.
  async function deleteCollection(id: string): Promise<void> {
    await run('delete', async () => {
      await repo.deleteCollection(id);
      if (get(ctx.activeCollectionId) !== id) return;
      try {
        ctx.storage()?.removeItem(ctx.activeKey);
      } catch (e) {
        console.warn('[Collections] Failed to clear active collection from storage:', e);
      }
      ctx.clearSelectedCollections({ resetActive: true });
    });
  }

  return { collectionSortState, sortedUserCollections, createCollection, renameCollection, deleteCollection };
}
