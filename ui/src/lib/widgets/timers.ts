// Timers that views start and cancel: a delay that runs once, and a debounce that runs with
// the last value once the values have stopped coming.

// Runs `run` `ms` after `start`, unless cancelled first; a new start replaces a pending one.
export class Delay {
  readonly #ms: number;
  readonly #run: () => void;
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(ms: number, run: () => void) {
    this.#ms = ms;
    this.#run = run;
  }

  start = (): void => {
    this.cancel();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.#run();
    }, this.#ms);
  };

  cancel = (): void => {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
  };
}

// Calls `run` with the last value once `ms` have passed without another.
export function debounced<T>(ms: number, run: (value: T) => void): { push(value: T): void; cancel(): void } {
  let last: T;
  const delay = new Delay(ms, () => run(last));
  return {
    push(value) {
      last = value;
      delay.start();
    },
    cancel: delay.cancel,
  };
}
