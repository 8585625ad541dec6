// Timers that views start and cancel: a delay that runs once, and a debounce that runs with
// the last value once the values have stopped coming.

export interface Delay {
  start(): void;
  cancel(): void;
}

// Runs `run` `ms` after `start`, unless cancelled first; a new start replaces a pending one.
export function createDelay(ms: number, run: () => void): Delay {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
  return {
    start() {
      cancel();
      timer = setTimeout(() => {
        timer = null;
        run();
      }, ms);
    },
    cancel,
  };
}

// Calls `run` with the last value once `ms` have passed without another.
export function debounced<T>(ms: number, run: (value: T) => void): { push(value: T): void; cancel(): void } {
  let last: T;
  const delay = createDelay(ms, () => run(last));
  return {
    push(value) {
      last = value;
      delay.start();
    },
    cancel: delay.cancel,
  };
}
