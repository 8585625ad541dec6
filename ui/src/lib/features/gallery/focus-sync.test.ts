import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { writable } from 'svelte/store';
import {
  catchUpCandidates,
  FocusSync,
  focusedProjectId,
  projectCounts,
  runLimited,
  takeDue,
  type FocusSyncSources,
  type ProjectEntry,
} from './focus-sync';

const assets = (...projects: number[]) => projects.map((project_id) => ({ project_id }));

describe('the focused project and the candidates', () => {
  it.each([
    { projects: [7, 3, 3, 7], focused: 7, order: [7, 3], why: 'a tie goes to the project whose assets came first' },
    { projects: [3, 7, 7], focused: 7, order: [7, 3], why: 'most assets wins over first place' },
    {
      projects: [2, 1, 1, 3, 3, 3, 2],
      focused: 3,
      order: [3, 2, 1],
      why: 'equal counts keep their order of appearance',
    },
    { projects: [0, 5, 0, 0], focused: 5, order: [5], why: 'assets without a project count for none' },
    { projects: [0, 0], focused: null, order: [], why: 'no asset has a project' },
    { projects: [], focused: null, order: [], why: 'nothing loaded' },
  ])('$why', ({ projects, focused, order }) => {
    const counts = projectCounts(assets(...projects));
    expect(focusedProjectId(counts)).toBe(focused);
    expect(catchUpCandidates(counts, new Set())).toEqual(order);
  });

  it('leaves out the projects already caught up', () => {
    expect(catchUpCandidates(projectCounts(assets(1, 2, 2, 3)), new Set([2]))).toEqual([1, 3]);
  });
});

describe('the catch-up time map', () => {
  it.each([
    { last: undefined, due: true },
    { last: 10_000 - 2999, due: false },
    { last: 10_000 - 3000, due: true },
    { last: 10_000 + 5, due: false }, // a clock set back holds the project back, never runs it twice at once
  ])('last caught up at $last: due $due', ({ last, due }) => {
    const times = new Map<number, number>(last === undefined ? [] : [[1, last]]);
    const out = takeDue([1], times, 10_000);
    expect(out).toEqual({ due: due ? [1] : [], skipped: due ? 0 : 1 });
    expect(times.get(1)).toBe(due ? 10_000 : last);
  });
});

