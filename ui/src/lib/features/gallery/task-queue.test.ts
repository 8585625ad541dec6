import { describe, expect, it, vi } from 'vitest';
import { AsyncTaskQueue, RepeatFilter } from './task-queue';

// A worker whose runs finish when the test says so.
function gatedWorker() {
  const runs: Array<{ arg: string; signal: AbortSignal; finish: () => void }> = [];
  const worker = (arg: string, signal: AbortSignal) =>
    new Promise<void>((finish) => runs.push({ arg, signal, finish }));
  return { runs, worker };
}
const turn = { setTimeout, frame: (run: (time: number) => void) => setTimeout(() => run(0), 0) };

describe('task queue', () => {
  it('runs the current request, then only the newest of those that came meanwhile', async () => {
    const w = gatedWorker();
    const q = new AsyncTaskQueue({ worker: w.worker, clock: turn, useAnimationFrame: true });
    q.schedule('a');
    q.schedule('b');
    q.schedule('c');
    expect(w.runs.map((r) => r.arg)).toEqual(['a']);
    w.runs[0].finish();
    await vi.waitFor(() => expect(w.runs.map((r) => r.arg)).toEqual(['a', 'c']));
    expect(w.runs[0].signal.aborted).toBe(true); // the next run aborts the one before
    w.runs[1].finish();
    await vi.waitFor(() => expect(q.busy).toBe(false));
    expect(w.runs).toHaveLength(2);
  });

  it('waits the debounce between runs and survives a failing worker', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const sleeps: number[] = [];
    const calls: string[] = [];
    const q = new AsyncTaskQueue<string>({
      worker: async (arg) => {
        calls.push(arg);
        if (arg === 'bad') throw new Error('boom');
      },
      debounceMs: 200,
      clock: {
        setTimeout: (run, ms) => {
          sleeps.push(ms);
          run();
        },
        frame: () => {},
      },
    });
    q.schedule('bad');
    q.schedule('good');
    await vi.waitFor(() => expect(calls).toEqual(['bad', 'good']));
    expect(sleeps).toEqual([200, 200]);
    expect(console.error).toHaveBeenCalledWith('[AsyncTaskQueue] Worker error:', expect.any(Error));
    vi.restoreAllMocks();
  });

  it('cancel drops the waiting request and aborts the running one', async () => {
    const w = gatedWorker();
    const q = new AsyncTaskQueue({ worker: w.worker });
    q.schedule('a');
    q.schedule('b');
    q.cancel();
    expect(w.runs[0].signal.aborted).toBe(true);
    w.runs[0].finish();
    await vi.waitFor(() => expect(q.busy).toBe(false));
    expect(w.runs.map((r) => r.arg)).toEqual(['a']);
  });
});

describe('repeat filter', () => {
  it('drops the same key within 50 ms, admits another key or a later repeat', () => {
    let now = 1000;
    const f = new RepeatFilter(50, { now: () => now });
    expect(f.admit('system:system:all')).toBe(true);
    now += 49;
    expect(f.admit('system:system:all')).toBe(false);
    expect(f.admit('single:a')).toBe(true);
    now += 10;
    expect(f.admit('single:a')).toBe(false);
    now += 50;
    expect(f.admit('single:a')).toBe(true);
  });
});
