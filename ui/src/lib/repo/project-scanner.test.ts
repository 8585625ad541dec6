import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import type { ProjectRecord, ScanCandidate } from '../core/ipc';
import type { ProjectItem } from './project-list';
import { ProjectScanner, type ProjectScannerSources } from './project-scanner';

const KEY = 'orlix-projects-cache-v2';
const MIN = 60_000;

type Answer = (args: any) => unknown;

// A stand-in core: commands answer from `answers` (null when absent), events go to the
// listeners the scanner added.
function makeCore(answers: Record<string, Answer> = {}) {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const calls: Array<[string, unknown]> = [];
  const invoke = vi.fn(async (cmd: string, args?: unknown) => {
    calls.push([cmd, args]);
    const answer = answers[cmd];
    return answer ? answer(args) : cmd === 'get_projects_from_db' ? [] : null;
  });
  const listen = (event: string, cb: (p: unknown) => void) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event)!.add(cb);
    return () => listeners.get(event)?.delete(cb);
  };
  const emit = (event: string, payload: unknown = null) => {
    for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
  };
  const count = (cmd: string) => calls.filter(([c]) => c === cmd).length;
  const scanIds = () =>
    calls.filter(([c]) => c === 'start_project_scan').map(([, a]) => (a as { scanId: string }).scanId);
  const listening = () => [...listeners].filter(([, set]) => set.size > 0).map(([name]) => name);
  return { invoke, listen, emit, calls, count, scanIds, listening, answers };
}

function makeStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: vi.fn((k: string, v: string) => void data.set(k, v)),
    removeItem: vi.fn((k: string) => void data.delete(k)),
  };
}

function makeScanner(core = makeCore(), storage = makeStorage()) {
  const projects = writable<ProjectItem[]>([]);
  const scanner = new ProjectScanner({
    invoke: core.invoke as unknown as ProjectScannerSources['invoke'],
    listen: core.listen as unknown as ProjectScannerSources['listen'],
    storage: () => storage,
    projects,
    random: () => 0.5,
  });
  return { scanner, core, storage, projects, paths: () => get(projects).map((p) => p.path) };
}

const record = (id: number, path: string, assetCount = 0): ProjectRecord => ({
  id,
  name: `P${id}`,
  path,
  engineVersion: '5.3',
  indexedAt: null,
  assetCount,
  initialCollectionCreated: true,
  previewPath: null,
  isFavorite: false,
});
const find = (path: string, name = path.split(/[\\/]/).pop()!.replace('.uproject', '')): ScanCandidate => ({
  name,
  path,
  engineVersion: '5.4',
  hasOrlixLink: false,
  orlixAssetCount: 0,
  source: 'disk',
});
const item = (path: string, name = 'X'): ProjectItem => ({
  name,
  path,
  engineVersion: null,
  hasOrlixLink: false,
  orlixAssetCount: 0,
});
const storedRecord = (ageMs: number, projects: ProjectItem[], version = 2) =>
  JSON.stringify({ version, timestamp: Date.now() - ageMs, projects });

function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

