// The four system entries above the user collections, with their counts: All counts the
// library, the others take the count of the record with their id.
import { ALL_ID, FAVORITES_ID, TRASH_ID, UNSORTED_ID } from '../../repo/collection-ids';

export interface SystemEntry {
  id: string;
  name: string;
  icon: string;
  description: string;
  itemCount: number;
  isActive: boolean;
  // The library has not answered yet: the count is unknown, not 0.
  loading: boolean;
}

const ENTRIES = [
  { id: ALL_ID, name: 'All', icon: 'grid', description: 'All assets' },
  { id: FAVORITES_ID, name: 'Favorites', icon: 'star', description: 'Favorited assets' },
  { id: UNSORTED_ID, name: 'Unsorted', icon: 'folder-question', description: 'Assets not in collections' },
  { id: TRASH_ID, name: 'Trash', icon: 'trash', description: 'Deleted assets' },
] as const;

export function systemEntries(
  totalAssets: number,
  records: readonly { id: string; itemCount?: number }[],
  activeId: string | null,
  loading = false,
): SystemEntry[] {
  const counts = new Map(records.map((r) => [r.id, r.itemCount ?? 0]));
  return ENTRIES.map((e) => ({
    ...e,
    itemCount: e.id === ALL_ID ? totalAssets : (counts.get(e.id) ?? 0),
    isActive: e.id === activeId,
    loading,
  }));
}
