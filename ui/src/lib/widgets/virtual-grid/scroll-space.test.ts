import { describe, expect, it } from 'vitest';
import { contentHeight, renderedRows, rowCount } from './geometry';
import { createSmoothWheelHandler } from '../smooth-wheel';
import { SCROLL_CAP, ScrollSpace, virtualScrollTarget } from './scroll-space';

// The gallery's default layout in a 1000 px viewport: 4 columns of 200 px cards.
const PITCH = 208;
const VIEWPORT = 1000;
const heightFor = (assets: number) => contentHeight(rowCount(assets, 4), 200, 8, 50);

function spaceFor(assets: number) {
  const s = new ScrollSpace();
  s.setExtent(heightFor(assets), VIEWPORT);
  return s;
}

// The rows a reader draws: content offset minus the top inset, as the grid does.
const lastDrawnRow = (s: ScrollSpace, rows: number) => renderedRows(rows, PITCH, s.offset - 50, VIEWPORT, 3).last;

describe('scroll space below the cap', () => {
  it.each([100_000, 288_000])('%d assets: every mapping is the identity', (assets) => {
    const s = spaceFor(assets);
    expect(heightFor(assets)).toBeLessThanOrEqual(SCROLL_CAP);
    expect(s.capped).toBe(false);
    expect(s.physicalHeight).toBe(heightFor(assets));
    expect(s.onScroll(123_456)).toBe(123_456);
    expect(s.scrollBy(100)).toBe(123_556);
    expect(s.placeY(5000, 999)).toBe(5000);
    expect(s.scrollTo(-50)).toBe(0);
  });
});

describe('scroll space of a million assets', () => {
  const rows = rowCount(1_000_000, 4);

  it('caps the phantom and keeps the full virtual range', () => {
    const s = spaceFor(1_000_000);
    expect(s.capped).toBe(true);
    expect(s.physicalHeight).toBe(SCROLL_CAP);
    expect(s.maxOffset).toBe(52_000_092 - VIEWPORT);
  });

  it('shows the last row when the scrollbar is dragged to the end', () => {
    const s = spaceFor(1_000_000);
    s.onScroll(SCROLL_CAP - VIEWPORT);
    expect(s.offset).toBe(s.maxOffset);
    expect(lastDrawnRow(s, rows)).toBe(rows - 1);
  });

  it('maps a scrollbar jump proportionally', () => {
    const s = spaceFor(1_000_000);
    s.onScroll((SCROLL_CAP - VIEWPORT) / 2);
    expect(s.offset).toBeCloseTo(s.maxOffset / 2, 6);
    expect(s.fraction()).toBeCloseTo(0.5, 9);
  });

  it('moves a wheel notch one to one, as at 100k, and ignores the echo of its own re-anchoring', () => {
    const big = spaceFor(1_000_000);
    const small = spaceFor(100_000);
    for (const s of [big, small]) s.scrollTo(400_000);
    const bigTop = big.scrollBy(100);
    const smallTop = small.scrollBy(100);
    expect(big.offset).toBe(400_100);
    expect(small.offset).toBe(400_100);
    expect(smallTop).toBe(400_100);
    // The browser reports the re-anchored position rounded either way; that is no jump.
    expect(big.onScroll(Math.floor(bigTop))).toBe(400_100);
    expect(big.onScroll(Math.ceil(bigTop))).toBe(400_100);
    // A drag of the thumb by a few pixels is one.
    const dragged = spaceFor(1_000_000);
    dragged.scrollTo(400_100);
    expect(dragged.onScroll(Math.round(bigTop) + 5)).toBeGreaterThan(400_110);
    // Ten more notches add up exactly.
    for (let i = 0; i < 10; i++) big.onScroll(Math.round(big.scrollBy(100)));
    expect(big.offset).toBe(401_100);
    // The thumb follows: the anchored scrollTop is the proportional place.
    expect(big.scrollTopFor(big.offset) / (SCROLL_CAP - VIEWPORT)).toBeCloseTo(big.fraction(), 12);
  });

  it('places cells relative to the viewport', () => {
    const s = spaceFor(1_000_000);
    const top = s.scrollTo(30_000_000);
    // A cell 250 px below the viewport's top sits 250 px below the element's scrollTop.
    expect(s.placeY(30_000_250, top)).toBeCloseTo(top + 250, 6);
  });

  it('clamps wheel movement at both ends', () => {
    const s = spaceFor(1_000_000);
    s.scrollTo(50);
    expect(s.scrollBy(-100)).toBe(0);
    expect(s.offset).toBe(0);
    s.scrollTo(s.maxOffset - 10);
    s.scrollBy(100);
    expect(s.offset).toBe(s.maxOffset);
  });

  it('keeps the offset within a shrunk range', () => {
    const s = spaceFor(1_000_000);
    s.scrollTo(s.maxOffset);
    s.setExtent(heightFor(200_000), VIEWPORT);
    expect(s.capped).toBe(false);
    expect(s.offset).toBe(heightFor(200_000) - VIEWPORT);
  });
});

describe('smoothed wheel in the scroll space', () => {
  // A notch of 100 glides over frames; the distance covered in content is the same whether the
  // space is scaled or not, while the element's own scrollTop moves proportionally.
  function glide(assets: number) {
    const s = spaceFor(assets);
    s.scrollTo(5_000_000);
    const el = { isConnected: true, scrollTop: s.scrollTopFor(s.offset) } as unknown as HTMLElement;
    let now = 0;
    let pending: ((t: number) => void) | null = null;
    const clock = {
      now: () => now,
      frame: (cb: (t: number) => void) => ((pending = cb), 1),
      cancelFrame: () => (pending = null),
    };
    const handler = createSmoothWheelHandler(
      { getScrollElement: () => el, scrollTarget: () => virtualScrollTarget(s, (v) => (el.scrollTop = s.scrollTo(v))) },
      clock,
    );
    const start = { offset: s.offset, top: el.scrollTop };
    handler({
      deltaX: 0,
      deltaY: 100,
      ctrlKey: false,
      metaKey: false,
      defaultPrevented: false,
      preventDefault() {},
    } as WheelEvent);
    for (let i = 0; i < 200 && pending; i++) {
      now += 16.67;
      const cb: (t: number) => void = pending;
      pending = null;
      cb(now);
    }
    return { moved: s.offset - start.offset, physical: el.scrollTop - start.top, capped: s.capped };
  }

  it('moves the content one to one per notch above the cap, the element proportionally', () => {
    const plain = glide(100_000);
    const scaled = glide(1_000_000);
    expect([plain.capped, scaled.capped]).toEqual([false, true]);
    expect(plain.moved).toBeGreaterThan(100);
    expect(scaled.moved).toBeCloseTo(plain.moved, 6);
    expect(plain.physical).toBeCloseTo(plain.moved, 6);
    expect(scaled.physical).toBeLessThan(scaled.moved / 2);
  });
});