// A task per item that ends when the test says so.
function gatedTasks() {
  const open = new Map<number, { resolve: () => void; reject: (e: Error) => void }>();
  const started: number[] = [];
  let inFlight = 0;
  let most = 0;
  const task = (id: number) =>
    new Promise<void>((resolve, reject) => {
      started.push(id);
      most = Math.max(most, ++inFlight);
      const done = () => inFlight--;
      open.set(id, {
        resolve: () => (done(), resolve()),
        reject: (e) => (done(), reject(e)),
      });
    });
  return { open, started, task, most: () => most };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('running five at a time', () => {
  it('starts five, then the next as one ends, and a failure stops none of the others', async () => {
    const g = gatedTasks();
    const failed: number[] = [];
    const all = runLimited([1, 2, 3, 4, 5, 6, 7, 8], 5, g.task, (id) => failed.push(id));
    await settle();
    expect(g.started).toEqual([1, 2, 3, 4, 5]);
    g.open.get(3)!.reject(new Error('Project not found: Query returned no rows'));
    await settle();
    expect(g.started).toEqual([1, 2, 3, 4, 5, 6]);
    g.open.get(1)!.resolve();
    g.open.get(2)!.resolve();
    await settle();
    expect(g.started).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    for (const id of [4, 5, 6, 7, 8]) g.open.get(id)!.resolve();
    await all;
    expect(g.most()).toBe(5);
    expect(failed).toEqual([3]);
  });

  it('runs fewer than five all at once, and nothing for no items', async () => {
    const g = gatedTasks();
    const all = runLimited([1, 2], 5, g.task, () => {});
    await settle();
    expect(g.started).toEqual([1, 2]);
    g.open.forEach((t) => t.resolve());
    await all;
    await runLimited([], 5, g.task, () => {});
    expect(g.started).toEqual([1, 2]);
  });
});

// A sync over stand-in sources: calls are recorded, catch-ups end at once unless `gate` holds
// them, and the clock is `clock.now`.
function makeSync(
  opts: { projects?: ProjectEntry[]; fromDb?: ProjectEntry[] | Error; failing?: number[]; gate?: boolean } = {},
) {
  const calls: string[] = [];
  let projects = opts.projects ?? [];
  const clock = { now: 100_000 };
  const external = writable(0);
  const held: Array<() => void> = [];
  let visible = true;
  const sources: FocusSyncSources = {
    switchFocusedProject: async (path) => void calls.push(`switch ${path}`),
    catchUpProject: (id) => {
      calls.push(`catch-up ${id}`);
      if (opts.failing?.includes(id))
        return Promise.reject(new Error('Failed to enqueue index task: the queue has stopped'));
      return opts.gate ? new Promise<void>((r) => held.push(r)) : Promise.resolve();
    },
    projects: () => projects,
    reloadProjects: async () => {
      calls.push('reload projects');
      if (opts.fromDb instanceof Error) throw opts.fromDb;
      projects = opts.fromDb ?? [];
    },
    externalChange: external,
    documentVisible: () => visible,
    clock: { now: () => clock.now },
    times: new Map(),
  };
  const sync = new FocusSync(sources);
  return {
    sync,
    calls,
    clock,
    external,
    release: (from = 0, count = held.length) => held.splice(from, count).forEach((r) => r()),
    hide: () => (visible = false),
    take: () => calls.splice(0),
  };
}

const P = { id: 1, path: '/work/P/P.uproject' };
const Q = { id: 2, path: '/work/Q/Q.uproject' };
const R = { id: 3, path: '/work/R/R.uproject' };

describe('focus sync', () => {
  let log: ReturnType<typeof vi.spyOn>;
  let warn: ReturnType<typeof vi.spyOn>;
  let error: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    log = vi.spyOn(console, 'log').mockImplementation(() => {});
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    error = vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it('focuses the project with most shown assets and catches up each shown project; an empty page does nothing', async () => {
    const s = makeSync({ projects: [P, Q, R] });
    await s.sync.afterFirstPage(assets(2, 1, 3, 1, 0));
    expect(s.take()).toEqual(['switch /work/P/P.uproject', 'catch-up 1', 'catch-up 2', 'catch-up 3']);
    await s.sync.afterFirstPage([]);
    expect(s.take()).toEqual([]);
  });

  it('a selection without project assets unfocuses and catches nothing up', async () => {
    const s = makeSync({ projects: [P] });
    await s.sync.afterFirstPage(assets(0, 0));
    expect(s.take()).toEqual(['switch ']);
  });

  it.each([
    {
      why: 'an empty store is filled from the core',
      projects: [],
      fromDb: [P, Q],
      expected: ['reload projects', 'switch /work/P/P.uproject'],
    },
    { why: 'a filled store without the project is not reloaded', projects: [Q], fromDb: [P, Q], expected: [] },
    {
      why: 'the core listing nothing leaves the project unfocused',
      projects: [],
      fromDb: [],
      expected: ['reload projects'],
    },
    {
      why: 'a refused listing is logged',
      projects: [],
      fromDb: new Error('database is locked'),
      expected: ['reload projects'],
    },
  ])('$why; the catch-ups go on', async ({ projects, fromDb, expected }) => {
    const s = makeSync({ projects, fromDb });
    await s.sync.afterFirstPage(assets(1, 1, 2));
    expect(s.take()).toEqual([...expected, 'catch-up 1', 'catch-up 2']);
    expect(error.mock.calls.some((c: unknown[]) => c[0] === '[Sync] Failed to reload projects store:')).toBe(
      fromDb instanceof Error,
    );
  });

  it('within 3 s of a catch-up a regained focus skips the project; after 3 s it catches it up again', async () => {
    const s = makeSync({ projects: [P, Q] });
    await s.sync.afterFirstPage(assets(1, 1, 2));
    s.take();
    s.clock.now += 1000;
    // Another collection: its new project only, the shown ones are caught up already.
    await s.sync.afterFirstPage(assets(1, 1, 3));
    expect(s.take()).toEqual(['switch /work/P/P.uproject', 'catch-up 3']);
    s.clock.now += 1999;
    await s.sync.onFocus(assets(1, 1, 3));
    expect(s.take()).toEqual(['switch /work/P/P.uproject']);
    expect(log).toHaveBeenCalledWith('[Sync] ⏭️ Debounce: skipping ', 2);
    s.clock.now += 1;
    await s.sync.onFocus(assets(1, 1, 3));
    expect(s.take()).toEqual(['switch /work/P/P.uproject', 'catch-up 1']);
    expect(log).toHaveBeenLastCalledWith('[Sync] ⏭️ Debounce: skipping ', 1);
    s.clock.now += 1000;
    await s.sync.onFocus(assets(1, 1, 3));
    expect(s.take()).toEqual(['switch /work/P/P.uproject', 'catch-up 3']);
  });

  it('a failed catch-up is reported with its project and the others go on', async () => {
    const s = makeSync({ projects: [P], failing: [2] });
    await s.sync.afterFirstPage(assets(1, 2, 3));
    expect(s.take()).toEqual(['switch /work/P/P.uproject', 'catch-up 1', 'catch-up 2', 'catch-up 3']);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0].slice(0, 2)).toEqual(['[Sync] ⚠️ Catch-up failed for project ', 2]);
  });

  it('a regained focus does nothing while the page is hidden, and keeps the caught-up record', async () => {
    const s = makeSync({ projects: [P] });
    await s.sync.afterFirstPage(assets(1));
    s.take();
    s.clock.now += 5000;
    s.hide();
    await s.sync.onFocus(assets(1));
    await s.sync.afterFirstPage(assets(1));
    expect(s.take()).toEqual(['switch /work/P/P.uproject']);
  });
});

