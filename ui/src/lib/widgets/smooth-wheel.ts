// Smoothed mouse-wheel scrolling: wheel notches feed a velocity that animation frames spend
// with friction, so that scrolling glides the same at any frame rate.
import { animationClock, type Clock } from '../core/clock';

export interface SmoothScrollState {
  smoothScrollVelocity: number;
  smoothScrollRafId: unknown;
  lastWheelTime: number;
  startTime: number;
  lastFrameTime: number;
  stuckFrames: number;
  debug: boolean;
}

// What a run moves. By default the element's own scrollTop; a view whose content is taller
// than the element can hold (the virtual grid's scaled space) moves its own position so that
// a notch covers the same distance of content.
export interface ScrollTarget {
  top(): number;
  max(): number;
  set(top: number): void;
}

export interface WheelOptions {
  onWheel?: (e: WheelEvent) => void;
  debug?: boolean;
  getScrollElement?: (e: WheelEvent) => HTMLElement | null | undefined;
  onlyMouseWheel?: boolean;
  scrollTarget?: (el: HTMLElement) => ScrollTarget;
}

function elementTarget(el: HTMLElement): ScrollTarget {
  return {
    top: () => el.scrollTop,
    max: () => el.scrollHeight - el.clientHeight,
    set: (top) => (el.scrollTop = top),
  };
}

// The part of the page's clock the wheel uses, on the animations' time.
export type WheelClock = Pick<Clock, 'now' | 'frame' | 'cancelFrame'>;

const FRESH_GAIN = 0.15;
const FRAME_MS = 16.67;

// The velocity after one wheel event of vertical `delta`.
export function nextVelocity(velocity: number, delta: number, sincePrevious: number, animating: boolean): number {
  const speed = Math.abs(velocity);
  const fresh = speed < 5 || !animating || sincePrevious > 500;
  let v: number;
  if (fresh) v = delta * FRESH_GAIN;
  else if (sincePrevious < 50) v = velocity + delta * FRESH_GAIN;
  else if (animating) {
    let gain: number;
    if (speed < 30) gain = 0.4;
    else if (speed < 80) gain = 0.4 + ((speed - 30) / 50) * 0.3;
    else gain = 0.7 + Math.min((speed - 80) / 70, 1) * 0.3;
    v = velocity + delta * gain;
  } else v = velocity + delta * FRESH_GAIN;
  const newSpeed = Math.abs(v);
  let cap: number;
  if (fresh) cap = 20;
  else if (newSpeed < 40) cap = 40;
  else if (newSpeed < 80) cap = 40 + (40 * (newSpeed - 40)) / 40;
  else cap = 80 + 70 * Math.min((newSpeed - 80) / 70, 1);
  return Math.max(-cap, Math.min(cap, v));
}

export function friction(speed: number): number {
  return speed > 50 ? 0.92 : speed > 25 ? 0.9 : 0.88;
}

// The frame factor: elapsed time in 60 Hz frames, at most 2.
export function frameFactor(elapsedMs: number): number {
  return Math.min(elapsedMs / FRAME_MS, 2);
}

const states = new WeakMap<HTMLElement, SmoothScrollState>();

function stateOf(el: HTMLElement, debug: boolean): SmoothScrollState {
  let s = states.get(el);
  if (!s) {
    s = {
      smoothScrollVelocity: 0,
      smoothScrollRafId: null,
      lastWheelTime: 0,
      startTime: 0,
      lastFrameTime: 0,
      stuckFrames: 0,
      debug,
    };
    states.set(el, s);
  }
  return s;
}

function reset(s: SmoothScrollState, clock: WheelClock) {
  if (s.smoothScrollRafId !== null) clock.cancelFrame(s.smoothScrollRafId);
  s.smoothScrollRafId = null;
  s.smoothScrollVelocity = 0;
  s.stuckFrames = 0;
}

export function createSmoothWheelHandler(options: WheelOptions = {}, clock: WheelClock = animationClock) {
  const debug = options.debug ?? false;
  const log = (...a: unknown[]) => debug && console.log('[SmoothScroll]', ...a);

  function animate(el: HTMLElement, s: SmoothScrollState) {
    const target = (options.scrollTarget ?? elementTarget)(el);
    s.lastFrameTime = clock.now();
    const step = () => {
      const now = clock.now();
      if (!el.isConnected) return reset(s, clock);
      if (now - s.lastWheelTime > 150 && now - s.startTime > 3500) {
        log('safety stop');
        return reset(s, clock);
      }
      if (Math.abs(s.smoothScrollVelocity) <= 0.5) return reset(s, clock);
      const factor = frameFactor(now - s.lastFrameTime);
      s.lastFrameTime = now;
      const before = target.top();
      target.set(Math.max(0, Math.min(target.max(), before + s.smoothScrollVelocity)));
      if (Math.abs(target.top() - before) < 0.5) {
        if (++s.stuckFrames > 45) return reset(s, clock);
        s.smoothScrollVelocity /= 2;
        if (Math.abs(s.smoothScrollVelocity) < 1) s.smoothScrollVelocity = 0;
      } else s.stuckFrames = 0;
      s.smoothScrollVelocity *= Math.pow(friction(Math.abs(s.smoothScrollVelocity)), factor);
      s.smoothScrollRafId = clock.frame(step);
    };
    s.smoothScrollRafId = clock.frame(step);
  }

  return function onWheelEvent(this: unknown, e: WheelEvent) {
    const el = options.getScrollElement?.(e) ?? (e.currentTarget as HTMLElement | null);
    if (!el) return;
    if (e.ctrlKey || e.metaKey) {
      options.onWheel?.(e);
      return;
    }
    if (options.onlyMouseWheel) {
      const fractional = !Number.isInteger(e.deltaY);
      if (fractional || (Math.abs(e.deltaY) < 4 && e.deltaX !== 0)) {
        options.onWheel?.(e);
        return;
      }
    }
    options.onWheel?.(e);
    if (e.defaultPrevented) return;
    e.preventDefault();
    const s = stateOf(el, debug);
    const now = clock.now();
    const since = s.lastWheelTime ? now - s.lastWheelTime : 0;
    s.lastWheelTime = now;
    const animating = s.smoothScrollRafId !== null;
    if (since < 150 || !animating) s.startTime = now;
    s.smoothScrollVelocity = nextVelocity(s.smoothScrollVelocity, e.deltaY, since, animating);
    log('velocity', s.smoothScrollVelocity);
    if (!animating) {
      s.stuckFrames = 0;
      animate(el, s);
    }
  };
}
