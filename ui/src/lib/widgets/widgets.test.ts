import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import {
  createSmoothWheelHandler,
  friction,
  frameFactor,
  nextVelocity,
  type ScrollTarget,
  type WheelClock,
} from './smooth-wheel';
import { labelOf, stepCategory, stepState, wheelDirection, type CycleCategory } from './cycle-label';
import { ButtonPress, Closing } from './dialog';
import { isOutside } from './dom';
import { Delay, Timers, debounced } from './timers';

describe('smoothed wheel', () => {
  it.each([
    // velocity, delta, ms since previous, animating → new velocity
    [0, 100, 0, false, 15], // a notch from rest: 15 px in the first frame
    [0, 500, 0, false, 20], // capped at 20 on a fresh start
    [10, 100, 30, true, 25], // a fast follow-up adds 15 %
    [10, 100, 100, true, 50], // slower, below 30: adds 40 %
    [60, 100, 100, true, 118], // above 30: gain 0.4 + 30/50 × 0.3 = 0.58
  ])('velocity %d + notch %d after %d ms', (v, d, since, animating, expected) => {
    expect(nextVelocity(v, d, since, animating)).toBeCloseTo(expected);
  });

  it('caps fast scrolling at 150 and keeps the sign', () => {
    let v = 0;
    for (let i = 0; i < 40; i++) v = nextVelocity(v, -400, i === 0 ? 0 : 100, i > 0);
    expect(v).toBe(-150);
  });

  it('decays by 0.88 per frame when slow, 0.90 and 0.92 when faster; frames count at most 2', () => {
    expect([friction(15), friction(30), friction(60)]).toEqual([0.88, 0.9, 0.92]);
    expect(frameFactor(16.67)).toBeCloseTo(1);
    expect(frameFactor(100)).toBe(2);
  });
});

// A hand-driven frame clock at 60 frames per second and a scrolled element of 10,000 px.
function wheelRig(options: { scrollTarget?: (el: HTMLElement) => ScrollTarget } = {}) {
  let now = 1000;
  let frames = new Map<number, (t: number) => void>();
  let nextId = 1;
  const clock: WheelClock = {
    now: () => now,
    frame: (cb) => (frames.set(nextId, cb), nextId++),
    cancelFrame: (id) => frames.delete(id as number),
  };
  const el = { isConnected: true, scrollTop: 0, scrollHeight: 10_000, clientHeight: 500 } as unknown as HTMLElement;
  const reported: WheelEvent[] = [];
  const handler = createSmoothWheelHandler(
    { getScrollElement: () => el, onlyMouseWheel: true, onWheel: (e) => reported.push(e), ...options },
    clock,
  );
  const wheel = (init: Partial<WheelEvent>) => {
    const e = { deltaX: 0, deltaY: 0, ctrlKey: false, metaKey: false, defaultPrevented: false, ...init } as WheelEvent;
    (e as { preventDefault: () => void }).preventDefault = () =>
      ((e as { defaultPrevented: boolean }).defaultPrevented = true);
    handler(e);
    return e;
  };
  // Runs `n` frames, answering the element's position after each.
  const run = (n: number) => {
    const tops: number[] = [];
    for (let i = 0; i < n; i++) {
      now += 16.67;
      const due = frames;
      frames = new Map();
      for (const cb of due.values()) cb(now);
      tops.push(el.scrollTop);
    }
    return tops;
  };
  return { el, reported, wheel, run, running: () => frames.size > 0 };
}

