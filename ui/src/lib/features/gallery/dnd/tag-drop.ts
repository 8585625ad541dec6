// Tags dropped onto assets: `add_tags_to_assets` tried up to three times while the database
// answers that it is locked, waiting 100 ms times the try number in between. This is the only
// retry of the gallery; any other error ends at once. The drop is one action of the page's
// queue: it waits for the change before it, and its tries run inside it.
import { pageClock, sleep, type Clock } from '../../../core/clock';
import { invoke } from '../../../core/ipc';
import { actionQueue, type ActionQueue } from '../../../stores/action-queue.svelte';
import type { ViewCheck } from '../selection-resolve';

export const TAG_DROP_TRIES = 3;
export const TAG_DROP_WAIT_MS = 100;
// The drop's name on the action card and in "Waits for …".
export const TAG_DROP_ACTION = 'Add Tags';

const isLocked = (e: unknown): boolean => /locked/i.test(e instanceof Error ? e.message : String(e));

export interface TagDropSources {
  // `changeId` names the change in the core's progress reports.
  add: (assetIds: number[], tagIds: number[], changeId?: string) => Promise<unknown>;
  clock: Pick<Clock, 'setTimeout'>;
}

const pageSources: TagDropSources = {
  add: (assetIds, tagIds, changeId) =>
    invoke('add_tags_to_assets', { assetIds, tagIds, ...(changeId ? { changeId } : {}) }),
  clock: pageClock,
};

// Resolves when the tags were added; rejects with the last error otherwise.
export async function addTagsWithRetry(
  assetIds: number[],
  tagIds: number[],
  s: TagDropSources = pageSources,
  changeId?: string,
): Promise<void> {
  for (let attempt = 1; ; attempt++) {
    try {
      await s.add(assetIds, tagIds, changeId);
      return;
    } catch (e) {
      if (attempt >= TAG_DROP_TRIES || !isLocked(e)) throw e;
      await sleep(s.clock, TAG_DROP_WAIT_MS * attempt);
    }
  }
}

// The drop through the page's queue; settles as `addTagsWithRetry` does. `check`, a
// select-all's, runs as the drop's turn comes and refuses it by throwing.
export function dropTagsQueued(
  assetIds: number[],
  tagIds: number[],
  s: TagDropSources = pageSources,
  queue: Pick<ActionQueue, 'run'> = actionQueue,
  check?: ViewCheck,
): Promise<void> {
  const add = (changeId: string) => addTagsWithRetry(assetIds, tagIds, s, changeId);
  return queue.run(TAG_DROP_ACTION, assetIds.length, (changeId) =>
    check ? check().then(() => add(changeId)) : add(changeId),
  );
}
