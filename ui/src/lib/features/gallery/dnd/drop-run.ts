// Runs a drop: the membership commands of its assets as one change of the core (all of them
// or none), then the folder moves one after the other; the first refusal stops the rest and is
// passed on (the grid then reloads to show what the core holds).
import type { MembershipStep } from '../../../core/ipc';
import { repo } from '../../../repo/core-repo';
import { moveNode } from '../../../stores/collections';
import { queued } from '../actions/queued-actions';
import type { ViewCheck } from '../selection-resolve';
import { FAVORITES, TRASH, type DropCommand, type TargetZone } from './drop-rules';

export interface DropRunner {
  changeMemberships: (name: string, assetIds: number[], steps: MembershipStep[], check?: ViewCheck) => Promise<void>;
  moveNode: (folderId: string, targetId: string, zone: TargetZone) => Promise<unknown>;
  updateCollectionHierarchy: (folderId: string, parentId: string, orderIndex: number) => Promise<void>;
}

export const pageRunner: DropRunner = {
  changeMemberships: (name, ids, steps, check) => queued(repo).changeMemberships(name, ids, steps, check),
  moveNode: (folderId, targetId, zone) => moveNode(folderId, targetId, zone, repo),
  updateCollectionHierarchy: (folderId, parentId, order) => repo.updateCollectionHierarchy(folderId, parentId, order),
};

// The asset commands of a drop as the steps of one change, in order; they all name one list.
export function membershipSteps(commands: readonly DropCommand[]): { assetIds: number[]; steps: MembershipStep[] } | null {
  const steps: MembershipStep[] = [];
  let assetIds: number[] | null = null;
  for (const c of commands) {
    let step: MembershipStep;
    switch (c.op) {
      case 'restoreFromTrash':
        step = { op: 'remove', collectionId: TRASH };
        break;
      case 'moveToTrash':
        step = { op: 'add', collectionId: TRASH };
        break;
      case 'toggleFavorites':
        step = { op: 'add', collectionId: FAVORITES };
        break;
      case 'removeFromAllUserCollections':
        step = { op: 'removeFromAllUserCollections' };
        break;
      case 'addToCollection':
        step = { op: 'add', collectionId: c.collectionId };
        break;
      case 'removeFromCollection':
        step = { op: 'remove', collectionId: c.collectionId };
        break;
      default:
        continue;
    }
    assetIds ??= c.assetIds;
    steps.push(step);
  }
  return assetIds && steps.length ? { assetIds, steps } : null;
}

// The name the action card and a waiting action show for a drop's change.
export function dropActionName(steps: readonly MembershipStep[]): string {
  const adds = steps.filter((s) => s.op === 'add').map((s) => s.collectionId);
  const removes = steps.filter((s) => s.op !== 'add');
  if (adds.includes(TRASH)) return 'Move to Trash';
  if (removes.some((s) => s.collectionId === TRASH)) return 'Restore from Trash';
  if (adds.length && adds.every((id) => id === FAVORITES)) return 'Add to Favorites';
  if (!adds.length) return 'Remove from Collections';
  return removes.length ? 'Move to Collection' : 'Add to Collection';
}

// `check`, a select-all's, runs as the assets' change starts and refuses the whole drop.
export async function runDropCommands(commands: readonly DropCommand[], run: DropRunner = pageRunner, check?: ViewCheck): Promise<void> {
  const change = membershipSteps(commands);
  if (change) await run.changeMemberships(dropActionName(change.steps), change.assetIds, change.steps, check);
  for (const c of commands) {
    if (c.op === 'moveNode') await run.moveNode(c.folderId, c.targetId, c.zone);
    else if (c.op === 'updateCollectionHierarchy') await run.updateCollectionHierarchy(c.folderId, c.parentId, c.orderIndex);
  }
}
