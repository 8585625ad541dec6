// The four progress cards of the bottom-right corner, one class each, with the core events
// they follow. Views mount a card's `start` and show its `state`; every call to the core sits
// here, where the type check sees it.
import { get, readonly as readOnly, writable, type Readable } from 'svelte/store';
import {
  invoke,
  listen as coreListen,
  relaunch,
  removeSetAside,
  startNewLibrary,
  updater,
  type CoreEvents,
  type ManagedInstall,
  type ModelStatus,
  type UpdateInfo,
  type UpdaterEvent,
} from '../../core/ipc';
import { pageClock, type Clock } from '../../core/clock';
import { Delay, Timers, type TimerSlot } from '../../widgets/timers';
import {
  INSTALL_START,
  TAGGING_HIDDEN,
  downloadPercent,
  importPercent,
  installStep,
  megabytes,
  taggingStep,
  type InstallProgress,
  type TaggingState,
} from './progress-math';
import type { ImportOutcome } from '../../repo/import-service';
import { importOutcomes } from '../../stores/project-import';
import { storedUpdateConsent, type UpdateConsent } from '../../stores/update-consent';
import { aiUnavailable, storedSeenReasons, type SeenReasons } from '../../stores/ai-availability';

export type Listen = <E extends keyof CoreEvents>(event: E, cb: (payload: CoreEvents[E]) => void) => () => void;

export const TAGGING_HIDE_MS = 3000;
export const IMPORT_HIDE_MS = 3000;
export const IMPORT_REFRESH_MS = 50;
// A card whose import sends no report for this long (its closing report lost) goes away.
export const IMPORT_LAPSE_MS = 60_000;
export const MODEL_READY_HIDE_MS = 4000;
export const MODEL_RETRY_DELAY_MS = 2000;
export const MODEL_RETRY_LIMIT = 2;
export const UPDATE_CHECK_DELAY_MS = 4000;
export const LIBRARY_CHECK_HIDE_MS = 4000;

// The part of the page's clock the cards time with.
export type CardClock = Pick<Clock, 'now' | 'setTimeout' | 'clearTimeout'>;

export interface Card<S> {
  state: Readable<S>;
  // Starts listening; answers the teardown.
  start(): () => void;
}

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// --- AI tagging

export class TaggingCard implements Card<TaggingState> {
  readonly #listen: Listen;
  readonly #store = writable(TAGGING_HIDDEN);
  readonly state: Readable<TaggingState> = readOnly(this.#store);
  #current = TAGGING_HIDDEN;
  readonly #hide: Delay;

  constructor(listen: Listen = coreListen, clock: CardClock = pageClock) {
    this.#listen = listen;
    this.#hide = new Delay(
      TAGGING_HIDE_MS,
      () => {
        this.#current = TAGGING_HIDDEN;
        this.#store.set(this.#current);
      },
      clock,
    );
  }

  #onCount(n: number): void {
    this.#hide.cancel();
    this.#current = taggingStep(this.#current, n);
    this.#store.set(this.#current);
    if (n <= 0) this.#hide.start();
  }

  start(): () => void {
    const stop = this.#listen('ai_queue_status', (n) => this.#onCount(n));
    return () => {
      stop();
      this.#hide.cancel();
    };
  }
}

// --- The library's check

// The library as the core reports it: what the start does while the library opens (a wait, the
// check of its pages, the undo of an unfinished change), gone once it is open; the check of the
// open library while it runs; a pass or a repair goes after a moment; damage, or a library closed
// to changes for another reason (another Orlix View holds its lock), stays until the program
// restarts.
export interface LibraryCheckState {
  visible: boolean;
  // "unopened": no file could be opened as the library (the text lists each file found);
  // "set-aside": the files set aside take more room than the library.
  state: 'opening' | 'checking' | 'ok' | 'repaired' | 'damaged' | 'closed' | 'unopened' | 'set-aside';
  text: string;
}

