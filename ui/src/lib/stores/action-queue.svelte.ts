// The page's own changes of the library, one at a time: a second action waits for the first
// and says so, instead of racing it for the library's write lock. The running action shows its
// name and, for a long one, how many of its assets the core has done (the core reports that
// while it works). Each action names its change with an id of its own, which the page sends with
// the change and the core puts in every report of it: the card follows its own action's reports
// only, never another page's or another action's, and takes none that counts more done than
// there are. While an action runs the user goes on selecting: only actions wait, and the
// one ending clears no selection made since it was chosen.
//
// The core runs one long change of the library at a time: a change of this page that has to
// wait for another window's is reported so, and its card says it waits. A long action that
// fails, or ends with a note from the core (assets it skipped), leaves its card with the core's
// text until the user closes it; a refusal made before anything was sent (`ActionRefused`) is
// said by whoever refused it.
import { listen, type CoreEvents } from '../core/ipc';
import { RepoError } from '../repo/core-repo';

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
  // The core holds its change until another window's has ended.
  waitsElsewhere: boolean;
  // The core's note on its change (assets it skipped), once it has ended.
  note: string | null;
  // Whether its card has shown.
  shown: boolean;
}

// How a long action ended, as its card goes on saying until it is closed.
export interface ActionOutcome {
  id: number;
  name: string;
  failed: boolean;
  text: string;
}

// A progress report as the core sends it; the waiting and the note are left out by a core
// that has nothing to say of them.
type Report = CoreEvents['assets_change_progress'] & {
  waitsFor?: string | null;
  waitsForChangeId?: string | null;
  note?: string | null;
};

// A refusal of an action before its change was sent: its caller says it (a dialog), so its
// card adds nothing.
export class ActionRefused extends Error {}

// At most this many outcomes are kept, the oldest going first.
export const OUTCOMES_KEPT = 3;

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

export const WAITS_ELSEWHERE = 'Waits for a change in another window';

export function failedText(name: string, cause: string): string {
  return `${name} failed: ${cause}`;
}

// The core's own text of a failure, under the prefixes the repository adds on its way.
function causeOf(e: unknown): string {
  let cause = e;
  while (cause instanceof RepoError && cause.details !== undefined) cause = cause.details;
  return cause instanceof Error ? cause.message : String(cause);
}

export class ActionQueue {
  #listen: ProgressListen;
  #stop: (() => void) | null = null;
  #waiting: Waiting[] = [];
  running = $state<RunningAction | null>(null);
  waitingNames = $state<string[]>([]);
  outcomes = $state<ActionOutcome[]>([]);
  #outcomeId = 0;
  // The last actions that ended well, whose notes may come after their answers.
  #ended: RunningAction[] = [];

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
        this.running = {
          name,
          count,
          done: 0,
          total: 0,
          changeId,
          waitsElsewhere: false,
          note: null,
          shown: count >= CARD_FROM,
        };
        this.#ensureListening();
        // The queue moves on before the caller hears the outcome, so that an action the caller
        // starts then is not queued behind the one that has just ended.
        work(changeId).then(
          (value) => {
            this.#end(null);
            resolve(value);
          },
          (e: unknown) => {
            this.#end(e);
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

  // Closes an outcome's card.
  dismiss = (id: number): void => {
    this.outcomes = this.outcomes.filter((o) => o.id !== id);
  };

  // Stops listening to the core; a queue that runs again listens again.
  dispose(): void {
    this.#stop?.();
    this.#stop = null;
  }

  #ensureListening(): void {
    if (this.#stop) return;
    this.#stop = this.#listen('assets_change_progress', (report) => {
      const p = report as Report;
      const note = typeof p.note === 'string' && p.note ? p.note : null;
      const ended = this.#ended.find((e) => e.changeId === p.changeId);
      // A note that comes after its change has answered still goes on its card, once.
      if (note && ended) {
        if (ended.note === null && ended.shown) this.#tell(ended.name, false, note);
        ended.note ??= note;
        return;
      }
      const r = this.running;
      // Only the running action's own change counts; progress never runs backwards.
      if (!r || p.changeId !== r.changeId || p.done > p.total || p.done < r.done) return;
      const waitsElsewhere = typeof p.waitsFor === 'string' && p.waitsFor !== '';
      this.running = {
        ...r,
        done: p.done,
        total: p.total,
        waitsElsewhere,
        note: note ?? r.note,
        shown: r.shown || p.total > 0 || waitsElsewhere,
      };
    });
  }

  #tell(name: string, failed: boolean, text: string): void {
    this.outcomes = [...this.outcomes, { id: ++this.#outcomeId, name, failed, text }].slice(-OUTCOMES_KEPT);
  }

  // The running action has ended, failed with `error` or not: a long one's failure or note
  // stays on its card, and the next action starts.
  #end(error: unknown): void {
    const r = this.running;
    if (r?.shown) {
      if (error !== null && !(error instanceof ActionRefused))
        this.#tell(r.name, true, failedText(r.name, causeOf(error)));
      else if (error === null && r.note) this.#tell(r.name, false, r.note);
    }
    if (r && error === null) this.#ended = [...this.#ended, r].slice(-4);
    const following = this.#waiting.shift();
    this.waitingNames = this.#waiting.map((w) => w.name);
    this.running = null;
    following?.start();
  }
}

// The page's one queue.
export const actionQueue = new ActionQueue(listen);
