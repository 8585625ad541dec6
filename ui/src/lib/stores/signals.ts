// Signals that tell the gallery and the panels to reload after the core reports changes.
import { writable, type Readable } from 'svelte/store';
import { listen, type CoreEvents } from '../core/ipc';
import { pageClock } from '../core/clock';
import { coalesced, type CoalesceClock } from './coalesce';

export interface ReloadRequest {
  id: number;
  target: string;
  reason: string;
  ts: number;
}

type Listen = <E extends keyof CoreEvents>(event: E, cb: (payload: CoreEvents[E]) => void) => () => void;

export const AI_TAGS_QUIET_MS = 2000;

export interface ReloadSignals {
  assetsReloadSignal: Readable<ReloadRequest | null>;
  externalChangeSignal: Readable<number>;
  requestAssetsReload(target?: string, reason?: string): void;
  initWatcherStore(): void;
}

// One set of signals with its core-event listeners; the page has one (below), tests make
// their own with a stand-in `listen`.
export function createReloadSignals(subscribe: Listen, clock: CoalesceClock = pageClock): ReloadSignals {
  const reload = writable<ReloadRequest | null>(null);
  const external = writable(0);
  let lastId = 0;
  let watcherStarted = false;

  function requestAssetsReload(target = 'all', reason = '') {
    const request = { id: ++lastId, target, reason, ts: clock.now() };
    console.log('[assetsReload] 🚀 requestAssetsReload called:', { id: request.id, target, reason });
    reload.set(request);
    console.log('[assetsReload] ✅ Signal set');
  }

  // The core reports every change; a burst of them (an export of thousands of assets) asks
  // for few reloads, the first at once, each naming the last report that asked.
  let lastReason = '';
  const coreReload = coalesced(() => requestAssetsReload('all', lastReason), { clock });
  const reloadFor = (reason: string) => {
    lastReason = reason;
    coreReload.request();
  };
  subscribe('assets-updated', () => {
    console.log('[assetsReload] 📨 assets-updated received');
    reloadFor('assets-updated');
  });
  // Tagging reports each batch; one reload once the batches have stopped for 2 s.
  let aiTimer: unknown = null;
  subscribe('ai_tags_assigned', () => {
    if (aiTimer) clock.clearTimeout(aiTimer);
    aiTimer = clock.setTimeout(() => {
      aiTimer = null;
      console.log('[assetsReload] 🧠 AI tags assigned (batch processed)');
      requestAssetsReload('all', 'ai_tags_assigned');
    }, AI_TAGS_QUIET_MS);
  });
  subscribe('orlix-data-changed', () => {
    console.log('[assetsReload] 📨 orlix-data-changed received');
    reloadFor('orlix-data-changed');
  });
  subscribe('project_indexed', (payload) => {
    console.log('[assetsReload] 📨 project_indexed received:', payload);
  });

  function initWatcherStore() {
    if (watcherStarted) return;
    try {
      const notice = coalesced(() => external.set(clock.now()), { clock });
      subscribe('orlix-data-changed', () => {
        console.log('[WatcherStore] 🔔 Event received');
        notice.request();
      });
      watcherStarted = true;
    } catch (e) {
      console.error('[WatcherStore] ❌ Failed to init:', e);
    }
  }

  return {
    assetsReloadSignal: { subscribe: reload.subscribe },
    externalChangeSignal: { subscribe: external.subscribe },
    requestAssetsReload,
    initWatcherStore,
  };
}

const pageSignals = createReloadSignals(listen);

export const assetsReloadSignal = pageSignals.assetsReloadSignal;
export const externalChangeSignal = pageSignals.externalChangeSignal;
export const requestAssetsReload = pageSignals.requestAssetsReload;
export const initWatcherStore = pageSignals.initWatcherStore;
