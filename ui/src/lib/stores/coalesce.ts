// Folds a burst of the core's change reports into few reloads: the first report of a quiet
// time reloads at once (a single change shows as quickly as ever), the reports that follow
// within the quiet spell are answered by one more reload once they stop, and never while a
// reload is still running. A stream that never pauses still reloads once per `maxWaitMs`.
import { pageClock, type Clock } from '../core/clock';

export const RELOAD_QUIET_MS = 100;
export const RELOAD_MAX_WAIT_MS = 1000;

// The part of the page's clock that coalescing uses.
export type CoalesceClock = Pick<Clock, 'setTimeout' | 'clearTimeout' | 'now'>;

export interface Coalesced {
  // A report arrived.
  request(): void;
  // Forgets a pending reload (the listener goes).
  cancel(): void;
}

export function coalesced(
  run: () => void | Promise<unknown>,
  { quietMs = RELOAD_QUIET_MS, maxWaitMs = RELOAD_MAX_WAIT_MS, clock = pageClock as CoalesceClock } = {},
): Coalesced {
  // A timer of its own: the stores reach core/ and repo/, not the widgets' timer holder.
  let window: unknown = null; // the quiet spell after a reload began
  let inFlight = false;
  let pendingSince: number | null = null;

  function start(): void {
    pendingSince = null;
    inFlight = true;
    openWindow(quietMs);
    let result: void | Promise<unknown>;
    try {
      result = run();
    } catch (e) {
      result = Promise.reject(e);
    }
    Promise.resolve(result)
      .catch((e) => console.error('[Reload] ❌ A reload after a change report failed:', e))
      .finally(() => {
        inFlight = false;
        if (pendingSince !== null && window === null) start();
      });
  }

  function openWindow(ms: number): void {
    if (window !== null) clock.clearTimeout(window);
    window = clock.setTimeout(() => {
      window = null;
      if (pendingSince !== null && !inFlight) start();
    }, ms);
  }

  return {
    request() {
      if (window === null && !inFlight) return start();
      const now = clock.now();
      pendingSince ??= now;
      // Each report restarts the quiet spell, up to the longest wait since the first one held.
      openWindow(Math.max(0, Math.min(quietMs, pendingSince + maxWaitMs - now)));
    },
    cancel() {
      if (window !== null) clock.clearTimeout(window);
      window = null;
      pendingSince = null;
    },
  };
}
