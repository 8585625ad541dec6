import { describe, expect, it } from 'vitest';
import { ActionQueue, waitingText, type ProgressListen } from '../../stores/action-queue.svelte';
import { progressLine, progressPercent } from './action-progress';

// A queue whose progress events the test sends.
function queue() {
  let send: ((p: { command: string; done: number; total: number }) => void) | null = null;
  const listen: ProgressListen = (_event, cb) => {
    send = cb;
    return () => (send = null);
  };
  return { q: new ActionQueue(listen), progress: (done: number, total: number) => send?.({ command: 'x', done, total }) };
}

// A piece of work the test ends.
function gate<T>() {
  let open!: (v: T) => void;
  let fail!: (e: Error) => void;
  const promise = new Promise<T>((res, rej) => {
    open = res;
    fail = rej;
  });
  return { work: () => promise, open, fail };
}

describe('the action queue', () => {
  it('runs a second action only after the first, and says what it waits for', async () => {
    const { q } = queue();
    const first = gate<string>();
    const second = gate<string>();
    const started: string[] = [];
    const a = q.run('Move to Trash', 100000, () => (started.push('trash'), first.work()));
    const b = q.run('Add to Collection', 3, () => (started.push('add'), second.work()));
    expect(started).toEqual(['trash']);
    expect(q.busy).toBe(true);
    expect(q.waitingNames).toEqual(['Add to Collection']);
    expect(waitingText(q.running!.name)).toBe('Waiting for Move to Trash…');

    first.open('moved');
    await expect(a).resolves.toBe('moved');
    expect(started).toEqual(['trash', 'add']);
    expect(q.running?.name).toBe('Add to Collection');
    expect(q.waitingNames).toEqual([]);
    second.open('added');
    await expect(b).resolves.toBe('added');
    expect(q.busy).toBe(false);
  });

  it('a failed action ends alone: the next one still runs', async () => {
    const { q } = queue();
    const first = gate<void>();
    const a = q.run('Move to Trash', 5, first.work);
    const b = q.run('Restore from Trash', 5, async () => 'restored');
    first.fail(new Error('database is locked'));
    await expect(a).rejects.toThrow('database is locked');
    await expect(b).resolves.toBe('restored');
    expect(q.busy).toBe(false);
  });

  it('shows a card for a long action and follows the core\'s count, never backwards', async () => {
    const { q, progress } = queue();
    const long = gate<void>();
    const running = q.run('Move to Trash', 100000, long.work);
    expect(q.showsCard).toBe(true);
    expect(progressLine(q.running!)).toBe('0 / 100,000 assets');
    progress(25000, 100000);
    progress(20000, 100000);
    expect(progressPercent(q.running!)).toBe(25);
    expect(progressLine(q.running!)).toBe('25,000 / 100,000 assets');
    long.open();
    await running;
    const short = gate<void>();
    const small = q.run('Add to Collection', 12, short.work);
    expect(q.showsCard).toBe(false);
    short.open();
    await small;
  });
});
