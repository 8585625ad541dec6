// A queue that runs one worker at a time and keeps only the newest waiting argument: each run
// aborts the one before it, and a burst of requests ends in one run of the last. The gallery
// loads first pages and checks sources through one each.

export interface TaskQueueOptions<T> {
  worker: (arg: T, signal: AbortSignal) => Promise<void>;
  debounceMs?: number;
  useAnimationFrame?: boolean;
  // Injected for tests; the page's timers by default.
  sleep?: (ms: number) => Promise<void>;
  nextFrame?: () => Promise<void>;
}

const pageSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const pageFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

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
        if ((this.#o.debounceMs ?? 0) > 0) await (this.#o.sleep ?? pageSleep)(this.#o.debounceMs!);
        else if (this.#o.useAnimationFrame) await (this.#o.nextFrame ?? pageFrame)();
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
  readonly #now: () => number;

  constructor(windowMs = 50, now: () => number = () => performance.now()) {
    this.#windowMs = windowMs;
    this.#now = now;
  }

  admit(key: string): boolean {
    const t = this.#now();
    if (key === this.#lastKey && t - this.#lastAt < this.#windowMs) return false;
    this.#lastKey = key;
    this.#lastAt = t;
    return true;
  }
}