let log: ReturnType<typeof vi.spyOn>;
let warn: ReturnType<typeof vi.spyOn>;
let error: ReturnType<typeof vi.spyOn>;
const logged = () => [...log.mock.calls, ...warn.mock.calls, ...error.mock.calls].map((c) => String(c[0]));

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-01T10:00:00Z'));
  log = vi.spyOn(console, 'log').mockImplementation(() => {});
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('loading the project list', () => {
  it('answers the library, keeps it, registers it and starts one refresh; later calls within a minute refresh nothing', async () => {
    const hints = deferred<string[]>();
    const core = makeCore({
      get_projects_from_db: () => [record(1, '/h/A/A.uproject', 3), record(2, '/h/B/B.uproject')],
      collect_project_hints: () => hints.promise,
    });
    const { scanner, storage, paths } = makeScanner(core);

    const list = await scanner.getCachedOrLoad();
    expect(list.map((p) => [p.id, p.hasOrlixLink, p.orlixAssetCount])).toEqual([
      [1, true, 3],
      [2, false, 0],
    ]);
    expect(paths()).toEqual(['/h/A/A.uproject', '/h/B/B.uproject']);
    expect(JSON.parse(storage.data.get(KEY)!)).toEqual({ version: 2, timestamp: Date.now(), projects: list });
    await flush();
    expect(core.calls.filter(([c]) => c === 'upsert_project_in_db').map(([, a]) => a)).toEqual([
      { projectPath: '/h/A/A.uproject', projectName: 'P1', engineVersion: '5.3' },
      { projectPath: '/h/B/B.uproject', projectName: 'P2', engineVersion: '5.3' },
    ]);
    expect(core.count('collect_project_hints')).toBe(1);

    await scanner.getCachedOrLoad();
    hints.resolve([]);
    await flush();
    // The refresh has ended; a view asking again moments later still starts none.
    await scanner.getCachedOrLoad();
    await flush();
    expect(logged().filter((l) => l === '[ProjectScanner] ⏭️ Refreshed moments ago, skipping')).toHaveLength(2);
    expect(core.count('collect_project_hints')).toBe(1);
    expect(core.count('validate_projects')).toBe(1);
    expect(core.count('start_project_scan')).toBe(0);
    expect(scanner.isRefreshing).toBe(false);

    // A minute later a load refreshes again.
    vi.advanceTimersByTime(MIN);
    await scanner.getCachedOrLoad();
    await flush();
    expect(core.count('collect_project_hints')).toBe(2);
  });

  it('lets callers asking during a load share it: one library read, one scan on an empty library', async () => {
    const { scanner, core, paths } = makeScanner();
    const first = scanner.getCachedOrLoad();
    const second = scanner.getCachedOrLoad();
    expect(second).toBe(first);
    await flush();
    core.emit(`scan_update_${core.scanIds()[0]}`, find('/h/A/A.uproject'));
    core.emit(`scan_complete_${core.scanIds()[0]}`);
    expect((await second).map((p) => p.path)).toEqual(['/h/A/A.uproject']);
    expect(paths()).toEqual(['/h/A/A.uproject']);
    // One read before the scan, one after it (the library stayed empty), one scan.
    expect([core.count('get_projects_from_db'), core.count('start_project_scan')]).toEqual([2, 1]);
    // Once settled, the next call loads anew.
    const third = scanner.getCachedOrLoad();
    expect(third).not.toBe(first);
    await third;
    expect([core.count('get_projects_from_db'), core.count('start_project_scan')]).toEqual([3, 1]);
  });

  it('keeps Game/ and game/ apart on a POSIX disk and one record of a Windows project written twice', async () => {
    const core = makeCore({
      get_projects_from_db: () => [
        record(1, '/h/Game/G.uproject'),
        record(2, 'C:\\P\\G.uproject'),
        record(3, '/h/game/G.uproject'),
        record(4, 'c:/p/g.uproject'),
      ],
    });
    const { scanner } = makeScanner(core);
    const list = await scanner.getCachedOrLoad();
    expect(list.map((p) => [p.id, p.path])).toEqual([
      [1, '/h/Game/G.uproject'],
      [4, 'c:/p/g.uproject'],
      [3, '/h/game/G.uproject'],
    ]);
  });

  it('counts a library that cannot be read as empty and scans', async () => {
    const core = makeCore({
      get_projects_from_db: () => {
        throw 'database is locked';
      },
    });
    const { scanner } = makeScanner(core);
    void scanner.getCachedOrLoad();
    await flush();
    expect(logged()).toContain('[ProjectScanner] Failed to load projects from DB:');
    expect(core.count('start_project_scan')).toBe(1);
  });

  it('after a scan of an empty library shows the records of the library, with their ids, once the finds are registered', async () => {
    const registered: string[] = [];
    const upsert = deferred();
    const core = makeCore({
      upsert_project_in_db: (a: { projectPath: string }) => {
        registered.push(a.projectPath);
        return upsert.promise;
      },
      get_projects_from_db: () => registered.map((path, i) => record(i + 7, path)),
    });
    const { scanner, projects, storage } = makeScanner(core);
    let answered: ProjectItem[] | null = null;
    void scanner.getCachedOrLoad().then((l) => (answered = l));
    await flush();
    const id = core.scanIds()[0];
    core.emit(`scan_update_${id}`, find('/h/A/A.uproject'));
    core.emit(`scan_update_${id}`, find('/h/B/B.uproject'));
    core.emit(`scan_complete_${id}`);
    await flush();
    // Not before the library has every find.
    expect(answered).toBeNull();
    expect(get(projects).map((p) => p.id)).toEqual([undefined, undefined]);
    upsert.resolve(null);
    await flush();
    expect(answered!.map((p) => [p.id, p.path])).toEqual([
      [7, '/h/A/A.uproject'],
      [8, '/h/B/B.uproject'],
    ]);
    expect(get(projects)).toEqual(answered);
    expect(JSON.parse(storage.data.get(KEY)!).projects.map((p: ProjectItem) => p.id)).toEqual([7, 8]);
    // Registered once: the library's own records are not written back.
    expect(core.count('upsert_project_in_db')).toBe(2);
  });

  // The library is empty in each case; what decides is the record kept in local storage.
  it.each([
    {
      case: 'a fresh record is shown at once and a scan runs behind it',
      stored: () => storedRecord(4 * MIN, [item('/h/A/A.uproject')]),
      shown: true,
      kept: true,
    },
    {
      case: 'a record older than five minutes waits for the scan and stays until it ends',
      stored: () => storedRecord(6 * MIN, [item('/h/A/A.uproject')]),
      shown: false,
      kept: true,
    },
    {
      case: 'a record of version 1 is removed',
      stored: () => storedRecord(0, [item('/h/A/A.uproject')], 1),
      shown: false,
      kept: false,
    },
    {
      case: 'a record without a version is removed',
      stored: () => '{"timestamp":1,"projects":[]}',
      shown: false,
      kept: false,
    },
    { case: 'a record that does not parse is left alone', stored: () => '{"version":2,', shown: false, kept: true },
    {
      case: 'a record without a project list is left alone',
      stored: () => `{"version":2,"timestamp":${Date.now()}}`,
      shown: false,
      kept: true,
    },
  ])('$case', async ({ stored, shown, kept }) => {
    const { scanner, core, storage, paths } = makeScanner(makeCore(), makeStorage({ [KEY]: stored() }));
    let answered: ProjectItem[] | null = null;
    void scanner.getCachedOrLoad().then((l) => (answered = l));
    await flush();
    expect(core.count('start_project_scan')).toBe(1);
    expect(answered === null).toBe(!shown);
    if (shown) expect(answered!.map((p) => p.path)).toEqual(['/h/A/A.uproject']);
    expect(paths()).toEqual(shown ? ['/h/A/A.uproject'] : []);
    expect(storage.data.has(KEY)).toBe(kept);

    core.emit(`scan_update_${core.scanIds()[0]}`, find('/h/B/B.uproject'));
    core.emit(`scan_complete_${core.scanIds()[0]}`);
    await flush();
    if (!shown) expect(answered!.map((p) => p.path)).toEqual(['/h/B/B.uproject']);
    expect(JSON.parse(storage.data.get(KEY)!).projects.map((p: ProjectItem) => p.path)).toEqual(['/h/B/B.uproject']);
    expect(core.count('collect_project_hints')).toBe(1);
  });

  it('drops stored entries that are not projects', async () => {
    const stored = JSON.stringify({
      version: 2,
      timestamp: Date.now(),
      projects: [null, { path: 5 }, item('/h/A/A.uproject', 'A'), 'x'],
    });
    const { scanner } = makeScanner(makeCore(), makeStorage({ [KEY]: stored }));
    expect((await scanner.getCachedOrLoad()).map((p) => p.name)).toEqual(['A']);
  });

  // The cache in memory, from an earlier scan; the library stays empty.
  it.each([
    { age: 30_000, reloads: 0, scans: 0, answeredFromCache: true },
    { age: 2 * MIN, reloads: 1, scans: 1, answeredFromCache: true },
    { age: 6 * MIN, reloads: 0, scans: 1, answeredFromCache: false },
  ])(
    'a cache $age ms old: answered at once $answeredFromCache, background reads $reloads',
    async ({ age, reloads, scans, answeredFromCache }) => {
      const { scanner, core, storage } = makeScanner();
      scanner.saveToCache([item('/h/A/A.uproject')]);
      storage.data.clear();
      vi.setSystemTime(Date.now() + age);
      core.calls.length = 0;

      let answered = false;
      void scanner.getCachedOrLoad().then(() => (answered = true));
      await flush();
      expect(answered).toBe(answeredFromCache);
      expect(core.count('get_projects_from_db')).toBe(1 + reloads);
      expect(core.count('start_project_scan')).toBe(scans);
    },
  );

  it('shows what was found even when local storage refuses the record, and reports a failed registration once', async () => {
    const storage = makeStorage();
    storage.setItem.mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    const core = makeCore({
      upsert_project_in_db: () => {
        throw 'not a project file';
      },
    });
    const { scanner, paths } = makeScanner(core, storage);
    scanner.saveToCache([item('/h/A/A.uproject'), item('/h/B/B.uproject')]);
    await flush();
    expect(paths()).toEqual(['/h/A/A.uproject', '/h/B/B.uproject']);
    expect(scanner.cache).toBeNull();
    expect(logged().filter((l) => l === '[ProjectScanner] Failed to save cache:')).toHaveLength(1);
    expect(logged().filter((l) => l === '[ProjectScanner] ⚠️ Failed to sync cache to DB:')).toHaveLength(1);
  });

  it('forgets the cache and the stored record, emptying the shown list only when asked', () => {
    const { scanner, storage, paths } = makeScanner();
    scanner.saveToCache([item('/h/A/A.uproject')]);
    scanner.invalidateCache();
    expect([scanner.cache, scanner.lastScanTimestamp, storage.data.has(KEY)]).toEqual([null, 0, false]);
    expect(paths()).toEqual(['/h/A/A.uproject']);
    scanner.invalidateCache(true);
    expect(paths()).toEqual([]);
  });
});

