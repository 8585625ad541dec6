// The collections the core treats apart, named as the core declares them: All and Unsorted
// are views without rows, Favorites and Trash real rows with fixed ids. The repository's
// statistics have an id of their own that names no collection.
import { REPOSITORY_STATS_ID, SYSTEM_COLLECTION_IDS } from '../core/facts';

// Plain texts, as the ids of user collections are: a set or list of ids takes them beside those.
export const ALL_ID: string = SYSTEM_COLLECTION_IDS.all;
export const FAVORITES_ID: string = SYSTEM_COLLECTION_IDS.favorites;
export const UNSORTED_ID: string = SYSTEM_COLLECTION_IDS.unsorted;
export const TRASH_ID: string = SYSTEM_COLLECTION_IDS.trash;
export const ROOT_ID: string = REPOSITORY_STATS_ID;

export const SYSTEM_IDS = [ALL_ID, FAVORITES_ID, UNSORTED_ID, TRASH_ID] as const;

export function isSystemId(id: string | null | undefined): boolean {
  return (SYSTEM_IDS as readonly string[]).includes(id ?? '');
}
