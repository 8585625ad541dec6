// A collection change the core refused because the collection has no row any more (another
// window deleted it): the tree is stale, so it lists again.
import { dispatch } from '../../core/window-events';

export const COLLECTION_NOT_FOUND = 'Collection not found';

export function isCollectionGone(e: unknown): boolean {
  const text = e instanceof Error ? e.message : String(e);
  return text.includes(COLLECTION_NOT_FOUND);
}

// Asks for a reload of the tree when `e` says the collection is gone.
export function reloadWhenGone(e: unknown, reload: () => void = () => dispatch('reloadCollections')): void {
  if (isCollectionGone(e)) reload();
}
