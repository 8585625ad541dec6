// The page's time: the wall clock, timers and animation frames. A module that times takes a
// `Clock` among its sources (or the part of one it uses), with `pageClock`, bound to the
// browser, as its default; a test passes a clock it moves itself. Handles are the clock's own:
// a caller keeps what `setTimeout` or `frame` answered and gives it back to cancel.
export interface Clock {
  // Milliseconds since the epoch, as `Date.now`.
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  // `run` every `ms` until cleared (a poll).
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  // The next animation frame, told the frame's time.
  frame(run: (time: number) => void): unknown;
  cancelFrame(handle: unknown): void;
}

// Each call reaches the browser's function as it is then, so that a test's fake timers stand
// in for it.
export const pageClock: Clock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (run, ms) => setInterval(run, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
  frame: (run) => requestAnimationFrame(run),
  cancelFrame: (handle) => cancelAnimationFrame(handle as number),
};

// The page's clock for animations: the same, with the time since the page loaded, which never
// goes back when the system's clock is set.
export const animationClock: Clock = { ...pageClock, now: () => performance.now() };

// A promise that settles `ms` later.
export const sleep = (clock: Pick<Clock, 'setTimeout'>, ms: number): Promise<void> =>
  new Promise((resolve) => void clock.setTimeout(resolve, ms));

// A promise that settles at the next animation frame.
export const nextFrame = (clock: Pick<Clock, 'frame'>): Promise<void> =>
  new Promise((resolve) => void clock.frame(() => resolve()));
