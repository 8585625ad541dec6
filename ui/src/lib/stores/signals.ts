// Signals that tell the gallery and the panels to reload after the core reports changes.
import { readonly, writable, type Readable } from 'svelte/store';
import { listen, type CoreEvents } from '../core/ipc';
import { pageClock } from '../core/clock';
import { coalesced, type CoalesceClock, type Coalesced } from './coalesce';

export interface ReloadRequest {
  id: number;
  target: string;
  reason: string;
  ts: number;
}

type Listen = <E extends keyof CoreEvents>(event: E, cb: (payload: CoreEvents[E]) => void) => () => void;

export const AI_TAGS_QUIET_MS = 2000;

// One set of signals with its core-event listeners; the page has one (below), tests make
// their own with a stand-in `listen`. Public methods are arrow fields: the page's are exported
// one by one.
export class ReloadSignals {
  readonly #subscribe: Listen;
  readonly #clock: CoalesceClock;
  readonly #reload = writable<ReloadRequest | null>(null);
  readonly #external = writable(0);
  #lastId = 0;
  #watcherStarted = false;
  // The reason of the last core report that asked for the coalesced reload.
  #lastReason = '';
  // A timer of its own: the stores reach core/ and repo/, not the widgets' timer holder.
  #aiTimer: unknown = null;
  readonly #coreReload: Coalesced;
  readonly assetsReloadSignal: Readable<ReloadRequest | null> = readonly(this.#reload);
  readonly externalChangeSignal: Readable<number> = readonly(this.#external);

  constructor(subscribe: Listen, clock: CoalesceClock = pageClock) {
    this.#subscribe = subscribe;
    this.#clock = clock;
    // The core reports every change; a burst of them (an export of thousands of assets) asks
    // for few reloads, the first at once, each naming the last report that asked.
    this.#coreReload = coalesced(() => this.requestAssetsReload('all', this.#lastReason), { clock });
    subscribe('assets-updated', () => {
      console.log('[assetsReload] 📨 assets-updated received');
      this.#reloadFor('assets-updated');
    });
    // Tagging reports each batch; one reload once the batches have stopped for 2 s.
    subscribe('ai_tags_assigned', () => {
      if (this.#aiTimer) clock.clearTimeout(this.#aiTimer);
      this.#aiTimer = clock.setTimeout(() => {
        this.#aiTimer = null;
        console.log('[assetsReload] 🧠 AI tags assigned (batch processed)');
        this.requestAssetsReload('all', 'ai_tags_assigned');
      }, AI_TAGS_QUIET_MS);
    });
    subscribe('orlix-data-changed', () => {
      console.log('[assetsReload] 📨 orlix-data-changed received');
      this.#reloadFor('orlix-data-changed');
    });
    subscribe('project_indexed', (payload) => {
      console.log('[assetsReload] 📨 project_indexed received:', payload);
    });
  }

  requestAssetsReload = (target = 'all', reason = ''): void => {
    const request = { id: ++this.#lastId, target, reason, ts: this.#clock.now() };
    console.log('[assetsReload] 🚀 requestAssetsReload called:', { id: request.id, target, reason });
    this.#reload.set(request);
    console.log('[assetsReload] ✅ Signal set');
  };

  #reloadFor(reason: string): void {
    this.#lastReason = reason;
    this.#coreReload.request();
  }

  initWatcherStore = (): void => {
    if (this.#watcherStarted) return;
    try {
      const notice = coalesced(() => this.#external.set(this.#clock.now()), { clock: this.#clock });
      this.#subscribe('orlix-data-changed', () => {
        console.log('[WatcherStore] 🔔 Event received');
        notice.request();
      });
      this.#watcherStarted = true;
    } catch (e) {
      console.error('[WatcherStore] ❌ Failed to init:', e);
    }
  };
}

const pageSignals = new ReloadSignals(listen);

export const assetsReloadSignal = pageSignals.assetsReloadSignal;
export const externalChangeSignal = pageSignals.externalChangeSignal;
export const requestAssetsReload = pageSignals.requestAssetsReload;
export const initWatcherStore = pageSignals.initWatcherStore;