describe('the running mark and the watcher catch-up', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it('ignores the watcher for 1000 ms after the grid is made, and its current value always', async () => {
    const s = makeSync({ projects: [P] });
    const stop = s.sync.watch(() => assets(1, 2));
    expect(s.take()).toEqual([]);
    s.clock.now += 999;
    s.external.set(1);
    await settle();
    expect(s.take()).toEqual([]);
    expect(console.log).toHaveBeenCalledWith('[AssetGrid] ⏳ Ignoring watcher event during startup grace period');
    s.clock.now += 1;
    s.external.set(2);
    await settle();
    expect(s.take()).toEqual(['catch-up 1', 'catch-up 2']);
    stop();
    s.clock.now += 5000;
    s.external.set(3);
    await settle();
    expect(s.take()).toEqual([]);
  });

  it('catches up only the projects not caught up in the last 3 s, whatever the caught-up record says', async () => {
    const s = makeSync({ projects: [P] });
    await s.sync.afterFirstPage(assets(1));
    s.clock.now += 2000;
    s.take();
    await s.sync.onExternalChange(assets(1, 2, 2));
    expect(s.take()).toEqual(['catch-up 2']);
    s.clock.now += 1000;
    await s.sync.onExternalChange(assets(1, 2, 2));
    expect(s.take()).toEqual(['catch-up 1']);
    await s.sync.onExternalChange(assets(1, 2));
    await s.sync.onExternalChange(assets(0));
    await s.sync.onExternalChange([]);
    expect(s.take()).toEqual([]);
  });

  it('the watcher and the focus sync never overlap; a new selection runs regardless; the clean-up frees the mark', async () => {
    const s = makeSync({ projects: [P], gate: true });
    s.clock.now += 5000;
    const watcher = s.sync.onExternalChange(assets(1));
    expect(s.sync.running).toBe(true);
    s.clock.now += 5000;
    await s.sync.onFocus(assets(1));
    await s.sync.onExternalChange(assets(1));
    expect(s.take()).toEqual(['catch-up 1']);
    const selection = s.sync.afterFirstPage(assets(1));
    await settle();
    expect(s.take()).toEqual(['switch /work/P/P.uproject', 'catch-up 1']);
    s.sync.cleanup();
    expect(s.sync.running).toBe(false);
    s.clock.now += 5000;
    const focus = s.sync.onFocus(assets(1));
    await settle();
    expect(s.take()).toEqual(['switch /work/P/P.uproject', 'catch-up 1']);
    expect(s.sync.running).toBe(true);
    s.release(0, 2); // the watcher's and the selection's catch-ups end
    await Promise.all([watcher, selection]);
    expect(s.sync.running).toBe(true); // the older run ending leaves the newer one's mark alone
    s.release(0, 1);
    await focus;
    expect(s.sync.running).toBe(false);
  });

  it('a failed watcher catch-up is logged and the others go on', async () => {
    const s = makeSync({ projects: [P], failing: [1] });
    s.clock.now += 5000;
    await s.sync.onExternalChange(assets(1, 2));
    expect(s.take()).toEqual(['catch-up 1', 'catch-up 2']);
    expect(console.error).toHaveBeenCalledWith('[AssetGrid] ❌ Sync error:', expect.any(Error));
  });
});