export const LIBRARY_CHECK_HIDDEN: LibraryCheckState = { visible: false, state: 'checking', text: '' };

// The choice an "unopened" card (a new library) or a "set-aside" card (remove the files set
// aside) offers: asked first, then made; `answer` is what it did or why it failed.
export interface LibraryChoice {
  asking: boolean;
  busy: boolean;
  answer: string;
}

export const LIBRARY_CHOICE_IDLE: LibraryChoice = { asking: false, busy: false, answer: '' };

export interface LibraryChoiceOps {
  newLibrary(): Promise<void>;
  removeSetAside(): Promise<string>;
}

export class LibraryCheckCard implements Card<LibraryCheckState> {
  readonly #listen: Listen;
  readonly #store = writable(LIBRARY_CHECK_HIDDEN);
  readonly state: Readable<LibraryCheckState> = readOnly(this.#store);
  #current: LibraryCheckState = LIBRARY_CHECK_HIDDEN;
  readonly #hide: Delay;
  readonly #choice = writable(LIBRARY_CHOICE_IDLE);
  readonly choice: Readable<LibraryChoice> = readOnly(this.#choice);
  readonly #ops: LibraryChoiceOps;

  constructor(
    listen: Listen = coreListen,
    clock: CardClock = pageClock,
    ops: LibraryChoiceOps = { newLibrary: startNewLibrary, removeSetAside },
  ) {
    this.#listen = listen;
    this.#hide = new Delay(LIBRARY_CHECK_HIDE_MS, () => this.#store.set(LIBRARY_CHECK_HIDDEN), clock);
    this.#ops = ops;
    this.#store.subscribe((s) => (this.#current = s));
  }

  // The card's button: the first press asks, `confirm` makes the choice, `cancel` takes it back.
  ask(): void {
    if (this.#current.state === 'unopened' || this.#current.state === 'set-aside')
      this.#choice.set({ asking: true, busy: false, answer: '' });
  }

  cancel(): void {
    this.#choice.set(LIBRARY_CHOICE_IDLE);
  }

  async confirm(): Promise<void> {
    const state = this.#current.state;
    if ((state !== 'unopened' && state !== 'set-aside') || !get(this.#choice).asking) return;
    this.#choice.set({ asking: false, busy: true, answer: '' });
    try {
      if (state === 'unopened') {
        await this.#ops.newLibrary();
        this.#choice.set({ asking: false, busy: true, answer: 'Starting a new library...' });
      } else {
        const answer = await this.#ops.removeSetAside();
        this.#choice.set({ asking: false, busy: false, answer });
        this.#store.set(LIBRARY_CHECK_HIDDEN);
      }
    } catch (e) {
      this.#choice.set({ asking: false, busy: false, answer: errorText(e) });
    }
  }

  #onCheck(p: CoreEvents['library-check']): void {
    if (p.state === 'opened') {
      // Only the start's card goes: a check that began meanwhile stays.
      if (this.#current.state === 'opening') this.#store.set(LIBRARY_CHECK_HIDDEN);
      return;
    }
    this.#hide.cancel();
    if (p.state === 'stopped') {
      this.#store.set(LIBRARY_CHECK_HIDDEN);
      return;
    }
    const ends = ['opening', 'ok', 'repaired', 'damaged', 'closed', 'unopened', 'set-aside'] as const;
    const state = ends.find((e) => e === p.state) ?? 'checking';
    this.#choice.set(LIBRARY_CHOICE_IDLE);
    this.#store.set({ visible: true, state, text: p.text });
    if (state === 'ok' || state === 'repaired') this.#hide.start();
  }

  start(): () => void {
    const stop = this.#listen('library-check', (p) => this.#onCheck(p));
    return () => {
      stop();
      this.#hide.cancel();
    };
  }
}

// --- Import

export interface ImportState {
  visible: boolean;
  current: number;
  total: number;
  currentFile: string;
  status: string;
  percent: number;
  // What the import did, as the core answered it; null until the answer came.
  outcome: ImportOutcome | null;
}

export const IMPORT_HIDDEN: ImportState = {
  visible: false,
  current: 0,
  total: 0,
  currentFile: '',
  status: 'copying',
  percent: 0,
  outcome: null,
};

// `outcomes` tells what each import did once the core answered it; the card's closing view
// shows those counts rather than the number of files it was asked for.
export class ImportCard implements Card<ImportState> {
  readonly #listen: Listen;
  readonly #outcomes: Readable<ImportOutcome | null>;
  readonly #store = writable(IMPORT_HIDDEN);
  readonly state: Readable<ImportState> = readOnly(this.#store);
  #current = IMPORT_HIDDEN;
  // The outcome of the import the card shows; it may come before or after the closing report.
  #outcome: ImportOutcome | null = null;
  readonly #clock: CardClock;
  readonly #hide: Delay;
  // The core reports every file; the card shows at most one report per IMPORT_REFRESH_MS and
  // holds the latest meanwhile, so that thousands of reports never stall the page's frames.
  #held: CoreEvents['import_progress'] | null = null;
  readonly #flush: TimerSlot;
  // The card of an import that falls quiet while it copies goes (IMPORT_LAPSE_MS).
  readonly #lapse: Delay;
  #shownAt = -Infinity;

  constructor(
    listen: Listen = coreListen,
    outcomes: Readable<ImportOutcome | null> = importOutcomes,
    clock: CardClock = pageClock,
  ) {
    this.#listen = listen;
    this.#outcomes = outcomes;
    this.#clock = clock;
    this.#flush = new Timers(clock).slot();
    this.#hide = new Delay(IMPORT_HIDE_MS, () => this.#store.set(IMPORT_HIDDEN), clock);
    this.#lapse = new Delay(
      IMPORT_LAPSE_MS,
      () => {
        this.#flush.cancel();
        this.#held = null;
        this.#store.set(IMPORT_HIDDEN);
      },
      clock,
    );
    this.#store.subscribe((s) => (this.#current = s));
  }

  #show(p: CoreEvents['import_progress']): void {
    this.#shownAt = this.#clock.now();
    const closing = p.status !== 'copying';
    this.#store.set({
      visible: true,
      ...p,
      percent: importPercent(p.current, p.total),
      outcome: closing ? this.#outcome : null,
    });
    if (closing) this.#hide.start();
  }

  #onOutcome(o: ImportOutcome): void {
    this.#outcome = o;
    const current = this.#current;
    if (current.visible && current.status !== 'copying') {
      this.#store.set({ ...current, outcome: o });
      this.#hide.start();
    }
  }

  #onProgress(p: CoreEvents['import_progress']): void {
    // A report of copying after a closed import starts another one.
    if (p.status === 'copying' && (!this.#current.visible || this.#current.status !== 'copying')) this.#outcome = null;
    this.#hide.cancel();
    if (p.status === 'copying') this.#lapse.start();
    else this.#lapse.cancel();
    const wait = this.#shownAt + IMPORT_REFRESH_MS - this.#clock.now();
    // The last report of an import, and any report after a quiet spell, shows at once.
    if (p.status !== 'copying' || wait <= 0) {
      this.#flush.cancel();
      this.#held = null;
      this.#show(p);
      return;
    }
    this.#held = p;
    if (this.#flush.pending) return;
    this.#flush.start(wait, () => {
      const latest = this.#held;
      this.#held = null;
      if (latest) this.#show(latest);
    });
  }

  start(): () => void {
    const stop = this.#listen('import_progress', (p) => this.#onProgress(p));
    let first = true;
    const stopOutcomes = this.#outcomes.subscribe((o) => {
      if (!first && o) this.#onOutcome(o);
      first = false;
    });
    return () => {
      stop();
      stopOutcomes();
      this.#hide.cancel();
      this.#lapse.cancel();
      this.#flush.cancel();
    };
  }
}

