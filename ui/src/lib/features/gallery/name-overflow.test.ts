import { describe, expect, it } from 'vitest';
import { nameOverflows, withNameOverflow } from './name-overflow';

describe('card name overflow', () => {
  it.each([
    { text: 120, box: 100, overflows: true },
    { text: 100.4, box: 100, overflows: false }, // fractional text in a whole-pixel box
    { text: 100.6, box: 100, overflows: true },
    { text: 80, box: 100, overflows: false },
    { text: 100, box: 100, overflows: false },
    { text: 50, box: 0, overflows: false }, // a box not laid out yet
    { text: 0, box: 100, overflows: false }, // an empty name
  ])('text $text in box $box: $overflows', ({ text, box, overflows }) => {
    expect(nameOverflows({ text, box })).toBe(overflows);
  });

  it('keeps the same map when the answer is unchanged, so that no card redraws', () => {
    const a = withNameOverflow(new Map(), 7, true);
    expect(withNameOverflow(a, 7, true)).toBe(a);
    const b = withNameOverflow(a, 7, false);
    expect(b).not.toBe(a);
    expect(a.get(7)).toBe(true);
    expect(b.get(7)).toBe(false);
  });

  it('keeps asset and folder ids apart even when they read alike', () => {
    const m = withNameOverflow(withNameOverflow(new Map(), 5, true), '5', false);
    expect([m.get(5), m.get('5')]).toEqual([true, false]);
  });
});
