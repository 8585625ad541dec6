// The gallery's loaded assets: first pages and further pages by cursor, for one selection at
// a time. Results of a superseded first page, or of a page for a selection that is no longer
// shown, are dropped. Loaded records, the id index and the missing set are immutable values
// replaced on every change, so views compare them by identity.
import type { PageRequest } from '../../repo/core-repo';
import type { RepoAsset } from '../../repo/core-repo';
import { PAGE_SIZE, type SelectionDescriptor } from './page-query';
import { applySourceChecks, cardRecord, estimatePageSize, validationBatch, type CardRecord, type ScrollView, type SourceCheck } from './paging';

export interface PageAnswer {
  items: RepoAsset[];
  total: number | null | undefined;
  cursorNext: string | null;
}

export interface AssetPageSources {
  page: (request: PageRequest, signal: AbortSignal) => Promise<PageAnswer>;
  buildRequest: (descriptor: SelectionDescriptor, limit: number) => PageRequest;
  validate: (projectId: number, assetIds: number[]) => Promise<SourceCheck[]>;
  // The current scroll view, or null while the grid is not measured.
  view: () => ScrollView | null;
}

const isAbort = (e: unknown) => e instanceof Error && e.name === 'AbortError';

export class AssetPages {
  records = $state.raw<readonly CardRecord[]>([]);
  index = $state.raw<ReadonlyMap<number, CardRecord>>(new Map());
  total = $state.raw<number | null>(null);
  cursor = $state.raw<string | null>(null);
  loadedKey = $state.raw<string | null>(null);
  loading = $state.raw(true);
  refreshing = $state.raw(false);
  loadingMore = $state.raw(false);
  empty = $state.raw(false);
  ready = $state.raw(false);
  missing = $state.raw<ReadonlySet<number>>(new Set());
  validated = $state.raw<ReadonlySet<number>>(new Set());

  private sequence = 0;
  private readonly sources: AssetPageSources;

  constructor(sources: AssetPageSources) {
    this.sources = sources;
  }

  // The first page of a selection (one run of the load queue). `signal` aborts it.
  async loadFirst(d: SelectionDescriptor, signal: AbortSignal): Promise<void> {
    const seq = ++this.sequence;
    this.ready = false;
    if (d.mode === 'none') {
      this.reset(d.key);
      return;
    }
    const shown = this.records.length > 0;
    if (shown) this.refreshing = true;
    else if (!this.empty) this.loading = true;
    this.cursor = null;
    this.loadingMore = false;
    const view = this.sources.view();
    const limit = shown && view ? estimatePageSize(view, 0) : PAGE_SIZE;
    if (limit > PAGE_SIZE) console.log('[AssetGrid] 🚀 Initial Smart Load: requesting ', limit);
    try {
      const answer = await this.sources.page(this.sources.buildRequest(d, limit), signal);
      if (signal.aborted) {
        console.log('[AssetGrid] 🛑 Load aborted', seq);
        return;
      }
      if (seq !== this.sequence) return;
      this.cursor = answer.cursorNext ?? null;
      const records = answer.items.map(cardRecord);
      if (typeof answer.total === 'number') this.total = answer.total;
      this.records = records;
      this.index = new Map(records.map((r) => [r.id, r]));
      this.loadedKey = d.key;
      this.empty = records.length === 0;
    } catch (e) {
      if (isAbort(e) || signal.aborted) console.log('[AssetGrid] 🛑 Load aborted', seq);
      else console.error('[AssetGrid] ❌ Failed to load assets:', e);
    } finally {
      if (seq === this.sequence) {
        this.refreshing = false;
        this.loading = false;
        this.ready = true;
      }
    }
  }

  private reset(key: string) {
    this.records = [];
    this.index = new Map();
    this.loadedKey = key;
    this.total = null;
    this.empty = true;
    this.loading = this.refreshing = this.loadingMore = false;
    this.cursor = null;
    this.ready = true;
  }

