// The four progress cards of the bottom-right corner, one store each, with the core events
// they follow. Views mount a card's `start` and show its `state`; every call to the core sits
// here, where the type check sees it.
import { writable, type Readable } from 'svelte/store';
import {
  invoke,
  listen as coreListen,
  relaunch,
  updater,
  type CoreEvents,
  type ModelStatus,
  type UpdateInfo,
  type UpdaterEvent,
} from '../../core/ipc';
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

export function createTaggingCard(listen: Listen = coreListen): Card<TaggingState> {
  const store = writable(TAGGING_HIDDEN);
  let current = TAGGING_HIDDEN;
  let hide: ReturnType<typeof setTimeout> | null = null;

  function onCount(n: number) {
    if (hide) clearTimeout(hide);
    hide = null;
    current = taggingStep(current, n);
    store.set(current);
    if (n <= 0)
      hide = setTimeout(() => {
        hide = null;
        current = TAGGING_HIDDEN;
        store.set(current);
      }, TAGGING_HIDE_MS);
  }

  return {
    state: { subscribe: store.subscribe },
    start() {
      const stop = listen('ai_queue_status', onCount);
      return () => {
        stop();
        if (hide) clearTimeout(hide);
      };
    },
  };
}

// --- The library's check

// The check of the open library as the core reports it: shown while it runs; a pass or a repair
// goes after a moment; damage stays until the program restarts.
export interface LibraryCheckState {
  visible: boolean;
  state: 'checking' | 'ok' | 'repaired' | 'damaged';
  text: string;
}

export const LIBRARY_CHECK_HIDDEN: LibraryCheckState = { visible: false, state: 'checking', text: '' };

