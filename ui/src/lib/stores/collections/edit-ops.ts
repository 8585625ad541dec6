// The order the user collections are listed in (the sidebar's sort choice, as stored), and
// what creating, renaming and deleting collections needs of the repository.
import type { CoreCollectionRecord } from '../../repo/core-repo';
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