  // The next page of the loaded selection, when `current` is still that selection. Answers
  // the ids it added (the grid adds them to a select-all selection).
  async loadMore(current: SelectionDescriptor): Promise<number[]> {
    if (this.loading || this.refreshing || this.loadingMore || !this.cursor || current.key !== this.loadedKey) return [];
    const seq = this.sequence;
    const key = this.loadedKey;
    this.loadingMore = true;
    try {
      const view = this.sources.view();
      const limit = view ? estimatePageSize(view, this.records.length) : PAGE_SIZE;
      if (limit > PAGE_SIZE) console.log('[AssetGrid] 🚀 Catch-up Load: fetching next chunk of ', limit);
      const request = { ...this.sources.buildRequest(current, limit), cursor: this.cursor };
      const answer = await this.sources.page(request, new AbortController().signal);
      // A first page started meanwhile, or the selection changed: this page belongs to neither.
      if (seq !== this.sequence || key !== this.loadedKey) return [];
      this.cursor = answer.cursorNext ?? null;
      if (typeof answer.total === 'number' && answer.total !== this.total) this.total = answer.total;
      const fresh = answer.items.map(cardRecord).filter((r) => !this.index.has(r.id));
      if (!fresh.length) return [];
      this.records = [...this.records, ...fresh];
      const index = new Map(this.index);
      for (const r of fresh) index.set(r.id, r);
      this.index = index;
      return fresh.map((r) => r.id);
    } catch (e) {
      console.error('[AssetGrid] ❌ Failed to load more assets:', e);
      return [];
    } finally {
      this.loadingMore = false;
    }
  }

  // One source check of the given ids (at most 50 of those due), per project in parallel.
  async validate(ids: readonly number[], signal: AbortSignal): Promise<void> {
    const batch = validationBatch(ids, this.validated, this.missing, this.index);
    if (!batch.size) return;
    const answers = await Promise.all(
      [...batch].map(([project, assetIds]) =>
        this.sources.validate(project, assetIds).catch((e) => {
          console.error('[AssetGrid] ❌ Validation failed for project ', project, e);
          return [] as SourceCheck[];
        }),
      ),
    );
    if (signal.aborted) return;
    const out = applySourceChecks(answers.flat(), this.missing, this.validated);
    this.missing = out.missing;
    this.validated = out.validated;
    if (out.removed.size) this.remove(out.removed);
  }

  // Takes assets out of the grid (removed sources, moves out of the shown collection).
  remove(ids: ReadonlySet<number>): void {
    const kept = this.records.filter((r) => !ids.has(r.id));
    const gone = this.records.length - kept.length;
    if (!gone) return;
    this.records = kept;
    this.index = new Map(kept.map((r) => [r.id, r]));
    // The scroll range covers the whole result: it shrinks with the cards taken out.
    if (this.total !== null) this.total = Math.max(0, this.total - gone);
    const missing = new Set(this.missing);
    for (const id of ids) missing.delete(id);
    this.missing = missing;
  }

  // Merges a change made elsewhere (a new main preview) into a loaded record.
  update(id: number, changes: Partial<CardRecord>): void {
    const old = this.index.get(id);
    if (!old) return;
    const record = { ...old, ...changes };
    this.records = this.records.map((r) => (r.id === id ? record : r));
    const index = new Map(this.index);
    index.set(id, record);
    this.index = index;
  }

  // The same change merged into every loaded record of `ids` at once (a drop's favourite marks).
  updateAll(ids: ReadonlySet<number>, changes: Partial<CardRecord>): void {
    if (![...ids].some((id) => this.index.has(id))) return;
    this.records = this.records.map((r) => (ids.has(r.id) ? { ...r, ...changes } : r));
    this.index = new Map(this.records.map((r) => [r.id, r]));
  }

  // Forgets which ids were validated (the window regained focus).
  forgetValidated(): void {
    this.validated = new Set();
  }
}
