// Keeps the core in step with the projects whose assets the gallery shows: the focus sync
// tells the core which project to watch (the one with most loaded assets) and asks it to catch
// up every shown project; the watcher catch-up does the same when the core reports a change in
// the watched export folder. The core only queues the passes; the grid reloads after the
// indexing has run.
import type { Readable } from 'svelte/store';
import { get } from 'svelte/store';
import { pageClock, type Clock } from '../../core/clock';
import { invoke } from '../../core/ipc';
import { projectsStore } from '../../stores/projects';
import { externalChangeSignal } from '../../stores/signals';

// A project caught up less than this long ago is not caught up again.
export const CATCH_UP_DEBOUNCE_MS = 3000;
// Catch-up commands in flight at once.
export const CATCH_UP_PARALLEL = 5;
// Watcher events this soon after the grid was made are ignored.
export const WATCHER_GRACE_MS = 1000;

export interface ProjectOfAsset {
  project_id: number;
}

export interface ProjectEntry {
  // Projects found by a scan and not registered yet have no id.
  id?: number;
  path: string;
}

// Loaded assets per project id, each project where its first asset is; assets without a
// project (id 0) are left out.
export function projectCounts(records: readonly ProjectOfAsset[]): Map<number, number> {
  const counts = new Map<number, number>();
  for (const r of records) if (r.project_id) counts.set(r.project_id, (counts.get(r.project_id) ?? 0) + 1);
  return counts;
}

// The project with most loaded assets; of a tie the one whose assets came first.
export function focusedProjectId(counts: ReadonlyMap<number, number>): number | null {
  let best: number | null = null;
  let most = 0;
  for (const [id, n] of counts)
    if (n > most) {
      best = id;
      most = n;
    }
  return best;
}

// The shown projects not caught up yet, most loaded assets first (ties in order of
// appearance).
export function catchUpCandidates(counts: ReadonlyMap<number, number>, caughtUp: ReadonlySet<number>): number[] {
  return [...counts.keys()].filter((id) => !caughtUp.has(id)).sort((a, b) => counts.get(b)! - counts.get(a)!);
}

// The candidates due a catch-up: those not caught up in the last 3000 ms, which get `now` in
// the time map; `skipped` counts the others.
export function takeDue(
  candidates: readonly number[],
  times: Map<number, number>,
  now: number,
): { due: number[]; skipped: number } {
  const due: number[] = [];
  for (const id of candidates) {
    const last = times.get(id);
    if (last !== undefined && now - last < CATCH_UP_DEBOUNCE_MS) continue;
    times.set(id, now);
    due.push(id);
  }
  return { due, skipped: candidates.length - due.length };
}