describe('the streamed scan', () => {
  it('fills the shown list one project at a time, each project file once, and keeps the last data at the first position', async () => {
    const { scanner, core, storage, projects, paths } = makeScanner();
    projects.set([item('/h/Known/K.uproject', 'known')]);
    let result: ProjectItem[] | null = null;
    void scanner.startStreamingWithStoreUpdate().then((l) => (result = l));
    await flush();
    const id = core.scanIds()[0];
    expect(id).toMatch(/^scan-\d+-[0-9a-z]{1,9}$/);

    const steps: Array<[ScanCandidate, string[]]> = [
      [find('C:\\P\\G.uproject', 'first'), ['/h/Known/K.uproject', 'C:\\P\\G.uproject']],
      [find('/h/Game/G.uproject'), ['/h/Known/K.uproject', 'C:\\P\\G.uproject', '/h/Game/G.uproject']],
      [find('c:/p/g.uproject', 'second'), ['/h/Known/K.uproject', 'C:\\P\\G.uproject', '/h/Game/G.uproject']],
      [
        find('/h/game/G.uproject'),
        ['/h/Known/K.uproject', 'C:\\P\\G.uproject', '/h/Game/G.uproject', '/h/game/G.uproject'],
      ],
      [
        find('/h/Known/K.uproject'),
        ['/h/Known/K.uproject', 'C:\\P\\G.uproject', '/h/Game/G.uproject', '/h/game/G.uproject'],
      ],
    ];
    for (const [candidate, shown] of steps) {
      core.emit(`scan_update_${id}`, candidate);
      expect(paths()).toEqual(shown);
    }
    expect(result).toBeNull();

    core.emit(`scan_complete_${id}`);
    await flush();
    const expected = [
      ['c:/p/g.uproject', 'second'],
      ['/h/Game/G.uproject', 'G'],
      ['/h/game/G.uproject', 'G'],
      ['/h/Known/K.uproject', 'K'],
    ];
    expect(result!.map((p) => [p.path, p.name])).toEqual(expected);
    expect(get(projects).map((p) => [p.path, p.name])).toEqual(expected);
    expect(JSON.parse(storage.data.get(KEY)!).projects.map((p: ProjectItem) => [p.path, p.name])).toEqual(expected);
    expect(core.listening()).toEqual([]);
    expect(scanner.getActiveScan()).toBeNull();
  });

  it('lets a second request join the running scan: one scan, finds after joining, the same final list', async () => {
    const { scanner, core } = makeScanner();
    const seenFirst: string[] = [];
    const seenSecond: string[] = [];
    const first = scanner.startStreamingScan((p) => seenFirst.push(p.path));
    await flush();
    const id = core.scanIds()[0];
    core.emit(`scan_update_${id}`, find('/h/A/A.uproject'));

    const second = scanner.startStreamingScan((p) => seenSecond.push(p.path));
    expect(scanner.getActiveScan()?.scanId).toBe(id);
    core.emit(`scan_update_${id}`, find('/h/B/B.uproject'));
    core.emit(`scan_complete_${id}`);

    const [a, b] = await Promise.all([first, second]);
    expect(a).toBe(b);
    expect(a.map((p) => p.path)).toEqual(['/h/A/A.uproject', '/h/B/B.uproject']);
    expect(seenFirst).toEqual(['/h/A/A.uproject', '/h/B/B.uproject']);
    expect(seenSecond).toEqual(['/h/B/B.uproject']);
    expect(core.count('start_project_scan')).toBe(1);
    expect(logged()).toContain('[ProjectScanner] ⏭️ Active scan found, reusing existing scan:');
    expect(core.listening()).toEqual([]);
  });

  it('two requests in the same tick still share one scan', async () => {
    const { scanner, core } = makeScanner();
    const a = scanner.startStreamingScan();
    const b = scanner.startStreamingScan();
    await flush();
    expect(core.count('start_project_scan')).toBe(1);
    core.emit(`scan_complete_${core.scanIds()[0]}`);
    expect(await a).toBe(await b);
  });

  it.each([
    {
      case: 'the core cancels',
      stop: async (s: ProjectScanner, core: ReturnType<typeof makeCore>) =>
        core.emit(`scan_cancelled_${core.scanIds()[0]}`),
      cancelCalls: 0,
    },
    { case: 'the page cancels', stop: (s: ProjectScanner) => s.cancelAll(), cancelCalls: 1 },
  ])('when $case the scan answers what it found and keeps the cache as it was', async ({ stop, cancelCalls }) => {
    const { scanner, core, storage } = makeScanner(makeCore(), makeStorage({ [KEY]: 'earlier' }));
    const scan = scanner.startStreamingScan();
    await flush();
    core.emit(`scan_update_${core.scanIds()[0]}`, find('/h/A/A.uproject'));
    await stop(scanner, core);
    expect((await scan).map((p) => p.path)).toEqual(['/h/A/A.uproject']);
    expect([scanner.cache, storage.data.get(KEY)]).toEqual([null, 'earlier']);
    expect(core.count('cancel_project_scan')).toBe(cancelCalls);
    expect(core.count('upsert_project_in_db')).toBe(0);
    expect(scanner.getActiveScan()).toBeNull();
    expect(core.listening()).toEqual([]);
  });

  it('logs a refused cancellation and still answers', async () => {
    const core = makeCore({
      cancel_project_scan: () => {
        throw 'no such scan';
      },
    });
    const { scanner } = makeScanner(core);
    const scan = scanner.startStreamingScan();
    await flush();
    await scanner.cancelAll();
    expect(await scan).toEqual([]);
    expect(logged()).toContain('[ProjectScanner] Cancel failed: ');
  });

  it.each([
    {
      case: 'a scan error',
      core: () => makeCore(),
      fail: (core: ReturnType<typeof makeCore>) =>
        core.emit(`scan_error_${core.scanIds()[0]}`, 'Access denied: /mnt/x'),
      message: 'Access denied: /mnt/x',
    },
    {
      case: 'a refused start',
      core: () =>
        makeCore({
          start_project_scan: () => {
            throw new Error('bad scan id');
          },
        }),
      fail: () => {},
      message: 'bad scan id',
    },
  ])('$case rejects with the core text and leaves no scan behind', async ({ core: makeIt, fail, message }) => {
    const { scanner, core } = makeScanner(makeIt());
    const scan = scanner.startStreamingScan();
    const outcome = scan.catch((e: Error) => e.message);
    await flush();
    fail(core);
    expect(await outcome).toBe(message);
    expect(scanner.getActiveScan()).toBeNull();
    expect(core.listening()).toEqual([]);
    // The next request starts a scan of its own.
    scanner.startStreamingScan().catch(() => {});
    await flush();
    expect(core.count('start_project_scan')).toBe(2);
  });
});

