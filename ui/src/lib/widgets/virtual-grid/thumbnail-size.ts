// The gallery's card size: read from local storage, stepped by Ctrl+wheel.
import type { Clock } from '../../core/clock';
import { Timers, type TimerSlot } from '../timers';

export const THUMBNAIL_SIZE_KEY = 'orlix-thumbnail-size';
export const DEFAULT_THUMBNAIL_SIZE = 200;
export const MIN_THUMBNAIL_SIZE = 100;
export const MAX_THUMBNAIL_SIZE = 800;
export const THUMBNAIL_STEP = 10;

// A stored number from 100 to 800 is used; anything else gives 200.
export function parseThumbnailSize(stored: string | null | undefined): number {
  if (stored == null || stored.trim() === '') return DEFAULT_THUMBNAIL_SIZE;
  const n = Number(stored);
  return Number.isFinite(n) && n >= MIN_THUMBNAIL_SIZE && n <= MAX_THUMBNAIL_SIZE ? n : DEFAULT_THUMBNAIL_SIZE;
}

// One Ctrl+wheel event: a wheel down makes the cards smaller, up larger.
export function steppedThumbnailSize(size: number, deltaY: number): number {
  if (deltaY === 0) return size;
  const next = deltaY > 0 ? size - THUMBNAIL_STEP : size + THUMBNAIL_STEP;
  return Math.min(MAX_THUMBNAIL_SIZE, Math.max(MIN_THUMBNAIL_SIZE, next));
}

// The scroll element as a resize gesture sees it: its position as a fraction of the
// scrollable range, and the columns the page-size estimate counts.
export interface ResizeView {
  fraction(): number;
  scrollToFraction(fraction: number): void;
  columns(): number;
}

// The part of the page's clock a resize gesture uses.
export type ResizeClock = Pick<Clock, 'now' | 'setTimeout' | 'clearTimeout' | 'frame' | 'cancelFrame'>;

export const RESIZE_SETTLE_MS = 100;
export const RESIZE_ANIMATION_MS = 300;
export const RESIZE_RELEASE_MS = 350;
export const RESIZE_SNAP_TOLERANCE = 0.01;

export const easeOutCubic = (p: number): number => 1 - (1 - p) ** 3;

// One Ctrl+wheel gesture keeps the reader's place. Its first event remembers the scroll
// position (as a fraction of the range) and the column count and raises the resizing flag.
// While the flag is up and no animation runs, a scroll that drifts from the remembered place
// snaps back. 100 ms after the last event, on the next frame: with the same columns the flag
// drops; otherwise the position eases back over 300 ms and the flag drops 350 ms after that
// animation began.
export class ThumbnailResize {
  #target: { fraction: number; columns: number } | null = null;
  readonly #timers: Timers;
  readonly #settleWait: TimerSlot;
  readonly #release: TimerSlot;
  // The ease-back's next frame (frames are the clock's own, not timers).
  #frameHandle: unknown = null;
  #animating = false;
  readonly #view: ResizeView;
  readonly #clock: ResizeClock;
  readonly #onFlag: (resizing: boolean) => void;

  constructor(view: ResizeView, clock: ResizeClock, onFlag: (resizing: boolean) => void) {
    this.#view = view;
    this.#clock = clock;
    this.#timers = new Timers(clock);
    this.#settleWait = this.#timers.slot();
    this.#release = this.#timers.slot();
    this.#onFlag = onFlag;
  }

  get resizing(): boolean {
    return this.#target !== null;
  }

  // Every Ctrl+wheel event of the gesture, before the size changes.
  wheel(): void {
    if (!this.#target) {
      this.#target = { fraction: this.#view.fraction(), columns: this.#view.columns() };
      this.#onFlag(true);
    } else if (this.#animating || this.#release.pending) {
      // A new gesture step during the ease-back: stop easing, hold the place again.
      this.#stopAnimation();
      this.#release.cancel();
    }
    this.#settleWait.start(RESIZE_SETTLE_MS, () => {
      this.#frameHandle = this.#clock.frame(() => this.#settle());
    });
  }

  // Every scroll event of the grid.
  scrolled(): void {
    const t = this.#target;
    if (!t || this.#animating) return;
    if (Math.abs(this.#view.fraction() - t.fraction) > RESIZE_SNAP_TOLERANCE) this.#view.scrollToFraction(t.fraction);
  }

  // Drops the gesture and its timers (the grid's clean-up, or its end).
  dispose(): void {
    this.#timers.clear();
    this.#stopAnimation();
    this.#finish();
  }

  #settle(): void {
    this.#frameHandle = null;
    const t = this.#target;
    if (!t) return;
    if (this.#view.columns() === t.columns) {
      this.#finish();
      return;
    }
    const from = this.#view.fraction();
    const start = this.#clock.now();
    this.#animating = true;
    const step = () => {
      const p = Math.min(1, (this.#clock.now() - start) / RESIZE_ANIMATION_MS);
      this.#view.scrollToFraction(from + (t.fraction - from) * easeOutCubic(p));
      if (p < 1) this.#frameHandle = this.#clock.frame(step);
      else {
        this.#frameHandle = null;
        this.#animating = false;
      }
    };
    step();
    this.#release.start(RESIZE_RELEASE_MS, () => {
      this.#stopAnimation();
      this.#finish();
    });
  }

  #stopAnimation(): void {
    if (this.#frameHandle !== null) this.#clock.cancelFrame(this.#frameHandle);
    this.#frameHandle = null;
    this.#animating = false;
  }

  #finish(): void {
    if (!this.#target) return;
    this.#target = null;
    this.#onFlag(false);
  }
}