// Runs `task` over `items`, at most `limit` at once: the first `limit` start together, the
// next as one ends. A task that fails goes to `failed` and the others go on.
export async function runLimited<T>(
  items: readonly T[],
  limit: number,
  task: (item: T) => Promise<unknown>,
  failed: (item: T, error: unknown) => void,
): Promise<void> {
  let next = 0;
  const lane = async () => {
    while (next < items.length) {
      const item = items[next++];
      try {
        await task(item);
      } catch (e) {
        failed(item, e);
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, lane));
}

export interface FocusSyncSources {
  switchFocusedProject: (projectPath: string) => Promise<unknown>;
  catchUpProject: (projectId: number) => Promise<unknown>;
  projects: () => readonly ProjectEntry[];
  // Fills `projects` from the core.
  reloadProjects: () => Promise<void>;
  // A new value: the core saw a change in the focused project's export folder.
  externalChange: Readable<number>;
  documentVisible: () => boolean;
  clock: Pick<Clock, 'now'>;
  // When each project was last caught up; one map for the page, outliving any grid.
  times: Map<number, number>;
}

// One grid's sync: the projects caught up since the window last regained focus and the mark
// of a running focus or watcher catch-up.
export class FocusSync {
  readonly #s: FocusSyncSources;
  readonly #createdAt: number;
  readonly #caughtUp = new Set<number>();
  #run = 0;
  running = false;

  constructor(sources: FocusSyncSources) {
    this.#s = sources;
    this.#createdAt = sources.clock.now();
  }

  // After the first page of a new selection that shows assets.
  afterFirstPage(records: readonly ProjectOfAsset[]): Promise<void> {
    return records.length ? this.#sync(records) : Promise.resolve();
  }

  // The window regained focus: every shown project may be caught up again (the time map
  // still holds back the recent ones).
  async onFocus(records: readonly ProjectOfAsset[]): Promise<void> {
    if (!this.#s.documentVisible()) return;
    this.#caughtUp.clear();
    if (this.running || !records.length) return;
    await this.#marked(() => this.#sync(records));
  }

  // Follows the watcher signal from its next value on; answers the function that stops.
  watch(records: () => readonly ProjectOfAsset[]): () => void {
    let first = true;
    return this.#s.externalChange.subscribe(() => {
      if (first) first = false;
      else void this.onExternalChange(records());
    });
  }

  async onExternalChange(records: readonly ProjectOfAsset[]): Promise<void> {
    if (this.#s.clock.now() - this.#createdAt < WATCHER_GRACE_MS) {
      console.log('[AssetGrid] ⏳ Ignoring watcher event during startup grace period');
      return;
    }
    if (this.running || !records.length) return;
    const counts = projectCounts(records);
    if (!counts.size) return;
    await this.#marked(async () => {
      const { due } = takeDue(catchUpCandidates(counts, new Set()), this.#s.times, this.#s.clock.now());
      if (!due.length) return;
      await runLimited(
        due,
        CATCH_UP_PARALLEL,
        (id) => this.#s.catchUpProject(id),
        (_id, e) => console.error('[AssetGrid] ❌ Sync error:', e),
      );
    });
  }

  // The grid's clean-up: a catch-up cut short by it no longer holds the mark.
  cleanup(): void {
    this.running = false;
    this.#run++;
  }

  async #marked(work: () => Promise<void>): Promise<void> {
    const mine = ++this.#run;
    this.running = true;
    try {
      await work();
    } finally {
      if (this.#run === mine) this.running = false;
    }
  }

  async #sync(records: readonly ProjectOfAsset[]): Promise<void> {
    const counts = projectCounts(records);
    const focused = focusedProjectId(counts);
    if (focused === null) {
      await this.#switchTo('');
      return;
    }
    let project = this.#s.projects().find((p) => p.id === focused);
    if (!project && !this.#s.projects().length) {
      try {
        await this.#s.reloadProjects();
      } catch (e) {
        console.error('[Sync] Failed to reload projects store:', e);
      }
      project = this.#s.projects().find((p) => p.id === focused);
    }
    if (project) await this.#switchTo(project.path);

    const candidates = catchUpCandidates(counts, this.#caughtUp);
    if (!candidates.length) return;
    const { due, skipped } = takeDue(candidates, this.#s.times, this.#s.clock.now());
    if (skipped) console.log('[Sync] ⏭️ Debounce: skipping ', skipped);
    for (const id of candidates) this.#caughtUp.add(id);
    await runLimited(
      due,
      CATCH_UP_PARALLEL,
      (id) => this.#s.catchUpProject(id),
      (id, e) => console.warn('[Sync] ⚠️ Catch-up failed for project ', id, e),
    );
  }

  async #switchTo(projectPath: string): Promise<void> {
    try {
      await this.#s.switchFocusedProject(projectPath);
    } catch (e) {
      console.error('[Sync] Failed to switch focused project:', e);
    }
  }
}

// The page's sources: the core's commands, the projects store and the watcher signal.
export const catchUpTimes = new Map<number, number>();
export const pageFocusSync: FocusSyncSources = {
  switchFocusedProject: (projectPath) => invoke('switch_focused_project', { projectPath }),
  catchUpProject: (projectId) => invoke('catch_up_project', { projectId }),
  projects: () => get(projectsStore),
  reloadProjects: () => projectsStore.reloadFromDb(),
  externalChange: externalChangeSignal,
  documentVisible: () => document.visibilityState === 'visible',
  clock: pageClock,
  times: catchUpTimes,
};
