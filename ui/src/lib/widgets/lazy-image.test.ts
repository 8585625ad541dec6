import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  answersShown,
  BATCH,
  isNear,
  LazyPicture,
  LazyRegistry,
  nextLazyId,
  retryDelay,
  startOf,
  type Box,
  type RegistryPage,
} from './lazy-image';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

function picture(opts: { skip?: boolean; handler?: boolean; resolve?: (p: string) => string | null } = {}) {
  const shown: (string | null)[] = [];
  const state = { failed: false, settled: 0, errors: 0 };
  const p = new LazyPicture(
    {
      show(src, failed) {
        shown.push(src);
        state.failed = failed;
      },
      settle: () => void state.settled++,
      onError: () => void state.errors++,
    },
    {
      resolve: opts.resolve ?? ((x) => `/asset/${x}`),
      skipRetryOnError: () => !!opts.skip,
      hasErrorHandler: () => opts.handler ?? true,
    },
  );
  return { p, shown, state, loads: () => shown.filter((s) => s !== null) };
}

describe('a picture that fails', () => {
  it('is tried four times, 450, 675 and 1012.5 ms apart with a fresh "t=", then shows the error', () => {
    const { p, state, loads } = picture();
    expect([1, 2, 3].map(retryDelay)).toEqual([450, 675, 1012.5]);
    p.setSource('a.png');
    p.load();
    expect(loads()).toEqual(['/asset/a.png']);
    const at: number[] = [];
    for (const wait of [450, 675, 1012.5]) {
      p.onFailure();
      vi.advanceTimersByTime(wait - 1);
      expect(loads()).toHaveLength(at.length + 1);
      vi.advanceTimersByTime(1);
      at.push(Date.now());
    }
    expect(loads()).toEqual(['/asset/a.png', ...at.map((t) => `/asset/a.png?t=${t}`)]);
    expect(state.errors).toBe(0);
    p.onFailure();
    expect(state).toMatchObject({ failed: true, errors: 1, settled: 1 });
    vi.advanceTimersByTime(10_000);
    expect(loads()).toHaveLength(4);
  });

  it('is not retried once its path changed', () => {
    const { p, loads } = picture();
    p.setSource('a.png');
    p.load();
    p.onFailure();
    p.setSource('b.png');
    vi.advanceTimersByTime(5_000);
    expect(loads()).toEqual(['/asset/a.png']);
  });

  it.each([
    ['skip with a handler', { skip: true, handler: true }, 1],
    ['skip without a handler', { skip: true, handler: false }, 4],
    ['no skip', { skip: false, handler: true }, 4],
  ])('%s: %d tries', (_name, opts, tries) => {
    const { p, loads, state } = picture(opts);
    p.setSource('a.png');
    p.load();
    for (let i = 0; i < 4 && !state.failed; i++) {
      p.onFailure();
      vi.advanceTimersByTime(2_000);
    }
    expect(loads()).toHaveLength(tries);
    expect(state.failed).toBe(true);
  });
});

describe('a picture address', () => {
  it('carries the version as "t=" and loads once per source', () => {
    const { p, loads } = picture({ resolve: (x) => `/asset/${x}?k=1` });
    p.setSource('a.png', 77);
    p.load();
    p.load();
    p.onLoad();
    p.load();
    expect(loads()).toEqual(['/asset/a.png?k=1&t=77']);
    expect(p.setSource('a.png', 77)).toBe(false);
    p.setSource('a.png', 78);
    p.load();
    expect(loads().at(-1)).toBe('/asset/a.png?k=1&t=78');
  });

  it('goes to the error state at once when the path has no address, and shows nothing without a path', () => {
    const refused = picture({ resolve: () => null });
    refused.p.setSource('https://elsewhere/x.png');
    refused.p.load();
    expect(refused.state).toMatchObject({ failed: true, errors: 1 });
    const none = picture();
    none.p.setSource(null);
    none.p.load();
    expect(none.loads()).toEqual([]);
    expect(none.state.failed).toBe(false);
  });

  it('ids are unique and name the loader', () => {
    const a = nextLazyId();
    expect(a).toMatch(/^lazy-\d+-\d+$/);
    expect(nextLazyId()).not.toBe(a);
  });
});

