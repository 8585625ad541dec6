// A queue that runs one worker at a time and keeps only the newest waiting argument: each run
// aborts the one before it, and a burst of requests ends in one run of the last. The gallery
// loads first pages and checks sources through one each.
import { animationClock, nextFrame, pageClock, sleep, type Clock } from '../../core/clock';

export interface TaskQueueOptions<T> {
  worker: (arg: T, signal: AbortSignal) => Promise<void>;
  debounceMs?: number;
  useAnimationFrame?: boolean;
  // The page's timers and frames unless given (tests).
  clock?: Pick<Clock, 'setTimeout' | 'frame'>;
}

export class AsyncTaskQueue<T> {
  #pending: { arg: T } | null = null;
  #controller: AbortController | null = null;
  #running = false;
  readonly #o: TaskQueueOptions<T>;

  constructor(options: TaskQueueOptions<T>) {
    this.#o = options;
  }

  schedule(arg: T): void {
    this.#pending = { arg };
    if (!this.#running) void this.#process();
  }

  cancel(): void {
    this.#pending = null;
    this.#controller?.abort();
  }

  get busy(): boolean {
    return this.#running;
  }

  async #process(): Promise<void> {
    this.#running = true;
    try {
      while (this.#pending) {
        const { arg } = this.#pending;
        this.#pending = null;
        this.#controller?.abort();
        const controller = new AbortController();
        this.#controller = controller;
        try {
          await this.#o.worker(arg, controller.signal);
        } catch (e) {
          if (!(e instanceof Error && e.name === 'AbortError')) console.error('[AsyncTaskQueue] Worker error:', e);
        }
        const clock = this.#o.clock ?? pageClock;
        if ((this.#o.debounceMs ?? 0) > 0) await sleep(clock, this.#o.debounceMs!);
        else if (this.#o.useAnimationFrame) await nextFrame(clock);
      }
    } finally {
      this.#running = false;
    }
  }
}

// Drops a request for the same key within `windowMs` of the previous one.
export class RepeatFilter {
  #lastKey: string | null = null;
  #lastAt = -Infinity;
  readonly #windowMs: number;
  readonly #clock: Pick<Clock, 'now'>;

  constructor(windowMs = 50, clock: Pick<Clock, 'now'> = animationClock) {
    this.#windowMs = windowMs;
    this.#clock = clock;
  }

  admit(key: string): boolean {
    const t = this.#clock.now();
    if (key === this.#lastKey && t - this.#lastAt < this.#windowMs) return false;
    this.#lastKey = key;
    this.#lastAt = t;
    return true;
  }
}