// --- AI model download

// 'unavailable': this build cannot tag at all, so no model is fetched; `error` holds the core's
// reason.
export interface ModelState {
  state: 'hidden' | 'downloading' | 'ready' | 'restart' | 'error' | 'unavailable';
  percent: number;
  downloadedMb: string;
  totalMb: string | null;
  replacing: boolean;
  error: string;
}

export const MODEL_HIDDEN: ModelState = {
  state: 'hidden',
  percent: 0,
  downloadedMb: megabytes(0),
  totalMb: null,
  replacing: false,
  error: '',
};

export interface ModelCommands {
  status(): Promise<ModelStatus>;
  download(): Promise<unknown>;
}

export class ModelCard implements Card<ModelState> {
  readonly #listen: Listen;
  readonly #commands: ModelCommands;
  readonly #store = writable(MODEL_HIDDEN);
  readonly state: Readable<ModelState> = readOnly(this.#store);
  #current = MODEL_HIDDEN;
  #retries = 0;
  #totalBytes = 0;
  #unavailable = false;
  readonly #seen: SeenReasons;
  readonly #timers: Timers;

  constructor(
    listen: Listen = coreListen,
    commands: ModelCommands = {
      status: () => invoke('get_ai_model_status'),
      download: () => invoke('download_ai_model'),
    },
    clock: CardClock = pageClock,
    seen: SeenReasons = storedSeenReasons(),
  ) {
    this.#listen = listen;
    this.#commands = commands;
    this.#timers = new Timers(clock);
    this.#seen = seen;
  }

  #set(patch: Partial<ModelState>): void {
    this.#store.set((this.#current = { ...this.#current, ...patch }));
  }

