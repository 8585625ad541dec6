// Runs a drop's commands one after the other; the first refusal stops the rest and is passed
// on (the grid then reloads to show what the core holds).
import { invoke } from '../../../core/ipc';
import { repo } from '../../../repo/core-repo';
import { moveNode } from '../../../stores/collections';
import type { DropCommand, TargetZone } from './drop-rules';

export interface DropRunner {
  restoreFromTrash: (ids: number[]) => Promise<void>;
  moveToTrash: (ids: number[]) => Promise<void>;
  toggleFavorites: (ids: number[], on: boolean) => Promise<void>;
  removeFromAllUserCollections: (ids: number[]) => Promise<unknown>;
  addToCollection: (collectionId: string, ids: number[]) => Promise<void>;
  removeFromCollection: (collectionId: string, ids: number[]) => Promise<void>;
  moveNode: (folderId: string, targetId: string, zone: TargetZone) => Promise<unknown>;
  updateCollectionHierarchy: (folderId: string, parentId: string, orderIndex: number) => Promise<void>;
}

export const pageRunner: DropRunner = {
  restoreFromTrash: (ids) => repo.restoreFromTrash(ids),
  moveToTrash: (ids) => repo.moveToTrash(ids),
  toggleFavorites: (ids, on) => repo.toggleFavorites(ids, on),
  removeFromAllUserCollections: (assetIds) => invoke('remove_assets_from_all_user_collections', { assetIds }),
  addToCollection: (id, ids) => repo.addToCollection(id, ids),
  removeFromCollection: (id, ids) => repo.removeFromCollection(id, ids),
  moveNode: (folderId, targetId, zone) => moveNode(folderId, targetId, zone, repo),
  updateCollectionHierarchy: (folderId, parentId, order) => repo.updateCollectionHierarchy(folderId, parentId, order),
};

export async function runDropCommands(commands: readonly DropCommand[], run: DropRunner = pageRunner): Promise<void> {
  for (const c of commands) {
    switch (c.op) {
      case 'restoreFromTrash':
        await run.restoreFromTrash(c.assetIds);
        break;
      case 'moveToTrash':
        await run.moveToTrash(c.assetIds);
        break;
      case 'toggleFavorites':
        await run.toggleFavorites(c.assetIds, c.on);
        break;
      case 'removeFromAllUserCollections':
        await run.removeFromAllUserCollections(c.assetIds);
        break;
      case 'addToCollection':
        await run.addToCollection(c.collectionId, c.assetIds);
        break;
      case 'removeFromCollection':
        await run.removeFromCollection(c.collectionId, c.assetIds);
        break;
      case 'moveNode':
        await run.moveNode(c.folderId, c.targetId, c.zone);
        break;
      case 'updateCollectionHierarchy':
        await run.updateCollectionHierarchy(c.folderId, c.parentId, c.orderIndex);
        break;
    }
  }
}