describe('when a picture starts loading', () => {
  it.each([
    [true, false, false, 'now'],
    [false, true, false, 'now'],
    [false, false, false, 'never'],
    [true, false, true, 'when-still'],
    [false, true, true, 'when-still'],
    [false, false, true, 'when-seen'],
  ] as const)('shouldLoad %s, immediate %s, in a grid %s: %s', (should, immediate, inGrid, start) => {
    expect(startOf(should, immediate, inGrid)).toBe(start);
  });

  it.each([
    [{ top: 0, bottom: 100, left: 0, right: 100 }, true],
    [{ top: 1300, bottom: 1400, left: 0, right: 100 }, true], // 300 px below
    [{ top: 1301, bottom: 1401, left: 0, right: 100 }, false],
    [{ top: -400, bottom: -300, left: 0, right: 100 }, true],
    [{ top: -401, bottom: -301, left: 0, right: 100 }, false],
    [{ top: 0, bottom: 100, left: 1001, right: 1100 }, false], // beside the grid
  ])('near %j: %s', (el, near) => {
    expect(isNear(el, { top: 0, bottom: 1000, left: 0, right: 1000 })).toBe(near);
  });
});

describe('pictures inside a grid', () => {
  function grid() {
    const frames: ((time: number) => void)[] = [];
    const boxes = new Map<Element, Box>();
    let report: (el: Element, visible: boolean) => void = () => {};
    let activity: () => void = () => {};
    const page: RegistryPage = {
      now: () => Date.now(),
      setTimeout: (run, ms) => setTimeout(run, ms),
      clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
      frame: (run) => void frames.push(run),
      watch(_root, r, a) {
        report = r;
        activity = a;
        return () => {};
      },
      box: (el) => boxes.get(el) ?? { top: 5000, bottom: 5100, left: 0, right: 100 },
    };
    const root = { id: 'root' } as unknown as Element;
    boxes.set(root, { top: 0, bottom: 1000, left: 0, right: 1000 });
    const registry = new LazyRegistry(page);
    const loaded: number[] = [];
    const cards = (n: number) =>
      Array.from({ length: n }, (_, i) => {
        const el = { id: i } as unknown as Element;
        registry.register(el, root, () => loaded.push(i));
        return el;
      });
    const runFrames = (limit = Infinity) => {
      for (let n = 0; n < limit && frames.length; n++) frames.shift()!(0);
    };
    return {
      registry,
      cards,
      loaded,
      runFrames,
      boxes,
      report: (el: Element, v: boolean) => report(el, v),
      scroll: () => activity(),
    };
  }

  it('load nothing while the grid scrolls, and together once it has rested 500 ms', () => {
    const g = grid();
    const els = g.cards(3);
    g.scroll(); // the cards appear during a fling
    for (const el of els) g.registry.want(el);
    for (let t = 0; t < 2_000; t += 16) {
      vi.advanceTimersByTime(16);
      g.runFrames();
      g.scroll();
    }
    expect(g.loaded).toEqual([]);
    vi.advanceTimersByTime(499);
    g.runFrames();
    expect(g.loaded).toEqual([]);
    vi.advanceTimersByTime(1);
    g.runFrames();
    expect(g.loaded).toEqual([0, 1, 2]);
  });

  it('load at once when the grid has not scrolled', () => {
    const g = grid();
    const [el] = g.cards(1);
    g.registry.want(el);
    g.runFrames();
    expect(g.loaded).toEqual([0]);
  });

  it('load the seen or near ones, at most 200 a frame, and forget the removed', () => {
    const g = grid();
    const els = g.cards(BATCH + 50);
    g.boxes.set(els[1], { top: 1200, bottom: 1300, left: 0, right: 100 }); // near, never reported
    for (const el of els) g.report(el, true);
    g.report(els[0], false); // scrolled out again before the batch ran
    g.registry.unregister(els[2]);
    g.runFrames(1);
    expect(g.loaded.length).toBe(BATCH - 1); // the first 200 waiting, the one scrolled out not loaded
    g.runFrames();
    expect(g.loaded.length).toBe(els.length - 2);
    expect(g.loaded).not.toContain(2);
    expect(g.registry.size).toBe(els.length - 1);
  });

  it('take a picture reported and then hidden off the waiting set without loading it', () => {
    const g = grid();
    const [el] = g.cards(1);
    g.report(el, true);
    g.report(el, false);
    g.runFrames();
    expect(g.loaded).toEqual([]);
    g.report(el, true);
    g.runFrames();
    expect(g.loaded).toEqual([0]);
  });
});

describe("a picture element's report", () => {
  const el = (isConnected: boolean, src: string | null) => ({
    isConnected,
    getAttribute: (n: string) => (n === 'src' ? src : null),
  });
  it.each([
    ['the element showing the address', el(true, '/asset/a.png'), '/asset/a.png', true],
    ['an element taken off the page', el(false, '/asset/a.png'), '/asset/a.png', false],
    ['an element of an address shown before', el(true, '/asset/a.png'), '/asset/b.png', false],
    ['nothing shown now', el(true, '/asset/a.png'), null, false],
    ['no element', null, '/asset/a.png', false],
  ])('%s', (_what, element, shown, counts) => {
    expect(answersShown(element, shown)).toBe(counts);
  });
});
