// The interface's list of Unreal projects: read from the library, kept in memory and in local
// storage, found by a streamed discovery scan when the library has none, refreshed in the
// background, and kept fresh when the core reports "projects-changed-event": each report reads
// the library's list again, so that a project registered or described anew while the page runs
// (its engine version read once its file was complete) shows as the library holds it.
//
// The core answers its own refresh with change events: validation reports one before it
// answers, and the hint collection may report more from its background work after the refresh
// has finished. So for a short while after each refresh the service only notes that a change
// came; once that window closes, one more refresh runs for what was noted, and the window after
// that one lets nothing through. A burst of changes thus costs at most two refreshes, while a
// change made outside the program still gets one.
import { get, writable, type Writable } from 'svelte/store';
import { pageClock, type Clock } from '../core/clock';
import { invoke as coreInvoke, listen as coreListen, type CoreEvents } from '../core/ipc';
import {
  dedupeProjects,
  fromLibraryRecord,
  fromScanCandidate,
  projectPathKey,
  withProject,
  type ProjectItem,
} from './project-list';

export type { ProjectItem } from './project-list';

type Invoke = typeof coreInvoke;
type Listen = <E extends keyof CoreEvents>(event: E, cb: (payload: CoreEvents[E]) => void) => () => void;
type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export interface ScanHandle {
  scanId: string;
  // Removes the scan's listeners and forgets the scan.
  unlisten: () => void;
  // Stops the scan: its promise resolves with what was found so far.
  cancel: () => Promise<void>;
  promise: Promise<ProjectItem[]>;
}

export interface ProjectScannerSources {
  invoke: Invoke;
  listen: Listen;
  // The web view's local storage, or null where there is none.
  storage: () => KeyValueStorage | null;
  // The list the views show.
  projects: Writable<ProjectItem[]>;
  clock?: Pick<Clock, 'now' | 'setTimeout' | 'clearTimeout'>;
  random?: () => number;
}

interface CacheRecord {
  version: number;
  timestamp: number;
  projects: ProjectItem[];
}

function asProjectItem(v: unknown): ProjectItem | null {
  if (!v || typeof v !== 'object') return null;
  const p = v as Record<string, unknown>;
  if (typeof p.path !== 'string' || typeof p.name !== 'string') return null;
  return {
    ...(typeof p.id === 'number' ? { id: p.id } : {}),
    name: p.name,
    path: p.path,
    engineVersion: typeof p.engineVersion === 'string' ? p.engineVersion : null,
    hasOrlixLink: p.hasOrlixLink === true,
    orlixAssetCount: typeof p.orlixAssetCount === 'number' ? p.orlixAssetCount : 0,
    ...(p.previewPath !== undefined ? { previewPath: typeof p.previewPath === 'string' ? p.previewPath : null } : {}),
    ...(p.isFavorite !== undefined ? { isFavorite: p.isFavorite === true } : {}),
  };
}

export class ProjectScanner {
  readonly TTL = 300_000;
  readonly BACKGROUND_REFRESH_TTL = 60_000;
  readonly CACHE_KEY = 'orlix-projects-cache-v2';
  readonly CACHE_VERSION = 2;
  // How long after its own refresh the service only notes change events.
  readonly OWN_REFRESH_QUIET_MS = 3000;

  activeScans = new Map<string, ScanHandle>();
  cache: ProjectItem[] | null = null;
  lastScanTimestamp = 0;
  fswUnlisten: (() => void) | null = null;
  onProjectsChangedCallback: (() => void) | null = null;
  isRefreshing = false;

  // A timer of its own: the repository reaches core/ only, not the widgets' timer holder.
  #quietTimer: unknown = null;
  // The read of the library a change report started, and whether reports came during it.
  #listReload: Promise<void> | null = null;
  #listReloadAgain = false;
  // Whether a change noted in the current quiet window earns one more refresh.
  #quietLetsOneThrough = false;
  #changedWhileQuiet = false;

  readonly #clock: Pick<Clock, 'now' | 'setTimeout' | 'clearTimeout'>;
  readonly #random: () => number;

  readonly #s: ProjectScannerSources;

  constructor(sources: ProjectScannerSources) {
    this.#s = sources;
    this.#clock = sources.clock ?? pageClock;
    this.#random = sources.random ?? (() => Math.random());
  }

