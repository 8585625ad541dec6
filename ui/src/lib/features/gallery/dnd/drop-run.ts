// Runs a drop's plan: the change of its assets as one change of the core (all of its steps or
// none), then the folder moves one after the other; the first refusal stops the rest and is
// passed on (the grid then reloads to show what the core holds).
import type { MembershipStep } from '../../../core/ipc';
import { repo } from '../../../repo/core-repo';
import { collectionsStore } from '../../../stores/collections.svelte';
import { queued } from '../actions/queued-actions';
import type { ViewCheck } from '../selection-resolve';
import type { DropPlan, TargetZone } from './drop-rules';

export interface DropRunner {
  changeMemberships: (name: string, assetIds: number[], steps: MembershipStep[], check?: ViewCheck) => Promise<void>;
  moveNode: (folderId: string, targetId: string, zone: TargetZone) => Promise<unknown>;
  updateCollectionHierarchy: (folderId: string, parentId: string, orderIndex: number) => Promise<void>;
}

export const pageRunner: DropRunner = {
  changeMemberships: (name, ids, steps, check) => queued(repo).changeMemberships(name, ids, steps, check),
  moveNode: (folderId, targetId, zone) => collectionsStore.moveNode(folderId, targetId, zone, repo),
  updateCollectionHierarchy: (folderId, parentId, order) => repo.updateCollectionHierarchy(folderId, parentId, order),
};

// `check`, a select-all's, runs as the assets' change starts and refuses the whole drop.
export async function runDropPlan(
  plan: Pick<DropPlan, 'commands' | 'change'>,
  run: DropRunner = pageRunner,
  check?: ViewCheck,
): Promise<void> {
  const change = plan.change;
  if (change) await run.changeMemberships(change.name, change.assetIds, change.steps, check);
  for (const c of plan.commands) {
    if (c.op === 'moveNode') await run.moveNode(c.folderId, c.targetId, c.zone);
    else if (c.op === 'updateCollectionHierarchy')
      await run.updateCollectionHierarchy(c.folderId, c.parentId, c.orderIndex);
  }
}
