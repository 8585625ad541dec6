import { describe, expect, it, vi } from 'vitest';
import { MarqueeSession, type DrawnBox, type MarqueePage } from './marquee-drag';

// A grid at (100, 50), 600 × 400 px, of 200 px cells with 8 px gaps and 50 px insets in
// 2 columns; the page's frames run when the test says.
function fakePage() {
  let offset = 0;
  let attached = true;
  const frames: ((time: number) => void)[] = [];
  const covered: number[][] = [];
  const boxes: (DrawnBox | null)[] = [];
  const calls: string[] = [];
  const page: MarqueePage = {
    scroller: () => (attached ? { left: 100, top: 50, width: 600, height: 400 } : null),
    region: () => ({ left: 100, top: 20, width: 600, height: 430 }),
    view: () => ({ offset, maxOffset: 2000 }),
    scrollBy: (d) => (offset = Math.min(2000, Math.max(0, offset + d))),
    geometry: () => ({
      count: 40,
      columns: 2,
      cellSize: 200,
      gap: 8,
      horizontalInset: 50,
      verticalInset: 50,
      offset: 0,
    }),
    begin: (ctrl) => calls.push(`begin ${ctrl}`),
    cover: (s) => covered.push([...s].sort((a, b) => a - b)),
    end: () => calls.push('end'),
    drawBox: (b) => boxes.push(b),
    setDragging: (on) => calls.push(`dragging ${on}`),
    clock: { frame: (cb) => frames.push(cb), cancelFrame: () => frames.splice(0) },
  };
  const runFrame = () => frames.shift()?.(0);
  return { page, covered, boxes, calls, runFrame, frames, detach: () => (attached = false), offset: () => offset };
}

const bg = {} as EventTarget;

describe('a marquee gesture', () => {
  it('shows after 5 px, covers the cells under it, and swallows the click after release', () => {
    const f = fakePage();
    const m = new MarqueeSession(f.page);
    m.pointerDown(0, bg, [bg], { x: 120, y: 80 }, false);
    expect(f.calls).toEqual(['begin false']);
    m.pointerMove({ x: 123, y: 84 }, 1, 0);
    expect(f.boxes).toEqual([]);
    // Content (20, 30) to (420, 300): rows 0 and 1, both columns.
    m.pointerMove({ x: 520, y: 350 }, 1, 10);
    expect(f.calls).toContain('dragging true');
    expect(f.covered.at(-1)).toEqual([0, 1, 2, 3]);
    expect(f.boxes.at(-1)).toMatchObject({ x: 20, y: 60, width: 400, height: 270 });
    m.release();
    expect(f.boxes.at(-1)).toBeNull();
    expect(f.calls.slice(-2)).toEqual(['end', 'dragging false']);
    expect(m.takeClick()).toBe(true);
    expect(m.takeClick()).toBe(false);
  });

  it('ignores a press off the background, and a release without a box keeps the click', () => {
    const f = fakePage();
    const m = new MarqueeSession(f.page);
    m.pointerDown(0, {} as EventTarget, [bg], { x: 120, y: 80 }, false);
    expect(m.active).toBe(false);
    m.pointerDown(0, bg, [bg], { x: 120, y: 80 }, true);
    m.release();
    expect(m.takeClick()).toBe(false);
  });

  it('scrolls near the bottom edge on each frame and covers what comes into view', () => {
    const f = fakePage();
    const m = new MarqueeSession(f.page);
    m.pointerDown(0, bg, [bg], { x: 120, y: 80 }, false);
    m.pointerMove({ x: 200, y: 445 }, 1, 0); // 5 px above the bottom edge
    const before = f.covered.length;
    for (let i = 0; i < 4; i++) f.runFrame();
    expect(f.offset()).toBeGreaterThan(100);
    expect(f.covered.length).toBe(before + 4);
    expect(Math.max(...f.covered.at(-1)!)).toBeGreaterThan(Math.max(...f.covered[before - 1]));
  });

  it('coalesces moves closer than 8 ms, ends when the button is up or the grid is gone', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const f = fakePage();
    const m = new MarqueeSession(f.page);
    m.pointerDown(0, bg, [bg], { x: 120, y: 80 }, false);
    m.pointerMove({ x: 300, y: 200 }, 1, 0);
    m.pointerMove({ x: 320, y: 220 }, 1, 4);
    expect(f.covered).toHaveLength(1);
    m.pointerMove({ x: 320, y: 220 }, 0, 20);
    expect(m.active).toBe(false);
    expect(log).toHaveBeenCalledWith('[RectSelect] ABORT move: buttons=0 (mouse released mid-drag)');

    m.pointerDown(0, bg, [bg], { x: 120, y: 80 }, false);
    m.pointerMove({ x: 300, y: 200 }, 1, 40);
    f.detach();
    m.pointerMove({ x: 310, y: 210 }, 1, 60);
    expect(m.active).toBe(false);
    expect(log).toHaveBeenCalledWith('[RectSelect] COLLISION: gridElement missing/disconnected, stopping');
    log.mockRestore();
  });
});
