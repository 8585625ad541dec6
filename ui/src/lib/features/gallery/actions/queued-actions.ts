// The gallery's changes routed through the page's one action queue by name.
import type { AssetRepo } from './asset-actions';
import { actionQueue, type ActionQueue } from '../../../stores/action-queue.svelte';

// The changes of the gallery's menus and buttons, each one queued action named as its menu
// entry is.
export type AssetChanges = Omit<AssetRepo, 'aiTagByFilter'>;

export function queued<R extends AssetChanges>(repo: R, queue: ActionQueue = actionQueue): R {
  return {
    ...repo,
    moveToTrash: (ids) => queue.run('Move to Trash', ids.length, () => repo.moveToTrash(ids)),
    restoreFromTrash: (ids) => queue.run('Restore from Trash', ids.length, () => repo.restoreFromTrash(ids)),
    deleteAssetsFromTrash: (ids) => queue.run('Delete Permanently', ids.length, () => repo.deleteAssetsFromTrash(ids)),
    toggleFavorites: (ids, on) =>
      queue.run(on ? 'Add to Favorites' : 'Remove from Favorites', ids.length, () => repo.toggleFavorites(ids, on)),
    addToCollection: (collectionId, ids) =>
      queue.run('Add to Collection', ids.length, () => repo.addToCollection(collectionId, ids)),
    removeFromCollection: (collectionId, ids) =>
      queue.run('Remove from Collection', ids.length, () => repo.removeFromCollection(collectionId, ids)),
  };
}
