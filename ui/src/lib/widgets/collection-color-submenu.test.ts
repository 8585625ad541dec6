import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { colorSubmenuProps, ColorPicker, keepsKey, sliderGradients, storedColorOf } from './collection-color-submenu';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function picker(initialColor = '#ff0000', stored: string | null = null) {
  const applied: string[] = [];
  const apply = vi.fn(async (_ids: readonly string[], color: string) => void applied.push(color));
  const p = new ColorPicker({ collectionIds: ['a', 'b'], initialColor, apply, storedColor: () => stored });
  return { p, apply, applied };
}

describe('colour submenu', () => {
  it('shows the initial colour as hue, saturation and lightness without applying it', () => {
    const { p, apply } = picker('#336699');
    expect(get(p)).toEqual({ hex: '#336699', h: 210, s: 50, l: 40 });
    vi.advanceTimersByTime(1000);
    p.destroy();
    expect(apply).not.toHaveBeenCalled();
  });

  it('applies a slider 120 ms after its last move, once, for every id', () => {
    const { p, apply } = picker('#ff0000');
    p.slide('h', 10);
    vi.advanceTimersByTime(100);
    p.slide('h', 120);
    expect(get(p).hex).toBe('#00ff00');
    vi.advanceTimersByTime(119);
    expect(apply).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(apply.mock.calls).toEqual([[['a', 'b'], '#00ff00']]);
    vi.advanceTimersByTime(1000);
    expect(apply).toHaveBeenCalledTimes(1);
  });

  it('applies at once on release, and the rest timer then does nothing more', async () => {
    const { p, applied } = picker('#ff0000');
    p.slide('l', 25);
    await p.release();
    expect(applied).toEqual(['#800000']);
    vi.advanceTimersByTime(500);
    expect(applied).toEqual(['#800000']);
  });

  it('a swatch shows and applies at once', async () => {
    const { p, applied } = picker('#ff0000');
    await p.choose('#ABC');
    expect(get(p)).toEqual({ hex: '#aabbcc', h: 210, s: 25, l: 73 });
    expect(applied).toEqual(['#aabbcc']);
  });

  it('a submenu closed while a slider rests applies the waiting colour', () => {
    const { p, applied } = picker('#ff0000');
    p.slide('h', 240);
    p.destroy();
    expect(applied).toEqual(['#0000ff']);
    vi.advanceTimersByTime(500);
    expect(applied).toEqual(['#0000ff']);
  });

  it('a refused colour logs and shows the colour the collections kept', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { p, apply } = picker('#ff0000', '#112233');
    apply.mockRejectedValueOnce(new Error('disk full'));
    await p.choose('#00ff00');
    expect(error).toHaveBeenCalledWith('[CollectionColorSubmenu] Failed to set color:', expect.any(Error));
    expect(get(p).hex).toBe('#112233');
  });

  it('a refusal arriving after the user moved on keeps what the user sees', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { p, apply } = picker('#ff0000', '#112233');
    let refuse!: (e: Error) => void;
    apply.mockImplementationOnce(() => new Promise((_, reject) => (refuse = reject)));
    const first = p.choose('#00ff00');
    p.slide('h', 240);
    refuse(new Error('no'));
    await first;
    expect(get(p).hex).toBe('#0000ff');
  });
});

describe('colour submenu props', () => {
  it.each([
    [
      { collectionIds: ['a', 'b'], initialColor: '#ABC' },
      { collectionIds: ['a', 'b'], initialColor: '#aabbcc' },
    ],
    [
      { collectionIds: ['a', 7, '', null], initialColor: 'red' },
      { collectionIds: ['a'], initialColor: '#9ca3af' },
    ],
    [{}, { collectionIds: [], initialColor: '#9ca3af' }],
    [null, { collectionIds: [], initialColor: '#9ca3af' }],
  ])('%o gives %o', (raw, props) => {
    expect(colorSubmenuProps(raw as Record<string, unknown> | null)).toEqual(props);
  });

  it.each([
    [['b', 'a'], '#00ff00'],
    [['c', 'a'], '#ff0000'],
    [['c', 'd'], null],
  ])('the colour kept for %o is %s', (ids, color) => {
    const records = [
      { id: 'a', color: '#FF0000' },
      { id: 'b', color: '#0f0' },
      { id: 'c', color: null },
      { id: 'd', color: 'nope' },
    ];
    expect(storedColorOf(records, ids)).toBe(color);
  });
});

describe('slider tracks and keys', () => {
  it('draws the tracks from the colour', () => {
    const t = sliderGradients({ h: 210, s: 50, l: 40 });
    expect(t.hue).toBe(
      'linear-gradient(to right, hsl(0, 100%, 50%) 0%, hsl(60, 100%, 50%) 16.67%, hsl(120, 100%, 50%) 33.33%, hsl(180, 100%, 50%) 50%, hsl(240, 100%, 50%) 66.67%, hsl(300, 100%, 50%) 83.33%, hsl(360, 100%, 50%) 100%)',
    );
    expect(t.saturation).toBe('linear-gradient(to right, hsl(210, 0%, 40%), hsl(210, 100%, 40%))');
    expect(t.lightness).toBe('linear-gradient(to right, hsl(210, 50%, 0%), hsl(210, 50%, 50%), hsl(210, 50%, 100%))');
  });

  it.each([
    ['ArrowUp', true],
    ['Enter', true],
    [' ', true],
    ['Escape', false],
  ])('%j stays in the submenu: %s', (key, kept) => {
    expect(keepsKey(key)).toBe(kept);
  });
});
