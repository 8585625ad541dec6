// The virtual grid's timing rules: whether the user is scrolling (every scroll or wheel event
// renews a 120 ms window), at most one layout announcement per 100 ms (a later request is
// delivered when the window is over, with the latest source), and the keys that scroll.
import { animationClock, type Clock } from '../../core/clock';
import { Delay, Timers, type TimerSlot } from '../timers';

export type ActivityClock = Pick<Clock, 'now' | 'setTimeout' | 'clearTimeout'>;

export const SCROLL_IDLE_MS = 120;

export class ScrollActivity {
  scrolling = false;
  readonly #onChange: (scrolling: boolean) => void;
  readonly #idle: Delay;

  constructor(onChange: (scrolling: boolean) => void, clock: ActivityClock = animationClock) {
    this.#onChange = onChange;
    this.#idle = new Delay(
      SCROLL_IDLE_MS,
      () => {
        this.scrolling = false;
        this.#onChange(false);
      },
      clock,
    );
  }

  mark(): void {
    if (!this.scrolling) {
      this.scrolling = true;
      this.#onChange(true);
    }
    this.#idle.start();
  }

  dispose(): void {
    this.#idle.cancel();
  }
}

export const ANNOUNCE_MS = 100;

export class Throttle<T> {
  #last = -Infinity;
  #pending: { value: T; at: number } | null = null;
  readonly #later: TimerSlot;
  readonly #send: (value: T, at: number) => void;
  readonly #clock: ActivityClock;
  readonly #windowMs: number;

  constructor(send: (value: T, at: number) => void, clock: ActivityClock = animationClock, windowMs = ANNOUNCE_MS) {
    this.#send = send;
    this.#clock = clock;
    this.#later = new Timers(clock).slot();
    this.#windowMs = windowMs;
  }

  request(value: T): void {
    const now = this.#clock.now();
    if (now - this.#last >= this.#windowMs && !this.#later.pending) {
      this.#last = now;
      this.#send(value, now);
      return;
    }
    this.#pending = { value, at: now };
    if (this.#later.pending) return;
    this.#later.start(Math.max(0, this.#windowMs - (now - this.#last)), () => {
      const p = this.#pending;
      this.#pending = null;
      if (!p) return;
      this.#last = this.#clock.now();
      this.#send(p.value, p.at);
    });
  }

  dispose(): void {
    this.#later.cancel();
    this.#pending = null;
  }
}

const LINE_PX = 40;

// A wheel event's vertical distance in pixels.
export function wheelPixels(e: Pick<WheelEvent, 'deltaY' | 'deltaMode'>, page: number): number {
  if (e.deltaMode === 1) return e.deltaY * LINE_PX;
  if (e.deltaMode === 2) return e.deltaY * page;
  return e.deltaY;
}

// The virtual distance a scrolling key moves the grid, or null for any other key. Only used
// while the scroll space is capped, where the browser's own key scrolling would be scaled.
export function keyScroll(key: string, page: number, max: number): { by?: number; to?: number } | null {
  switch (key) {
    case 'ArrowDown':
      return { by: LINE_PX };
    case 'ArrowUp':
      return { by: -LINE_PX };
    case 'PageDown':
      return { by: page * 0.9 };
    case 'PageUp':
      return { by: -page * 0.9 };
    case 'Home':
      return { to: 0 };
    case 'End':
      return { to: max };
    default:
      return null;
  }
}

// What the grid hands the caller's cell view.
export interface CellProps<I> {
  item: I;
  index: number;
  row: number;
  col: number;
  isScrolling: boolean;
}

let gridCounter = 0;

// "vg-", a counter, "-" and the time of creation: the grid's id on its container.
export function nextGridInstanceId(clock: Pick<Clock, 'now'> = animationClock): string {
  return `vg-${++gridCounter}-${clock.now()}`;
}
