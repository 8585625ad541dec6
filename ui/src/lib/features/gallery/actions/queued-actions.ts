// The gallery's changes routed through the page's one action queue by name.
import type { MembershipStep } from '../../../core/ipc';
import type { AssetRepo } from './asset-actions';
import { actionQueue, type ActionQueue } from '../../../stores/action-queue.svelte';
import type { ViewCheck } from '../selection-resolve';

// The page's repository as the gallery reaches it: a change of several membership steps is one
// call of the core that knows no action names; `changeId` names the change in the core's
// progress reports.
export interface CoreAssetRepo {
  moveToTrash(ids: readonly number[], changeId?: string): Promise<void>;
  restoreFromTrash(ids: readonly number[], changeId?: string): Promise<void>;
  deleteAssetsFromTrash(ids: readonly number[]): Promise<number>;
  toggleFavorites(ids: readonly number[], on: boolean, changeId?: string): Promise<void>;
  addToCollection(collectionId: string, ids: readonly number[], changeId?: string): Promise<void>;
  removeFromCollection(collectionId: string, ids: readonly number[], changeId?: string): Promise<void>;
  changeAssetMemberships(ids: readonly number[], steps: MembershipStep[], changeId?: string): Promise<void>;
  aiTagByFilter: AssetRepo['aiTagByFilter'];
}

// The repository as the gallery's menus, buttons and drops use it: each change one queued
// action named as its menu entry is, whose view check (a select-all's) runs when the action
// starts, after the actions before it; the view's AI tagging only asks the core to queue work
// of its own and goes straight on. Every method is called on `repo` itself, never copied off
// it, since the page's repository keeps its methods on its class, where a spread of it would
// not reach.
export function queued(repo: CoreAssetRepo, queue: ActionQueue = actionQueue): AssetRepo {
  const run = <T>(
    name: string,
    ids: readonly number[],
    check: ViewCheck | undefined,
    work: (changeId: string) => Promise<T>,
  ) => queue.run(name, ids.length, (changeId) => (check ? check().then(() => work(changeId)) : work(changeId)));
  return {
    moveToTrash: (ids, check) => run('Move to Trash', ids, check, (c) => repo.moveToTrash(ids, c)),
    restoreFromTrash: (ids, check) => run('Restore from Trash', ids, check, (c) => repo.restoreFromTrash(ids, c)),
    deleteAssetsFromTrash: (ids, check) => run('Delete Permanently', ids, check, () => repo.deleteAssetsFromTrash(ids)),
    toggleFavorites: (ids, on) =>
      run(on ? 'Add to Favorites' : 'Remove from Favorites', ids, undefined, (c) => repo.toggleFavorites(ids, on, c)),
    addToCollection: (collectionId, ids, check) =>
      run('Add to Collection', ids, check, (c) => repo.addToCollection(collectionId, ids, c)),
    removeFromCollection: (collectionId, ids) =>
      run('Remove from Collection', ids, undefined, (c) => repo.removeFromCollection(collectionId, ids, c)),
    changeMemberships: (name, ids, steps, check) =>
      run(name, ids, check, (c) => repo.changeAssetMemberships(ids, steps, c)),
    aiTagByFilter: (request) => repo.aiTagByFilter(request),
  };
}
