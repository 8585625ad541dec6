import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { coalesced, RELOAD_MAX_WAIT_MS, RELOAD_QUIET_MS } from './coalesce';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// A reload that takes `ms` of the fake clock; answers the times each began and how many ran
// at once at most.
function slowReload(ms: number) {
  const began: number[] = [];
  let running = 0;
  let most = 0;
  const run = () => {
    began.push(Date.now());
    most = Math.max(most, ++running);
    return new Promise<void>((r) => setTimeout(() => (running--, r()), ms));
  };
  return { run, began, most: () => most };
}

describe('a burst of change reports', () => {
  it.each([
    // reports, ms between them, reload length, reloads expected
    [1, 0, 0, 1],
    [10, 0, 0, 2],
    [50, 5, 0, 2],
    [2000, 0, 0, 2],
    [2000, 1, 30, 3], // 2 s of reports: one at once, one per longest wait, one after
    [3, 500, 0, 3], // reports a quiet spell apart each reload at once
  ])('%i reports %i ms apart (reload %i ms) give %i reloads', async (reports, gap, length, expected) => {
    const r = slowReload(length);
    const c = coalesced(r.run);
    for (let i = 0; i < reports; i++) {
      c.request();
      if (gap) await vi.advanceTimersByTimeAsync(gap);
    }
    await vi.advanceTimersByTimeAsync(RELOAD_MAX_WAIT_MS * 3);
    expect(r.began).toHaveLength(expected);
    expect(r.most()).toBe(1);
  });

  it('reloads at once for the first report, and once after the last within the quiet spell', async () => {
    const r = slowReload(0);
    const c = coalesced(r.run);
    const start = Date.now();
    for (let i = 0; i < 30; i++) c.request();
    expect(r.began).toEqual([start]);
    await vi.advanceTimersByTimeAsync(RELOAD_QUIET_MS);
    expect(r.began).toEqual([start, start + RELOAD_QUIET_MS]);
  });

  it('never starts a reload while one runs: the next waits for it to end', async () => {
    const r = slowReload(5 * RELOAD_QUIET_MS);
    const c = coalesced(r.run);
    const start = Date.now();
    c.request();
    await vi.advanceTimersByTimeAsync(10);
    c.request();
    await vi.advanceTimersByTimeAsync(RELOAD_MAX_WAIT_MS);
    expect(r.began).toEqual([start, start + 5 * RELOAD_QUIET_MS]);
    expect(r.most()).toBe(1);
  });

  it('survives a reload that fails, and forgets a pending one when cancelled', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let calls = 0;
    const c = coalesced(() => {
      calls++;
      throw new Error('gone');
    });
    c.request();
    c.request();
    c.cancel();
    await vi.advanceTimersByTimeAsync(RELOAD_MAX_WAIT_MS);
    expect(calls).toBe(1);
    c.request();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toBe(2);
    expect(error).toHaveBeenCalledTimes(2);
    error.mockRestore();
  });
});
