import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { friction, frameFactor, nextVelocity } from './smooth-wheel';
import { labelOf, stepCategory, stepState, wheelDirection, type CycleCategory } from './cycle-label';
import { createButtonPress, createClosing } from './dialog';
import { isOutside } from './dom';
import { createDelay, debounced } from './timers';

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
    const d = createDelay(300, run);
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
});

describe('dialogs', () => {
  it('one press at a time; the dialog closes after the action unless the button keeps it open', async () => {
    const close = vi.fn();
    const { busy, press } = createButtonPress(close);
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
    const { busy, press } = createButtonPress(close);
    await expect(press({ label: 'Go', action: () => Promise.reject(new Error('locked')) })).rejects.toThrow('locked');
    expect([get(busy), close.mock.calls.length]).toEqual([false, 0]);
  });

  it('closing plays for its time once, however often it is asked', () => {
    vi.useFakeTimers();
    const onClose = vi.fn();
    const { closing, close } = createClosing(150, onClose);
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
