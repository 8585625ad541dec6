// The page's own changes of the library, one at a time: a second action waits for the first
// and says so, instead of racing it for the library's write lock. The running action shows its
// name and, for a long one, how many of its assets the core has done (the core reports that
// while it works). Each action names its change with an id of its own, which the page sends with
// the change and the core puts in every report of it: the card follows its own action's reports
// only, never another page's or another action's, and takes none that counts more done than
// there are. While an action runs the user goes on selecting: only actions wait, and the
// one ending clears no selection made since it was chosen.
import { listen, type CoreEvents } from '../core/ipc';

export type ProgressListen = (
  event: 'assets_change_progress',
  cb: (payload: CoreEvents['assets_change_progress']) => void,
) => () => void;

// From this many assets an action shows its card at once; a smaller one shows it only when the
// core reports progress (it does so only for long changes).
export const CARD_FROM = 2000;

export interface RunningAction {
  name: string;
  count: number;
  done: number;
  total: number;
  // The id its change is sent with.
  changeId: string;
}

// Ids of the changes of this page: a token of the page and a number, so that no two pages, nor
// two actions of one page, send the same.
export function changeIds(token: string = pageToken()): () => string {
  let n = 0;
  return () => `${token}:${++n}`;
}

function pageToken(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

interface Waiting {
  name: string;
  start: () => void;
}

export function waitingText(running: string): string {
  return `Waits for ${running}`;
}

export class ActionQueue {
  #listen: ProgressListen;
  #stop: (() => void) | null = null;
  #waiting: Waiting[] = [];
  running = $state<RunningAction | null>(null);
  waitingNames = $state<string[]>([]);

  #newId: () => string;

  constructor(listen: ProgressListen, newId: () => string = changeIds()) {
    this.#listen = listen;
    this.#newId = newId;
  }

  // Whether an action runs now: the selection is read-only meanwhile.
  get busy(): boolean {
    return this.running !== null;
  }

  // The card shows for a long action, or once the core reports how far one got.
  get showsCard(): boolean {
    const r = this.running;
    return r !== null && (r.count >= CARD_FROM || r.total > 0);
  }

  // Runs `work` when every action queued before it has ended; `count` is the number of assets
  // it changes, and `work` is given the id to send its change with. Answers what `work`
  // answers; a failure ends this action alone.
  run<T>(name: string, count: number, work: (changeId: string) => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const start = () => {
        const changeId = this.#newId();
        this.running = { name, count, done: 0, total: 0, changeId };
        this.#ensureListening();
        // The queue moves on before the caller hears the outcome, so that an action the caller
        // starts then is not queued behind the one that has just ended.
        work(changeId).then(
          (value) => {
            this.#next();
            resolve(value);
          },
          (e: unknown) => {
            this.#next();
            reject(e);
          },
        );
      };
      if (this.running === null) start();
      else {
        this.#waiting.push({ name, start });
        this.waitingNames = this.#waiting.map((w) => w.name);
        console.log(`[Actions] ${name}: ${waitingText(this.running.name)}`);
      }
    });
  }

  // Stops listening to the core; a queue that runs again listens again.
  dispose(): void {
    this.#stop?.();
    this.#stop = null;
  }

  #ensureListening(): void {
    if (this.#stop) return;
    this.#stop = this.#listen('assets_change_progress', (p) => {
      const r = this.running;
      // Only the running action's own change counts; progress never runs backwards.
      if (!r || p.changeId !== r.changeId || p.done > p.total || p.done < r.done) return;
      this.running = { ...r, done: p.done, total: p.total };
    });
  }

  #next(): void {
    const following = this.#waiting.shift();
    this.waitingNames = this.#waiting.map((w) => w.name);
    this.running = null;
    following?.start();
  }
}

// The page's one queue.
export const actionQueue = new ActionQueue(listen);