  // The registered projects; a failure counts as an empty library.
  async getProjectsFromDb(): Promise<ProjectItem[]> {
    try {
      const rows = (await this.#s.invoke('get_projects_from_db')) ?? [];
      return rows.map(fromLibraryRecord);
    } catch (e) {
      console.error('[ProjectScanner] Failed to load projects from DB:', e);
      return [];
    }
  }

  // The list to show now: the library's, else a fresh cache, else the stored record, else a
  // streamed scan's. Callers asking while a load runs share it (the start of the page and the
  // projects view ask at about the same time).
  getCachedOrLoad(): Promise<ProjectItem[]> {
    if (!this.#pendingLoad) {
      this.#pendingLoad = this.#load();
      const done = () => (this.#pendingLoad = null);
      this.#pendingLoad.then(done, done);
    }
    return this.#pendingLoad;
  }

  #pendingLoad: Promise<ProjectItem[]> | null = null;
  #lastRefreshStart = -Infinity;

  // A load refreshes the core's knowledge unless a refresh began within the last minute.
  #refreshUnlessRecent(): void {
    if (this.#clock.now() - this.#lastRefreshStart < this.BACKGROUND_REFRESH_TTL) {
      console.log('[ProjectScanner] ⏭️ Refreshed moments ago, skipping');
      return;
    }
    void this.refreshProjectsInBackground();
  }

  async #load(): Promise<ProjectItem[]> {
    const fromDb = await this.getProjectsFromDb();
    if (fromDb.length) {
      const list = this.saveToCache(fromDb);
      this.#refreshUnlessRecent();
      return list;
    }
    if (this.cache) {
      const age = this.#clock.now() - this.lastScanTimestamp;
      if (age <= this.TTL) {
        const cached = this.cache;
        this.#s.projects.set(cached);
        if (age > this.BACKGROUND_REFRESH_TTL) void this.#reloadInBackground();
        return cached;
      }
    }
    const stored = this.loadFromLocalStorage();
    if (stored) {
      void this.#reloadInBackground();
      return stored;
    }
    const found = await this.#adoptLibrary(await this.startStreamingWithStoreUpdate());
    this.#refreshUnlessRecent();
    return found;
  }

