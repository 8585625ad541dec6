// The page's own changes of the library, one at a time: a second action waits for the first
// and says so, instead of racing it for the library's write lock. The running action shows its
// name and, for a long one, how many of its assets the core has done (the core reports that
// while it works). While an action runs the gallery's selection stays as it is.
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
}

interface Waiting {
  name: string;
  start: () => void;
}

export function waitingText(running: string): string {
  return `Waiting for ${running}…`;
}

export class ActionQueue {
  #listen: ProgressListen;
  #stop: (() => void) | null = null;
  #waiting: Waiting[] = [];
  running = $state<RunningAction | null>(null);
  waitingNames = $state<string[]>([]);

  constructor(listen: ProgressListen) {
    this.#listen = listen;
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
  // it changes. Answers what `work` answers; a failure ends this action alone.
  run<T>(name: string, count: number, work: () => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const start = () => {
        this.running = { name, count, done: 0, total: 0 };
        this.#ensureListening();
        // The queue moves on before the caller hears the outcome, so that an action the caller
        // starts then is not queued behind the one that has just ended.
        work().then(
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
      // Only the running action changes anything; progress never runs backwards.
      if (r && p.done >= r.done) this.running = { ...r, done: p.done, total: p.total };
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
