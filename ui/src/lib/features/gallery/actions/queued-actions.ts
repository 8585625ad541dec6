// The gallery's changes routed through the page's one action queue by name.
import type { MembershipStep } from '../../../core/ipc';
import type { AssetRepo } from './asset-actions';
import { actionQueue, type ActionQueue } from '../../../stores/action-queue.svelte';

// The page's repository as the gallery reaches it: a change of several membership steps is one
// call of the core that knows no action names.
export type CoreAssetRepo = Omit<AssetRepo, 'changeMemberships'> & {
  changeAssetMemberships(ids: readonly number[], steps: MembershipStep[]): Promise<void>;
};

// The repository as the gallery's menus, buttons and drops use it: each change one queued
// action named as its menu entry is; the view's AI tagging only asks the core to queue work of
// its own and goes straight on. Every method is called on `repo` itself, never copied off it,
// since the page's repository keeps its methods on its class, where a spread of it would not
// reach.
export function queued(repo: CoreAssetRepo, queue: ActionQueue = actionQueue): AssetRepo {
  return {
    moveToTrash: (ids) => queue.run('Move to Trash', ids.length, () => repo.moveToTrash(ids)),
    restoreFromTrash: (ids) => queue.run('Restore from Trash', ids.length, () => repo.restoreFromTrash(ids)),
    deleteAssetsFromTrash: (ids) => queue.run('Delete Permanently', ids.length, () => repo.deleteAssetsFromTrash(ids)),
    toggleFavorites: (ids, on) =>
      queue.run(on ? 'Add to Favorites' : 'Remove from Favorites', ids.length, () => repo.toggleFavorites(ids, on)),
    addToCollection: (collectionId, ids) =>
      queue.run('Add to Collection', ids.length, () => repo.addToCollection(collectionId, ids)),
    removeFromCollection: (collectionId, ids) =>
      queue.run('Remove from Collection', ids.length, () => repo.removeFromCollection(collectionId, ids)),
    changeMemberships: (name, ids, steps) => queue.run(name, ids.length, () => repo.changeAssetMemberships(ids, steps)),
    aiTagByFilter: (request) => repo.aiTagByFilter(request),
  };
}