  // Once a scan's finds are registered, the shown list becomes the library's: only its records
  // carry the ids that favourites, collections, tags and removal need. An empty library keeps
  // the finds.
  async #adoptLibrary(found: ProjectItem[]): Promise<ProjectItem[]> {
    await this.#registration;
    const fromDb = await this.getProjectsFromDb();
    return fromDb.length ? this.#keep(fromDb) : found;
  }

  // The last registration of a kept list with the library.
  #registration: Promise<unknown> = Promise.resolve();

  // Reads the library again, or scans when it is empty, then refreshes the core's knowledge.
  async #reloadInBackground(): Promise<void> {
    try {
      const fromDb = await this.getProjectsFromDb();
      if (fromDb.length) this.saveToCache(fromDb);
      else await this.startStreamingWithStoreUpdate();
    } catch (e) {
      console.error('[ProjectScanner] Background reload failed:', e);
    }
    await this.refreshProjectsInBackground();
  }

  // A streamed scan whose finds join the shown list one by one.
  startStreamingWithStoreUpdate(): Promise<ProjectItem[]> {
    const seen = new Set<string>();
    return this.startStreamingScan((item) => {
      const key = projectPathKey(item.path);
      if (seen.has(key)) return;
      seen.add(key);
      this.#s.projects.update((list) => withProject(list, item));
    });
  }

  getActiveScan(): ScanHandle | null {
    for (const handle of this.activeScans.values()) return handle;
    return null;
  }

  async cancelAll(): Promise<void> {
    await Promise.all([...this.activeScans.values()].map((h) => h.cancel()));
  }

  // Answers the projects the scan finds and passes each to `onUpdate` the moment it is found.
  // A scan already running is joined rather than started again.
  startStreamingScan(onUpdate?: (project: ProjectItem) => void): Promise<ProjectItem[]> {
    const active = this.getActiveScan();
    if (active) return this.#joinScan(active, onUpdate);

    // Nothing runs here, so nothing is cancelled; the handle goes into `activeScans` before
    // anything is awaited, so that a request made meanwhile joins this scan.
    const scanId = `scan-${this.#clock.now()}-${this.#random().toString(36).substring(2, 11)}`;
    const results: ProjectItem[] = [];
    const stops: Array<() => void> = [];
    let settled = false;
    let resolve!: (list: ProjectItem[]) => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<ProjectItem[]>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    const cleanup = () => {
      for (const stop of stops.splice(0)) stop();
      this.activeScans.delete(scanId);
    };
    const settle = (finish: () => void) => {
      if (settled) return;
      settled = true;
      cleanup();
      finish();
    };

    try {
      // All listeners are in place before the scan starts, so no find is missed.
      stops.push(
        this.#s.listen(`scan_update_${scanId}`, (candidate) => {
          if (settled) return;
          const item = fromScanCandidate(candidate);
          results.push(item);
          onUpdate?.(item);
        }),
      );
      stops.push(this.#s.listen(`scan_complete_${scanId}`, () => settle(() => resolve(this.saveToCache(results)))));
      stops.push(this.#s.listen(`scan_cancelled_${scanId}`, () => settle(() => resolve([...results]))));
      stops.push(
        this.#s.listen(`scan_error_${scanId}`, (message) =>
          settle(() => {
            console.error('[ProjectScanner] ❌ Scan error: ' + message);
            reject(new Error(String(message)));
          }),
        ),
      );
    } catch (e) {
      cleanup();
      return Promise.reject(e);
    }

    const handle: ScanHandle = {
      scanId,
      unlisten: cleanup,
      cancel: async () => {
        settle(() => resolve([...results]));
        try {
          await this.#s.invoke('cancel_project_scan', { scanId });
        } catch (e) {
          console.error('[ProjectScanner] Cancel failed: ', e);
        }
      },
      promise,
    };
    this.activeScans.set(scanId, handle);
    Promise.resolve()
      .then(() => this.#s.invoke('start_project_scan', { scanId }))
      .catch((e: unknown) => settle(() => reject(e)));
    return promise;
  }

  #joinScan(active: ScanHandle, onUpdate?: (project: ProjectItem) => void): Promise<ProjectItem[]> {
    console.log('[ProjectScanner] ⏭️ Active scan found, reusing existing scan:', active.scanId);
    let stop: (() => void) | null = null;
    try {
      stop = this.#s.listen(`scan_update_${active.scanId}`, (candidate) => onUpdate?.(fromScanCandidate(candidate)));
    } catch {
      console.log('[ProjectScanner] ℹ️ Could not subscribe to active scan events (scan may be completed)');
    }
    const done = () => stop?.();
    active.promise.then(done, done);
    return active.promise;
  }

  // Keeps `list` (one record per project file) as the cache and the shown list, and registers
  // every project with the library. Answers the list kept.
  saveToCache(list: readonly ProjectItem[]): ProjectItem[] {
    const unique = this.#keep(list);
    const writes = unique.map((p) =>
      Promise.resolve().then(() =>
        this.#s.invoke('upsert_project_in_db', {
          projectPath: p.path,
          projectName: p.name,
          engineVersion: p.engineVersion,
        }),
      ),
    );
    this.#registration = Promise.allSettled(writes).then((outcomes) => {
      const failed = outcomes.find((o): o is PromiseRejectedResult => o.status === 'rejected');
      if (failed) console.warn('[ProjectScanner] ⚠️ Failed to sync cache to DB:', failed.reason);
    });
    return unique;
  }

  // Shows `list` (one record per project file) and keeps it as the cache.
  #keep(list: readonly ProjectItem[]): ProjectItem[] {
    const unique = dedupeProjects(list);
    // The found projects are shown even when local storage refuses the record.
    this.#s.projects.set(unique);
    try {
      const timestamp = this.#clock.now();
      const record: CacheRecord = { version: this.CACHE_VERSION, timestamp, projects: unique };
      this.#s.storage()?.setItem(this.CACHE_KEY, JSON.stringify(record));
      this.cache = unique;
      this.lastScanTimestamp = timestamp;
    } catch (e) {
      console.error('[ProjectScanner] Failed to save cache:', e);
    }
    return unique;
  }

  // The stored record's list when it is of this version and fresh; it then becomes the cache
  // and the shown list. A record of another version is removed.
  loadFromLocalStorage(): ProjectItem[] | null {
    try {
      const storage = this.#s.storage();
      const raw = storage?.getItem(this.CACHE_KEY);
      if (!storage || raw == null) return null;
      const record = JSON.parse(raw) as Partial<CacheRecord> | null;
      if (!record || typeof record !== 'object' || record.version !== this.CACHE_VERSION) {
        storage.removeItem(this.CACHE_KEY);
        return null;
      }
      if (
        typeof record.timestamp !== 'number' ||
        !Number.isFinite(record.timestamp) ||
        !Array.isArray(record.projects)
      ) {
        throw new Error('the record has no timestamp or project list');
      }
      if (this.#clock.now() - record.timestamp > this.TTL) return null;
      const list = record.projects.map(asProjectItem).filter((p): p is ProjectItem => p !== null);
      this.cache = list;
      this.lastScanTimestamp = record.timestamp;
      this.#s.projects.set(list);
      return list;
    } catch (e) {
      console.error('[ProjectScanner] Failed to load cache:', e);
      return null;
    }
  }

  invalidateCache(clearStore = false): void {
    this.cache = null;
    this.lastScanTimestamp = 0;
    if (clearStore) this.#s.projects.set([]);
    try {
      this.#s.storage()?.removeItem(this.CACHE_KEY);
    } catch (e) {
      console.error('[ProjectScanner] Failed to remove cache:', e);
    }
  }

  // Asks the core to collect project hints and validate the registered projects; one at a time.
  refreshProjectsInBackground(): Promise<void> {
    return this.#refresh(true);
  }

  async #refresh(letsOneThrough: boolean): Promise<void> {
    if (this.isRefreshing) {
      console.log('[ProjectScanner] ⏭️ Refresh already in progress, skipping');
      return;
    }
    this.isRefreshing = true;
    this.#lastRefreshStart = this.#clock.now();
    console.log('[ProjectScanner] 🔄 Background refresh started');
    try {
      try {
        await this.#s.invoke('collect_project_hints');
      } catch (e) {
        console.warn('[ProjectScanner] ⚠️ Hint collection failed:', e);
      }
      try {
        const report = await this.#s.invoke('validate_projects');
        console.log('[ProjectScanner] ✅ Validation complete:', report);
      } catch (e) {
        console.warn('[ProjectScanner] ⚠️ Validation failed:', e);
      }
    } finally {
      this.isRefreshing = false;
      console.log('[ProjectScanner] ✅ Background refresh finished');
      this.#openQuietWindow(letsOneThrough);
    }
  }

  #openQuietWindow(letsOneThrough: boolean): void {
    this.#closeQuietWindow();
    this.#quietLetsOneThrough = letsOneThrough;
    this.#quietTimer = this.#clock.setTimeout(() => {
      this.#quietTimer = null;
      const again = this.#quietLetsOneThrough && this.#changedWhileQuiet;
      this.#quietLetsOneThrough = false;
      this.#changedWhileQuiet = false;
      if (again) this.#applyChange(false);
    }, this.OWN_REFRESH_QUIET_MS);
  }

  #closeQuietWindow(): void {
    if (this.#quietTimer !== null) this.#clock.clearTimeout(this.#quietTimer);
    this.#quietTimer = null;
    this.#quietLetsOneThrough = false;
    this.#changedWhileQuiet = false;
  }

  // Reacts to "projects-changed-event" until `stopFileWatcher`; `callback` runs after each
  // change the service acts on.
  initializeFileWatcher(callback?: () => void): void {
    this.fswUnlisten?.();
    this.onProjectsChangedCallback = callback ?? null;
    this.fswUnlisten = this.#s.listen('projects-changed-event', () => this.#onProjectsChanged());
  }

  stopFileWatcher(): void {
    this.fswUnlisten?.();
    this.fswUnlisten = null;
    this.onProjectsChangedCallback = null;
    this.#closeQuietWindow();
  }

  #onProjectsChanged(): void {
    console.log('[ProjectScanner] 🔄 FSW: Projects changed detected');
    this.#reloadShownList();
    if (this.isRefreshing) {
      console.log('[ProjectScanner] ⏭️ Skipping refresh - already in progress');
      return;
    }
    if (this.#quietTimer !== null) {
      if (this.#quietLetsOneThrough) {
        this.#changedWhileQuiet = true;
        console.log('[ProjectScanner] ⏭️ Change right after own refresh, one more refresh follows');
      } else {
        console.log('[ProjectScanner] ⏭️ Change right after own refresh, ignored');
      }
      return;
    }
    this.#applyChange(true);
  }

  // The core reports changes to the projects it knows, its own refresh's merge included (which
  // is why even reports that start no refresh are read): the shown list becomes the library's.
  // One read at a time; reports during a read earn one more after it. An empty or unreadable
  // library leaves the list as it is, and a running scan's end sets the list itself.
  #reloadShownList(): void {
    if (this.#listReload) {
      this.#listReloadAgain = true;
      return;
    }
    this.#listReload = (async () => {
      do {
        this.#listReloadAgain = false;
        const fromDb = dedupeProjects(await this.getProjectsFromDb());
        if (!fromDb.length || this.activeScans.size || !this.fswUnlisten) continue;
        // A list the library holds unchanged is left as it is: no view redraws for it.
        if (JSON.stringify(fromDb) !== JSON.stringify(get(this.#s.projects))) this.#keep(fromDb);
      } while (this.#listReloadAgain && this.fswUnlisten);
    })().finally(() => (this.#listReload = null));
  }

  // The shown list stays; the cache goes, and the core's knowledge is refreshed.
  #applyChange(letsOneThrough: boolean): void {
    this.invalidateCache(false);
    try {
      this.onProjectsChangedCallback?.();
    } catch (e) {
      console.error('[ProjectScanner] Change callback failed:', e);
    }
    void this.#refresh(letsOneThrough);
  }
}

function pageStorage(): KeyValueStorage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// The list the page shows; `stores/projects.ts` serves it as `projectsStore`.
export const projectList = writable<ProjectItem[]>([]);

export const projectScanner = new ProjectScanner({
  invoke: coreInvoke,
  listen: coreListen,
  storage: pageStorage,
  projects: projectList,
});