  #startDownload(): void {
    const total = this.#totalBytes;
    this.#set({
      state: 'downloading',
      percent: 0,
      downloadedMb: megabytes(0),
      totalMb: total > 0 ? megabytes(total) : null,
    });
    this.#commands.download().catch((e) => console.error('[AiModelDownload] download invoke failed:', e));
  }

  #onProgress(p: CoreEvents['ai_model_download_progress']): void {
    const patch: Partial<ModelState> = { downloadedMb: megabytes(p.downloaded) };
    if (p.total > 0) {
      this.#totalBytes = p.total;
      patch.totalMb = megabytes(p.total);
      patch.percent = downloadPercent(p.downloaded, p.total);
    }
    this.#set(patch);
  }

  #onDone(d: CoreEvents['ai_model_download_done']): void {
    // In a build that cannot tag, a refusal that someone else's request brought is no download
    // of this card's to retry.
    if (this.#unavailable) return;
    if (d.ok && d.enabled) {
      this.#set({ state: 'ready', percent: 100 });
      this.#timers.later(MODEL_READY_HIDE_MS, () => this.#set({ state: 'hidden' }));
    } else if (d.ok) {
      this.#set({ state: 'restart', percent: 100 });
    } else if (this.#retries < MODEL_RETRY_LIMIT) {
      this.#retries += 1;
      this.#timers.later(MODEL_RETRY_DELAY_MS, () => this.#startDownload());
    } else {
      this.#set({ state: 'error', error: d.error || 'Unknown error' });
    }
  }

  start(): () => void {
    const stops = [
      this.#listen('ai_model_download_progress', (p) => this.#onProgress(p)),
      this.#listen('ai_model_download_done', (d) => this.#onDone(d)),
    ];
    let live = true;
    this.#commands
      .status()
      .then((status) => {
        if (!live) return;
        // Where the card would have fetched a model, it says why tagging cannot work instead.
        // Said once: dismissed, the reason stays in the settings and on the disabled AI actions.
        if (status.unavailable) {
          this.#unavailable = true;
          aiUnavailable.set(status.unavailable);
          if (!status.present && !this.#seen.has(status.unavailable))
            this.#set({ state: 'unavailable', error: status.unavailable });
          return;
        }
        if (status.present && !status.update_available) return;
        this.#current = { ...this.#current, replacing: status.present && status.update_available };
        if (status.size) this.#totalBytes = status.size;
        this.#startDownload();
      })
      // Offline is ordinary: the card stays hidden and the next start asks again.
      .catch((e) => console.warn('[AiModelDownload] status check failed:', e));
    return () => {
      live = false;
      stops.forEach((stop) => stop());
      this.#timers.clear();
    };
  }

  retry(): void {
    this.#retries = 0;
    this.#startDownload();
  }

  close(): void {
    if (this.#current.state === 'unavailable') this.#seen.add(this.#current.error);
    this.#set({ state: 'hidden' });
  }
}

// --- Update

// 'managed': a package manager owns this install, so the card only says where the update comes
// from: the feed's page (`page`), where its newer package is published.
export interface UpdateState extends InstallProgress {
  state: 'hidden' | 'available' | 'managed' | 'downloading' | 'error';
  version: string;
  notes: string;
  error: string;
  page: string;
}

export const UPDATE_HIDDEN: UpdateState = {
  state: 'hidden',
  version: '',
  notes: '',
  error: '',
  page: '',
  ...INSTALL_START,
};

export interface UpdaterApi {
  managed(): Promise<ManagedInstall | null>;
  check(): Promise<UpdateInfo | null>;
  downloadAndInstall(onEvent: (e: UpdaterEvent) => void): Promise<void>;
  relaunch(): Promise<void>;
}

export class UpdateCard implements Card<UpdateState> {
  readonly #api: UpdaterApi;
  readonly #store = writable(UPDATE_HIDDEN);
  readonly state: Readable<UpdateState> = readOnly(this.#store);
  // The check a while after the start.
  readonly #timers: Timers;
  readonly #consent: UpdateConsent;
  #current = UPDATE_HIDDEN;

  constructor(
    api: UpdaterApi = { ...updater, relaunch },
    clock: CardClock = pageClock,
    consent: UpdateConsent = storedUpdateConsent(),
  ) {
    this.#api = api;
    this.#timers = new Timers(clock);
    this.#consent = consent;
  }

  #set(patch: Partial<UpdateState>): void {
    this.#store.set((this.#current = { ...this.#current, ...patch }));
  }

  start(): () => void {
    let live = true;
    this.#timers.later(UPDATE_CHECK_DELAY_MS, () => {
      this.#api
        .managed()
        .then((managed) => {
          if (!live) return undefined;
          // A package manager's copy asks the update host only with the user's consent.
          if (managed && !this.#consent.allowed()) {
            console.debug('[UpdateNotification] not checked: the package manager updates this copy');
            return undefined;
          }
          return this.#api.check();
        })
        .then((found) => {
          if (!live || found === undefined) return;
          if (!found) {
            console.debug('[UpdateNotification] no update / check failed:', null);
            return;
          }
          this.#set({
            state: found.managedBy ? 'managed' : 'available',
            version: found.version,
            notes: found.notes,
            page: found.page ?? '',
          });
        })
        .catch((e) => console.debug('[UpdateNotification] no update / check failed:', e));
    });
    return () => {
      live = false;
      this.#timers.clear();
    };
  }

  async install(): Promise<void> {
    // A package manager's copy is never replaced from here.
    if (this.#current.state === 'managed') return;
    // The core installs the update its own check kept; the page names none.
    this.#set({ state: 'downloading', error: '', ...INSTALL_START });
    try {
      let progress = INSTALL_START;
      await this.#api.downloadAndInstall((e) => this.#set((progress = installStep(progress, e))));
      await this.#api.relaunch();
    } catch (e) {
      this.#set({ state: 'error', error: errorText(e) });
    }
  }

  hide(): void {
    this.#set({ state: 'hidden' });
  }
}