describe('smoothed wheel handler', () => {
  it('glides one notch: 15 px in the first frame, then 0.88 of the step per frame, until it stops', () => {
    const rig = wheelRig();
    const e = rig.wheel({ deltaY: 100 });
    expect(e.defaultPrevented).toBe(true);
    expect(rig.reported).toEqual([e]);
    const tops = rig.run(3);
    expect(tops[0]).toBeCloseTo(15);
    expect(tops[1] - tops[0]).toBeCloseTo(15 * 0.88);
    expect(tops[2] - tops[1]).toBeCloseTo(15 * 0.88 * 0.88);
    rig.run(100);
    expect(rig.running()).toBe(false);
    expect(rig.el.scrollTop).toBeGreaterThan(100);
    expect(rig.el.scrollTop).toBeLessThan(130);
  });

  it.each([
    { what: 'Ctrl+wheel', init: { deltaY: 100, ctrlKey: true } },
    { what: 'Meta+wheel', init: { deltaY: 100, metaKey: true } },
    { what: 'a touchpad with a fractional delta', init: { deltaY: 3.5 } },
    { what: 'a touchpad moving sideways', init: { deltaY: 2, deltaX: 1 } },
  ])('$what is reported and left alone', ({ init }) => {
    const rig = wheelRig();
    const e = rig.wheel(init);
    expect(rig.reported).toEqual([e]);
    expect(e.defaultPrevented).toBe(false);
    rig.run(10);
    expect(rig.el.scrollTop).toBe(0);
  });

  it('leaves an event its listener consumed', () => {
    const rig = wheelRig();
    rig.reported.push = (e: WheelEvent) => (e.preventDefault(), 0);
    rig.wheel({ deltaY: 100 });
    rig.run(10);
    expect(rig.el.scrollTop).toBe(0);
  });

  it('moves a given target instead of the element, stopping at its end', () => {
    let top = 0;
    const target = { top: () => top, max: () => 40, set: (v: number) => (top = v) };
    const rig = wheelRig({ scrollTarget: () => target });
    rig.wheel({ deltaY: 100 });
    rig.run(1);
    expect(top).toBeCloseTo(15);
    rig.run(200);
    expect(top).toBe(40);
    expect(rig.el.scrollTop).toBe(0);
    expect(rig.running()).toBe(false);
  });
});

describe('CycleLabel stepping', () => {
  const cats: CycleCategory[] = [
    { key: 'custom', states: ['custom'], labels: ['Custom'], isCustom: true },
    { key: 'alpha', states: ['az', 'za'], labels: ['A-Z', 'Z-A'] },
  ];
  it('wraps categories both ways and starts each at its first state', () => {
    expect(stepCategory(2, 1, 1)).toEqual({ categoryIndex: 0, stateIndex: 0 });
    expect(stepCategory(2, 0, -1)).toEqual({ categoryIndex: 1, stateIndex: 0 });
  });
  it('steps states with wrap-around, never in the custom category', () => {
    expect(stepState(cats[1], 0)).toBe(1);
    expect(stepState(cats[1], 1)).toBe(0);
    expect(stepState(cats[0], 0)).toBeNull();
    expect(labelOf(cats[1], 1)).toBe('Z-A');
  });
});

describe('wheel on the cycling label', () => {
  it.each([
    [120, 1],
    [-3, -1],
    [0, 0],
  ])('deltaY %d → %d', (deltaY, expected) => {
    expect(wheelDirection(deltaY)).toBe(expected);
  });
});

