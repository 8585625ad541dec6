import { describe, expect, it } from 'vitest';
import { drawableColor, withDrawableColor } from './stored-color';

describe('stored collection colours', () => {
  it.each([
    ['#abc', true],
    ['#A1B2C3', true],
    ['#a1b2c3cc', true],
    ['rgb(255, 0, 12)', true],
    ['rgba(10,20,30,0.5)', true],
    ['rgb(10 20 30 / 50%)', true],
    ['hsl(210deg 40% 50%)', true],
    ['url(http://127.0.0.1:9/steal)', false],
    ['url(#a)', false],
    ['var(--accent)', false],
    ['red', false],
    ['#abcde', false],
    ['rgb(1, 2)', false],
    ['#abc;background:url(x)', false],
    ['rgb(1,2,3) url(x)', false],
    [' #abc', false],
    ['', false],
    [`rgb(${'1'.repeat(80)}, 1, 1)`, false],
  ])('%j may be drawn: %s', (color, drawn) => {
    expect(drawableColor(color)).toBe(drawn ? color : null);
  });

  it('leave a record’s colour out when it may not be drawn, and the rest as it was', () => {
    const good = { id: 'a', color: '#fff' };
    expect(withDrawableColor(good)).toBe(good);
    expect(withDrawableColor({ id: 'b', color: 'url(x)', name: 'B' })).toEqual({ id: 'b', name: 'B' });
    expect(withDrawableColor({ id: 'c', color: null })).toEqual({ id: 'c', color: null });
  });
});
