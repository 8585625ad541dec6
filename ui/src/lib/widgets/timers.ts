// Timers that views start and cancel: a delay that runs once, a debounce that runs with the
// last value once the values have stopped coming, and the timers one owner holds and ends
// together. All time on the clock they are given, the page's unless a test passes its own.
import { pageClock, type Clock } from '../core/clock';

export type DelayClock = Pick<Clock, 'setTimeout' | 'clearTimeout'>;

// Runs `run` `ms` after `start`, unless cancelled first; a new start replaces a pending one.
export class Delay {
  readonly #ms: number;
  readonly #run: () => void;
  readonly #slot: TimerSlot;

  constructor(ms: number, run: () => void, clock: DelayClock = pageClock) {
    this.#ms = ms;
    this.#run = run;
    this.#slot = new Timers(clock).slot();
  }

  start = (): void => this.#slot.start(this.#ms, this.#run);

  cancel = (): void => this.#slot.cancel();
}

// Calls `run` with the last value once `ms` have passed without another.
export function debounced<T>(
  ms: number,
  run: (value: T) => void,
  clock: DelayClock = pageClock,
): { push(value: T): void; cancel(): void } {
  let last: T;
  const delay = new Delay(ms, () => run(last), clock);
  return {
    push(value) {
      last = value;
      delay.start();
    },
    cancel: delay.cancel,
  };
}

// One timer of an owner's that a new start replaces (a retry, a settle, a quiet spell).
export interface TimerSlot {
  // Runs `run` `ms` from now, ending the slot's pending timer first.
  start(ms: number, run: () => void): void;
  cancel(): void;
  readonly pending: boolean;
}

// The timers one owner starts: each is forgotten once it has run, `cancel` ends one alone, and
// `clear` ends every one still pending, its slots' too (the owner stops, or turns to another
// subject).
export class Timers {
  readonly #clock: DelayClock;
  readonly #pending = new Set<unknown>();

  constructor(clock: DelayClock = pageClock) {
    this.#clock = clock;
  }

  // Runs `run` `ms` from now unless cleared first; answers the timer, for `cancel`.
  later(ms: number, run: () => void): unknown {
    const timer = this.#clock.setTimeout(() => {
      this.#pending.delete(timer);
      run();
    }, ms);
    this.#pending.add(timer);
    return timer;
  }

  // Ends one timer this holder started, if it is still pending.
  cancel(timer: unknown): void {
    if (this.#pending.delete(timer)) this.#clock.clearTimeout(timer);
  }

  // A slot of this holder's: the one pending timer of a kind, which `clear` ends with the rest.
  slot(): TimerSlot {
    let timer: unknown = null;
    const cancel = () => {
      this.cancel(timer);
      timer = null;
    };
    const pending = this.#pending;
    return {
      start: (ms, run) => {
        cancel();
        timer = this.later(ms, () => {
          timer = null;
          run();
        });
      },
      cancel,
      get pending() {
        return timer !== null && pending.has(timer);
      },
    };
  }

  clear(): void {
    for (const timer of this.#pending) this.#clock.clearTimeout(timer);
    this.#pending.clear();
  }

  get pending(): number {
    return this.#pending.size;
  }
}
