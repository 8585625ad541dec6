// Timers that views start and cancel: a delay that runs once, and a debounce that runs with
// the last value once the values have stopped coming. Both time on the clock they are given,
// the page's unless a test passes its own.
import { pageClock, type Clock } from '../core/clock';

export type DelayClock = Pick<Clock, 'setTimeout' | 'clearTimeout'>;

// Runs `run` `ms` after `start`, unless cancelled first; a new start replaces a pending one.
export class Delay {
  readonly #ms: number;
  readonly #run: () => void;
  readonly #clock: DelayClock;
  #timer: unknown = null;

  constructor(ms: number, run: () => void, clock: DelayClock = pageClock) {
    this.#ms = ms;
    this.#run = run;
    this.#clock = clock;
  }

  start = (): void => {
    this.cancel();
    this.#timer = this.#clock.setTimeout(() => {
      this.#timer = null;
      this.#run();
    }, this.#ms);
  };

  cancel = (): void => {
    if (this.#timer !== null) this.#clock.clearTimeout(this.#timer);
    this.#timer = null;
  };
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
