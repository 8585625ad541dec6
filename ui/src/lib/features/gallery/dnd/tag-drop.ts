// Tags dropped onto assets: `add_tags_to_assets` tried up to three times while the database
// answers that it is locked, waiting 100 ms times the try number in between. This is the only
// retry of the gallery; any other error ends at once. The drop is one action of the page's
// queue: it waits for the change before it, and its tries run inside it.
import { invoke } from '../../../core/ipc';
import { actionQueue, type ActionQueue } from '../../../stores/action-queue.svelte';

export const TAG_DROP_TRIES = 3;
export const TAG_DROP_WAIT_MS = 100;
// The drop's name on the action card and in "Waiting for …".
export const TAG_DROP_ACTION = 'Add Tags';

const isLocked = (e: unknown): boolean => /locked/i.test(e instanceof Error ? e.message : String(e));

export interface TagDropSources {
  add: (assetIds: number[], tagIds: number[]) => Promise<unknown>;
  wait: (ms: number) => Promise<void>;
}

const pageSources: TagDropSources = {
  add: (assetIds, tagIds) => invoke('add_tags_to_assets', { assetIds, tagIds }),
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

// Resolves when the tags were added; rejects with the last error otherwise.
export async function addTagsWithRetry(assetIds: number[], tagIds: number[], s: TagDropSources = pageSources): Promise<void> {
  for (let attempt = 1; ; attempt++) {
    try {
      await s.add(assetIds, tagIds);
      return;
    } catch (e) {
      if (attempt >= TAG_DROP_TRIES || !isLocked(e)) throw e;
      await s.wait(TAG_DROP_WAIT_MS * attempt);
    }
  }
}

// The drop through the page's queue; settles as `addTagsWithRetry` does.
export function dropTagsQueued(
  assetIds: number[],
  tagIds: number[],
  s: TagDropSources = pageSources,
  queue: Pick<ActionQueue, 'run'> = actionQueue,
): Promise<void> {
  return queue.run(TAG_DROP_ACTION, assetIds.length, () => addTagsWithRetry(assetIds, tagIds, s));
}
