// The projects open in a running Unreal Editor, polled from the core while a view needs them.
import { derived, writable, type Readable } from 'svelte/store';
import { pageClock, type Clock } from '../core/clock';
import { invoke as coreInvoke, type OpenEditorProject } from '../core/ipc';
import { projectPathKey } from './project-list';

export interface OpenProjectsSources {
  getOpenProjects: () => Promise<OpenEditorProject[]>;
  // The page's clock unless given.
  clock?: Pick<Clock, 'setInterval' | 'clearInterval'>;
}

export interface OpenProjectsPoller {
  openProjects: Readable<OpenEditorProject[]>;
  // The open projects' path keys (`projectPathKey`); ask with `isProjectRunning`.
  openProjectPaths: Readable<ReadonlySet<string>>;
  // Polls at once and then every `intervalMs`; does nothing while it runs already.
  start(intervalMs?: number): void;
  stop(): void;
}

export const OPEN_PROJECTS_POLL_MS = 10_000;

export function isProjectRunning(openPaths: ReadonlySet<string>, projectPath: string): boolean {
  return openPaths.has(projectPathKey(projectPath));
}

export function createOpenProjectsPoller(s: OpenProjectsSources): OpenProjectsPoller {
  const clock = s.clock ?? pageClock;
  const list = writable<OpenEditorProject[]>([]);
  // An interval of its own: the repository reaches core/ only, and the holder keeps timeouts.
  let timer: unknown = null;
  let running = false;

  // A failed poll keeps the last list.
  const poll = () => {
    Promise.resolve()
      .then(s.getOpenProjects)
      .then(
        (open) => {
          if (running) list.set(open ?? []); // an answer after stop is dropped
        },
        () => {},
      );
  };

  return {
    openProjects: { subscribe: list.subscribe },
    openProjectPaths: derived(list, (open) => new Set(open.map((p) => projectPathKey(p.path)))),
    start(intervalMs = OPEN_PROJECTS_POLL_MS) {
      if (running) return;
      running = true;
      poll();
      timer = clock.setInterval(poll, intervalMs);
    },
    stop() {
      if (timer !== null) clock.clearInterval(timer);
      timer = null;
      running = false;
    },
  };
}

const poller = createOpenProjectsPoller({ getOpenProjects: () => coreInvoke('get_open_unreal_projects') });

export const openProjects = poller.openProjects;
export const openProjectPaths = poller.openProjectPaths;
export const startOpenProjectsPolling = (intervalMs?: number) => poller.start(intervalMs);
export const stopOpenProjectsPolling = () => poller.stop();