export function createLibraryCheckCard(listen: Listen = coreListen): Card<LibraryCheckState> {
  const store = writable(LIBRARY_CHECK_HIDDEN);
  let hide: ReturnType<typeof setTimeout> | null = null;

  function onCheck(p: CoreEvents['library-check']) {
    if (hide) clearTimeout(hide);
    hide = null;
    if (p.state === 'stopped') {
      store.set(LIBRARY_CHECK_HIDDEN);
      return;
    }
    const state = p.state === 'ok' || p.state === 'repaired' || p.state === 'damaged' ? p.state : 'checking';
    store.set({ visible: true, state, text: p.text });
    if (state === 'ok' || state === 'repaired')
      hide = setTimeout(() => {
        hide = null;
        store.set(LIBRARY_CHECK_HIDDEN);
      }, LIBRARY_CHECK_HIDE_MS);
  }

  return {
    state: { subscribe: store.subscribe },
    start() {
      const stop = listen('library-check', onCheck);
      return () => {
        stop();
        if (hide) clearTimeout(hide);
      };
    },
  };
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
export function createImportCard(listen: Listen = coreListen, outcomes: Readable<ImportOutcome | null> = importOutcomes): Card<ImportState> {
  const store = writable(IMPORT_HIDDEN);
  let current = IMPORT_HIDDEN;
  store.subscribe((s) => (current = s));
  // The outcome of the import the card shows; it may come before or after the closing report.
  let outcome: ImportOutcome | null = null;
  let hide: ReturnType<typeof setTimeout> | null = null;
  // The core reports every file; the card shows at most one report per IMPORT_REFRESH_MS and
  // holds the latest meanwhile, so that thousands of reports never stall the page's frames.
  let held: CoreEvents['import_progress'] | null = null;
  let flush: ReturnType<typeof setTimeout> | null = null;
  let lapse: ReturnType<typeof setTimeout> | null = null;
  let shownAt = -Infinity;

  function hideLater() {
    if (hide) clearTimeout(hide);
    hide = setTimeout(() => {
      hide = null;
      store.set(IMPORT_HIDDEN);
    }, IMPORT_HIDE_MS);
  }

  function show(p: CoreEvents['import_progress']) {
    shownAt = Date.now();
    const closing = p.status !== 'copying';
    store.set({ visible: true, ...p, percent: importPercent(p.current, p.total), outcome: closing ? outcome : null });
    if (closing) hideLater();
  }

  function onOutcome(o: ImportOutcome) {
    outcome = o;
    if (current.visible && current.status !== 'copying') {
      store.set({ ...current, outcome: o });
      hideLater();
    }
  }

  function onProgress(p: CoreEvents['import_progress']) {
    // A report of copying after a closed import starts another one.
    if (p.status === 'copying' && (!current.visible || current.status !== 'copying')) outcome = null;
    if (hide) clearTimeout(hide);
    hide = null;
    if (lapse) clearTimeout(lapse);
    lapse =
      p.status === 'copying'
        ? setTimeout(() => {
            lapse = null;
            if (flush) clearTimeout(flush);
            flush = null;
            held = null;
            store.set(IMPORT_HIDDEN);
          }, IMPORT_LAPSE_MS)
        : null;
    const wait = shownAt + IMPORT_REFRESH_MS - Date.now();
    // The last report of an import, and any report after a quiet spell, shows at once.
    if (p.status !== 'copying' || wait <= 0) {
      if (flush) clearTimeout(flush);
      flush = null;
      held = null;
      show(p);
      return;
    }
    held = p;
    flush ??= setTimeout(() => {
      flush = null;
      const latest = held;
      held = null;
      if (latest) show(latest);
    }, wait);
  }

  return {
    state: { subscribe: store.subscribe },
    start() {
      const stop = listen('import_progress', onProgress);
      let first = true;
      const stopOutcomes = outcomes.subscribe((o) => {
        if (!first && o) onOutcome(o);
        first = false;
      });
      return () => {
        stop();
        stopOutcomes();
        if (hide) clearTimeout(hide);
        if (flush) clearTimeout(flush);
        if (lapse) clearTimeout(lapse);
      };
    },
  };
}

// --- AI model download

export interface ModelState {
  state: 'hidden' | 'downloading' | 'ready' | 'restart' | 'error';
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

export interface ModelCard extends Card<ModelState> {
  retry(): void;
  close(): void;
}

export function createModelCard(
  listen: Listen = coreListen,
  commands: ModelCommands = {
    status: () => invoke('get_ai_model_status'),
    download: () => invoke('download_ai_model'),
  },
): ModelCard {
  const store = writable(MODEL_HIDDEN);
  let current = MODEL_HIDDEN;
  let retries = 0;
  let totalBytes = 0;
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const set = (patch: Partial<ModelState>) => store.set((current = { ...current, ...patch }));
  const later = (fn: () => void, ms: number) => {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
  };

  function startDownload() {
    set({ state: 'downloading', percent: 0, downloadedMb: megabytes(0), totalMb: totalBytes > 0 ? megabytes(totalBytes) : null });
    commands.download().catch((e) => console.error('[AiModelDownload] download invoke failed:', e));
  }

  function onProgress(p: CoreEvents['ai_model_download_progress']) {
    const patch: Partial<ModelState> = { downloadedMb: megabytes(p.downloaded) };
    if (p.total > 0) {
      totalBytes = p.total;
      patch.totalMb = megabytes(p.total);
      patch.percent = downloadPercent(p.downloaded, p.total);
    }
    set(patch);
  }

  function onDone(d: CoreEvents['ai_model_download_done']) {
    if (d.ok && d.enabled) {
      set({ state: 'ready', percent: 100 });
      later(() => set({ state: 'hidden' }), MODEL_READY_HIDE_MS);
    } else if (d.ok) {
      set({ state: 'restart', percent: 100 });
    } else if (retries < MODEL_RETRY_LIMIT) {
      retries += 1;
      later(startDownload, MODEL_RETRY_DELAY_MS);
    } else {
      set({ state: 'error', error: d.error || 'Unknown error' });
    }
  }

  return {
    state: { subscribe: store.subscribe },
    start() {
      const stops = [listen('ai_model_download_progress', onProgress), listen('ai_model_download_done', onDone)];
      let live = true;
      commands
        .status()
        .then((status) => {
          if (!live || (status.present && !status.update_available)) return;
          current = { ...current, replacing: status.present && status.update_available };
          if (status.size) totalBytes = status.size;
          startDownload();
        })
        // Offline is ordinary: the card stays hidden and the next start asks again.
        .catch((e) => console.warn('[AiModelDownload] status check failed:', e));
      return () => {
        live = false;
        stops.forEach((stop) => stop());
        timers.forEach((t) => clearTimeout(t));
        timers.clear();
      };
    },
    retry() {
      retries = 0;
      startDownload();
    },
    close() {
      set({ state: 'hidden' });
    },
  };
}

// --- Update

export interface UpdateState extends InstallProgress {
  state: 'hidden' | 'available' | 'downloading' | 'error';
  version: string;
  notes: string;
  error: string;
}

export const UPDATE_HIDDEN: UpdateState = { state: 'hidden', version: '', notes: '', error: '', ...INSTALL_START };

export interface UpdaterApi {
  check(): Promise<UpdateInfo | null>;
  downloadAndInstall(onEvent: (e: UpdaterEvent) => void): Promise<void>;
  relaunch(): Promise<void>;
}

export interface UpdateCard extends Card<UpdateState> {
  install(): Promise<void>;
  hide(): void;
}

export function createUpdateCard(api: UpdaterApi = { ...updater, relaunch }): UpdateCard {
  const store = writable(UPDATE_HIDDEN);
  let current = UPDATE_HIDDEN;
  const set = (patch: Partial<UpdateState>) => store.set((current = { ...current, ...patch }));

  return {
    state: { subscribe: store.subscribe },
    start() {
      let live = true;
      const timer = setTimeout(() => {
        api
          .check()
          .then((found) => {
            if (!live) return;
            if (!found) {
              console.debug('[UpdateNotification] no update / check failed:', null);
              return;
            }
            set({ state: 'available', version: found.version, notes: found.notes });
          })
          .catch((e) => console.debug('[UpdateNotification] no update / check failed:', e));
      }, UPDATE_CHECK_DELAY_MS);
      return () => {
        live = false;
        clearTimeout(timer);
      };
    },
    async install() {
      // The core installs the update its own check kept; the page names none.
      set({ state: 'downloading', error: '', ...INSTALL_START });
      try {
        let progress = INSTALL_START;
        await api.downloadAndInstall((e) => set((progress = installStep(progress, e))));
        await api.relaunch();
      } catch (e) {
        set({ state: 'error', error: errorText(e) });
      }
    },
    hide() {
      set({ state: 'hidden' });
    },
  };
}
