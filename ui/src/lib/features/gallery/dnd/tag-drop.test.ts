import { afterEach, describe, expect, it, vi } from 'vitest';
import { pageClock } from '../../../core/clock';
import { ActionQueue, waitingText } from '../../../stores/action-queue.svelte';
import { addTagsWithRetry, dropTagsQueued, type TagDropSources } from './tag-drop';

afterEach(() => vi.useRealTimers());

// A core that answers the given outcomes in turn (an error text, or null for success), and
// the times at which the tries arrived.
function core(outcomes: (string | null)[]) {
  const at: number[] = [];
  const sources: TagDropSources = {
    add: async () => {
      at.push(Date.now());
      const o = outcomes.shift();
      if (o) throw new Error(o);
    },
    clock: pageClock,
  };
  return { at, sources };
}

describe('the tag drop retry', () => {
  it('waits 100 ms then 200 ms while the database is locked, then succeeds', async () => {
    vi.useFakeTimers({ now: 0 });
    const c = core(['database is locked', 'Database Is LOCKED', null]);
    const done = addTagsWithRetry([1, 2], [7], c.sources);
    await vi.advanceTimersByTimeAsync(99);
    expect(c.at).toEqual([0]);
    await vi.advanceTimersByTimeAsync(1);
    expect(c.at).toEqual([0, 100]);
    await vi.advanceTimersByTimeAsync(200);
    await done;
    expect(c.at).toEqual([0, 100, 300]);
  });

  it('gives up after the third locked answer', async () => {
    vi.useFakeTimers({ now: 0 });
    const c = core(['locked', 'locked', 'locked (3)', null]);
    const done = addTagsWithRetry([1], [7], c.sources);
    const failed = expect(done).rejects.toThrow('locked (3)');
    await vi.advanceTimersByTimeAsync(1000);
    await failed;
    expect(c.at).toEqual([0, 100, 300]);
  });

  it('ends at once on any other error', async () => {
    vi.useFakeTimers({ now: 0 });
    const c = core(['Tag 9 not found', null]);
    await expect(addTagsWithRetry([1], [9], c.sources)).rejects.toThrow('Tag 9 not found');
    expect(c.at).toEqual([0]);
  });
});

describe("the tag drop in the page's action queue", () => {
  it('waits for the running action and says so; its tries hold the queue until they end', async () => {
    vi.useFakeTimers({ now: 0 });
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const queue = new ActionQueue(() => () => {});
    const c = core(['database is locked', null]);
    let open!: () => void;
    const trashing = queue.run('Move to Trash', 100000, () => new Promise<void>((r) => (open = r)));
    const dropped = dropTagsQueued([1, 2], [7], c.sources, queue);
    expect(queue.waitingNames).toEqual(['Add Tags']);
    expect(waitingText(queue.running!.name)).toBe('Waits for Move to Trash');
    await vi.advanceTimersByTimeAsync(1000);
    expect(c.at).toEqual([]);

    open();
    await trashing;
    expect(queue.running?.name).toBe('Add Tags');
    // An action started during the drop's wait between tries waits for the drop.
    const after = queue.run('Restore from Trash', 2, async () => 'restored');
    expect(queue.waitingNames).toEqual(['Restore from Trash']);
    await vi.advanceTimersByTimeAsync(100);
    await dropped;
    expect(c.at).toEqual([1000, 1100]);
    await expect(after).resolves.toBe('restored');
    expect(queue.busy).toBe(false);
  });
});
