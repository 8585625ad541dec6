import { describe, expect, it } from 'vitest';
import { friction, frameFactor, nextVelocity } from './smooth-wheel';
import { labelOf, stepCategory, stepState, type CycleCategory } from './cycle-label';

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
