import { describe, expect, it } from 'vitest';
import { clamp, hexToHsl, hslToHex, isValidHex, normalizeHex } from './color';

describe('colour helpers', () => {
  it.each([
    ['#ABC', '#aabbcc'],
    [' #ABC ', '#aabbcc'],
    ['a1B2c3', '#a1b2c3'],
    ['#ABCDEF12', '#abcdef'],
    ['', '#000000'],
  ])('normalizeHex(%j) is %s', (text, hex) => {
    expect(normalizeHex(text)).toBe(hex);
  });

  it.each([
    ['#abc', true],
    ['ABCDEF', true],
    ['#a1b2c3', true],
    ['#abcd', false],
    ['#ggg', false],
    [' #abc', false],
    ['', false],
    ['#abcdef0', false],
  ])('isValidHex(%j) is %s', (text, valid) => {
    expect(isValidHex(text)).toBe(valid);
  });

  it.each([
    ['#ff0000', { h: 0, s: 100, l: 50 }],
    ['#0000ff', { h: 240, s: 100, l: 50 }],
    ['#336699', { h: 210, s: 50, l: 40 }],
    // Rounded to whole degrees and percents.
    ['#9ca3af', { h: 218, s: 11, l: 65 }],
    ['#808080', { h: 0, s: 0, l: 50 }],
    ['#fff', { h: 0, s: 0, l: 100 }],
    ['red', { h: 0, s: 0, l: 50 }],
    ['', { h: 0, s: 0, l: 50 }],
  ])('hexToHsl(%j) is %o', (text, hsl) => {
    expect(hexToHsl(text)).toEqual(hsl);
  });

  it.each([
    [-120, 100, 50, '#0000ff'],
    [0, 100, 50, '#ff0000'],
    [360, 100, 50, '#ff0000'],
    [480, 100, 50, '#00ff00'],
    [210, 50, 40, '#336699'],
    // A grey for saturation 0, whatever the hue; 50 % rounds 127.5 up.
    [200, 0, 50, '#808080'],
    // Out-of-range saturation and lightness are clamped.
    [120, 150, -5, '#000000'],
    [120, 150, 120, '#ffffff'],
    [60, -10, 20, '#333333'],
  ])('hslToHex(%d, %d, %d) is %s', (h, s, l, hex) => {
    expect(hslToHex(h, s, l)).toBe(hex);
  });

  it('a colour the sliders can reach survives the round trip', () => {
    for (const hex of ['#336699', '#ff0000', '#00ff00', '#808080', '#000000'])
      expect(hslToHex(...(Object.values(hexToHsl(hex)) as [number, number, number]))).toBe(hex);
  });

  it.each([
    [5, 0, 10, 5],
    [-1, 0, 10, 0],
    [11, 0, 10, 10],
  ])('clamp(%d, %d, %d) is %d', (v, min, max, out) => {
    expect(clamp(v, min, max)).toBe(out);
  });
});
