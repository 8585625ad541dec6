import { describe, expect, it } from 'vitest';
import { keyScroll, ScrollActivity, Throttle, wheelPixels, type ActivityClock } from './grid-activity';

// Timers driven by hand.
function fakeTimers() {
  let now = 0;
  let queue: { at: number; fn: () => void; id: number }[] = [];
  let next = 0;
  const timers: ActivityClock = {
    now: () => now,
    setTimeout: (fn, ms) => {
      const id = ++next;
      queue.push({ at: now + ms, fn, id });
      return id;
    },
    clearTimeout: (id) => (queue = queue.filter((t) => t.id !== id)),
  };
  const advance = (ms: number) => {
    const end = now + ms;
    for (;;) {
      const due = queue.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      queue = queue.filter((t) => t !== due);
      now = due.at;
      due.fn();
    }
    now = end;
  };
  return { timers, advance };
}

describe('scrolling flag', () => {
  it('turns on at the first event and off 120 ms after the last', () => {
    const { timers, advance } = fakeTimers();
    const seen: boolean[] = [];
    const a = new ScrollActivity((s) => seen.push(s), timers);
    a.mark();
    advance(100);
    a.mark();
    advance(100);
    expect(seen).toEqual([true]);
    advance(20);
    expect(seen).toEqual([true, false]);
    a.mark();
    a.dispose();
    advance(500);
    expect(seen).toEqual([true, false, true]);
  });
});

describe('layout announcements', () => {
  it('sends at most one per 100 ms, a later request when the window ends with its latest source and time', () => {
    const { timers, advance } = fakeTimers();
    const sent: [string, number][] = [];
    const t = new Throttle<string>((v, at) => sent.push([v, at]), timers);
    t.request('a');
    advance(30);
    t.request('b');
    advance(30);
    t.request('c');
    expect(sent).toEqual([['a', 0]]);
    advance(40);
    expect(sent).toEqual([
      ['a', 0],
      ['c', 60],
    ]);
    advance(100);
    t.request('d');
    expect(sent.at(-1)).toEqual(['d', 200]);
  });
});

describe('scroll distances', () => {
  it.each([
    [{ deltaY: 100, deltaMode: 0 }, 100],
    [{ deltaY: 3, deltaMode: 1 }, 120],
    [{ deltaY: -1, deltaMode: 2 }, -800],
  ])('wheel %j moves %i px on an 800 px page', (e, px) => {
    expect(wheelPixels(e, 800)).toBe(px);
  });

  it.each([
    ['ArrowDown', { by: 40 }],
    ['PageUp', { by: -720 }],
    ['Home', { to: 0 }],
    ['End', { to: 5000 }],
    [' ', null], // Space on the grid clears the selection
    ['a', null],
  ])('key %j', (key, step) => {
    expect(keyScroll(key, 800, 5000)).toEqual(step);
  });
});