describe('change events and background refreshes', () => {
  // The core as it behaves: validation reports a change before it answers, and the hint
  // collection reports one more from its background work a second after it answered.
  function echoingCore() {
    const core = makeCore();
    core.answers.validate_projects = () => {
      core.emit('projects-changed-event');
      return { total: 1, accessible: 1, inaccessible: 0, drive_disconnected: 0, gc_deleted: 0, gc_skipped_cloud: 0 };
    };
    core.answers.collect_project_hints = () => {
      setTimeout(() => core.emit('projects-changed-event'), 1000);
      return [];
    };
    return core;
  }

  it('a burst of changes against an echoing core costs at most two refreshes', async () => {
    const core = echoingCore();
    const { scanner } = makeScanner(core);
    const callback = vi.fn();
    scanner.initializeFileWatcher(callback);
    for (let i = 0; i < 5; i++) core.emit('projects-changed-event');
    await vi.advanceTimersByTimeAsync(500);
    core.emit('projects-changed-event');
    await vi.advanceTimersByTimeAsync(5 * MIN);
    expect(core.count('collect_project_hints')).toBe(2);
    expect(core.count('validate_projects')).toBe(2);
    expect(callback).toHaveBeenCalledTimes(2);
  });

  it('a change from outside long after the last refresh gets one refresh of its own', async () => {
    const core = echoingCore();
    const { scanner } = makeScanner(core);
    scanner.initializeFileWatcher();
    await scanner.refreshProjectsInBackground();
    await vi.advanceTimersByTimeAsync(MIN);
    expect(core.count('collect_project_hints')).toBe(2);
    core.emit('projects-changed-event');
    await vi.advanceTimersByTimeAsync(MIN);
    expect(core.count('collect_project_hints')).toBe(4);
  });

  it('a quiet core: one change, one refresh; the shown list stays and the stored record goes', async () => {
    const { scanner, core, storage, paths } = makeScanner();
    scanner.saveToCache([item('/h/A/A.uproject')]);
    const callback = vi.fn();
    scanner.initializeFileWatcher(callback);
    core.emit('projects-changed-event');
    expect([scanner.cache, storage.data.has(KEY)]).toEqual([null, false]);
    expect(paths()).toEqual(['/h/A/A.uproject']);
    expect(callback).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(MIN);
    expect(core.count('collect_project_hints')).toBe(1);
  });

  it('a change during a refresh is skipped without touching the cache', async () => {
    const hints = deferred<string[]>();
    const core = makeCore({ collect_project_hints: () => hints.promise });
    const { scanner } = makeScanner(core);
    scanner.saveToCache([item('/h/A/A.uproject')]);
    const callback = vi.fn();
    scanner.initializeFileWatcher(callback);
    void scanner.refreshProjectsInBackground();
    core.emit('projects-changed-event');
    expect(logged()).toContain('[ProjectScanner] ⏭️ Skipping refresh - already in progress');
    expect(callback).not.toHaveBeenCalled();
    expect(scanner.cache).not.toBeNull();
    hints.resolve([]);
    await vi.advanceTimersByTimeAsync(MIN);
    expect(core.count('collect_project_hints')).toBe(1);
  });

  it('each report reads the library into the shown list, even one that starts no refresh; reports during a read cost one more', async () => {
    // The library as the hint collection leaves it: the project found while the page ran is
    // registered with the version its file names.
    let library = [record(1, '/h/A/A.uproject')];
    const reads: Array<ReturnType<typeof deferred<ProjectRecord[]>>> = [];
    const hints = deferred<string[]>();
    const core = makeCore({
      get_projects_from_db: () => {
        const read = deferred<ProjectRecord[]>();
        reads.push(read);
        return read.promise;
      },
      collect_project_hints: () => hints.promise,
    });
    const { scanner, projects, storage } = makeScanner(core);
    projects.set([{ ...item('/h/A/A.uproject', 'P1'), id: 1 }]);
    scanner.initializeFileWatcher();
    core.emit('projects-changed-event');
    expect(scanner.isRefreshing).toBe(true);
    // The merge's own reports, while the refresh runs and the first read is under way.
    library = [record(1, '/h/A/A.uproject'), { ...record(2, '/h/Fresh/Fresh.uproject'), engineVersion: '5.5' }];
    core.emit('projects-changed-event');
    core.emit('projects-changed-event');
    expect(reads.length).toBe(1);
    reads[0].resolve([record(1, '/h/A/A.uproject')]);
    await flush();
    expect(reads.length).toBe(2);
    reads[1].resolve(library);
    await flush();
    expect(get(projects).map((p) => [p.id, p.path, p.engineVersion])).toEqual([
      [1, '/h/A/A.uproject', '5.3'],
      [2, '/h/Fresh/Fresh.uproject', '5.5'],
    ]);
    expect(JSON.parse(storage.data.get(KEY)!).projects).toHaveLength(2);
    expect(core.count('get_projects_from_db')).toBe(2);
    // An empty or unreadable library leaves the list as it is.
    core.emit('projects-changed-event');
    reads[2].reject('database is locked');
    await flush();
    expect(get(projects)).toHaveLength(2);
    hints.resolve([]);
    await vi.advanceTimersByTimeAsync(MIN);
  });

  it('goes on to validation when hint collection fails and logs both failures', async () => {
    const core = makeCore({
      collect_project_hints: () => {
        throw 'no config';
      },
      validate_projects: () => {
        throw 'database is locked';
      },
    });
    const { scanner } = makeScanner(core);
    await scanner.refreshProjectsInBackground();
    expect(core.calls.map(([c]) => c)).toEqual(['collect_project_hints', 'validate_projects']);
    expect(logged()).toEqual(
      expect.arrayContaining([
        '[ProjectScanner] ⚠️ Hint collection failed:',
        '[ProjectScanner] ⚠️ Validation failed:',
        '[ProjectScanner] ✅ Background refresh finished',
      ]),
    );
    expect(scanner.isRefreshing).toBe(false);
  });

  it('stops listening, drops a pending follow-up, and a new watcher replaces the old one', async () => {
    const core = echoingCore();
    const { scanner } = makeScanner(core);
    const first = vi.fn();
    const second = vi.fn();
    scanner.initializeFileWatcher(first);
    scanner.initializeFileWatcher(second);
    core.emit('projects-changed-event');
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);
    await vi.advanceTimersByTimeAsync(1500);
    scanner.stopFileWatcher();
    await vi.advanceTimersByTimeAsync(MIN);
    core.emit('projects-changed-event');
    expect(core.count('collect_project_hints')).toBe(1);
    expect(core.listening()).toEqual([]);
  });
});