describe('timers', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a delay runs once after its time, a new start restarts it, a cancel drops it', () => {
    const run = vi.fn();
    const d = new Delay(300, run);
    d.start();
    vi.advanceTimersByTime(200);
    d.start();
    vi.advanceTimersByTime(200);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(100);
    expect(run).toHaveBeenCalledTimes(1);
    d.start();
    d.cancel();
    vi.advanceTimersByTime(1000);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('a debounce runs with the last value once the values stop', () => {
    const run = vi.fn();
    const d = debounced(150, run);
    for (const v of ['c', 'ch', 'cha']) {
      d.push(v);
      vi.advanceTimersByTime(100);
    }
    vi.advanceTimersByTime(50);
    expect(run.mock.calls).toEqual([['cha']]);
  });

  it('a holder forgets each timer once it ran, cancels one alone and clears the rest', () => {
    const ran: string[] = [];
    const timers = new Timers();
    timers.later(100, () => ran.push('first'));
    const second = timers.later(200, () => ran.push('second'));
    timers.later(300, () => ran.push('third'));
    timers.later(400, () => ran.push('fourth'));
    vi.advanceTimersByTime(100);
    expect([ran, timers.pending]).toEqual([['first'], 3]);
    timers.cancel(second);
    timers.cancel(second); // a second cancel of it does nothing
    expect(timers.pending).toBe(2);
    vi.advanceTimersByTime(200);
    expect([ran, timers.pending]).toEqual([['first', 'third'], 1]);
    timers.clear();
    vi.advanceTimersByTime(1000);
    expect([ran, timers.pending]).toEqual([['first', 'third'], 0]);
    // Still usable after a clear, as an owner turning to a new subject uses it.
    timers.later(10, () => ran.push('again'));
    vi.advanceTimersByTime(10);
    expect(ran).toEqual(['first', 'third', 'again']);
  });

  it("a holder's slot keeps one timer of its kind: a new start replaces it, and the holder's clear ends it", () => {
    const ran: string[] = [];
    const timers = new Timers();
    const retry = timers.slot();
    const other = timers.slot();
    retry.start(100, () => ran.push('retry 1'));
    retry.start(300, () => ran.push('retry 2'));
    other.start(200, () => ran.push('other'));
    expect([retry.pending, timers.pending]).toEqual([true, 2]);
    vi.advanceTimersByTime(200);
    expect([ran, retry.pending, other.pending]).toEqual([['other'], true, false]);
    retry.cancel();
    vi.advanceTimersByTime(1000);
    expect(ran).toEqual(['other']);
    // A slot the holder cleared starts again, and its restart ends nothing else.
    retry.start(50, () => ran.push('retry 3'));
    timers.later(60, () => ran.push('later'));
    timers.clear();
    expect(retry.pending).toBe(false);
    retry.start(50, () => ran.push('retry 4'));
    other.start(10, () => ran.push('other again'));
    retry.start(20, () => ran.push('retry 5'));
    vi.advanceTimersByTime(100);
    expect(ran).toEqual(['other', 'other again', 'retry 5']);
  });
});

describe('dialogs', () => {
  it('one press at a time; the dialog closes after the action unless the button keeps it open', async () => {
    const close = vi.fn();
    const { busy, press } = new ButtonPress(close);
    let finish!: () => void;
    const action = vi.fn(() => new Promise<void>((r) => (finish = r)));
    const first = press({ label: 'Delete', action });
    expect(get(busy)).toBe(true);
    await press({ label: 'Delete', action }); // ignored while the first runs
    expect(action).toHaveBeenCalledTimes(1);
    finish();
    await first;
    expect([get(busy), close.mock.calls.length]).toEqual([false, 1]);
    await press({ label: 'Keep', autoClose: false });
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('a failing action frees the buttons and leaves the dialog open', async () => {
    const close = vi.fn();
    const { busy, press } = new ButtonPress(close);
    await expect(press({ label: 'Go', action: () => Promise.reject(new Error('locked')) })).rejects.toThrow('locked');
    expect([get(busy), close.mock.calls.length]).toEqual([false, 0]);
  });

  it('closing plays for its time once, however often it is asked', () => {
    vi.useFakeTimers();
    const onClose = vi.fn();
    const { closing, close } = new Closing(150, onClose);
    close();
    close();
    expect(get(closing)).toBe(true);
    vi.advanceTimersByTime(150);
    expect([get(closing), onClose.mock.calls.length]).toEqual([false, 1]);
    vi.useRealTimers();
  });

  it('a click lands outside the given elements only when none contains it', () => {
    const el = (...kids: unknown[]) => ({ contains: (t: unknown) => kids.includes(t) }) as unknown as Node;
    const target = {} as EventTarget;
    expect(isOutside(target, el(), undefined, null)).toBe(true);
    expect(isOutside(target, el(), el(target))).toBe(false);
  });
});
