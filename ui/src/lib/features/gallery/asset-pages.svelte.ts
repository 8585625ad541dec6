// The gallery's loaded assets: runs of consecutive positions of one selection's result, loaded
// where the viewport is (see page-window.ts). A first page starts a selection afresh; further
// pages fill the holes of the load window around the viewport, by the cursor of the run before
// the hole or by the hole's position; rows far from the viewport are dropped. Answers of a
// superseded first page, or for a selection, sort or filter that is no longer shown, are
// dropped. Runs, the id index and the missing set are immutable values replaced on every
// change, so views compare them by identity.
import type { PageRequest, RepoAsset } from '../../repo/core-repo';
import { PAGE_SIZE, type SelectionDescriptor } from './page-query';
import { applySourceChecks, cardRecord, validationBatch, type CardRecord, type SourceCheck } from './paging';
import {
  evict,
  keepWindow,
  loadedCount,
  loadWindow,
  placeAnswer,
  planPage,
  rowAt,
  withoutRows,
  type GridPlace,
  type PlannedPage,
  type Run,
  type Span,
} from './page-window';

export interface PageAnswer {
  items: RepoAsset[];
  total: number | null | undefined;
  cursorNext: string | null;
}

export interface AssetPageSources {
  page: (request: PageRequest, signal: AbortSignal) => Promise<PageAnswer>;
  buildRequest: (descriptor: SelectionDescriptor, limit: number) => PageRequest;
  validate: (projectId: number, assetIds: number[]) => Promise<SourceCheck[]>;
  // The grid's place for a result of `total` assets, or null while the grid is not measured.
  place: (total: number) => GridPlace | null;
}

const isAbort = (e: unknown) => e instanceof Error && e.name === 'AbortError';
const idOf = (r: CardRecord) => r.id;

// The request for a planned page: a cursor continues the run before it; a position past the
// first is asked for by its offset; the first position is the plain first page.
function requestFor(base: PageRequest, plan: PlannedPage): PageRequest {
  if (plan.cursor !== null) return { ...base, cursor: plan.cursor };
  if (plan.start > 0) return { ...base, cursor: null, offset: plan.start };
  return base;
}

export class AssetPages {
  runs = $state.raw<readonly Run<CardRecord>[]>([]);
  index = $state.raw<ReadonlyMap<number, CardRecord>>(new Map());
  total = $state.raw<number | null>(null);
  loadedKey = $state.raw<string | null>(null);
  loading = $state.raw(true);
  refreshing = $state.raw(false);
  loadingMore = $state.raw(false);
  empty = $state.raw(false);
  ready = $state.raw(false);
  missing = $state.raw<ReadonlySet<number>>(new Set());
  validated = $state.raw<ReadonlySet<number>>(new Set());

  #sequence = 0;
  // A hole whose page came back empty, not asked for again until the next first page.
  #emptyAt: number | null = null;
  // The further page on the way, if any: the positions it asks for and its abort.
  #inFlight: { span: Span; controller: AbortController } | null = null;
  readonly #sources: AssetPageSources;

  constructor(sources: AssetPageSources) {
    this.#sources = sources;
  }

  // The loaded records in position order.
  get records(): CardRecord[] {
    return this.runs.flatMap((r) => r.rows);
  }

  get loadedCount(): number {
    return loadedCount(this.runs);
  }

  // The record at a position of the result, if it is loaded.
  at(position: number): CardRecord | undefined {
    return rowAt(this.runs, position);
  }

  // The position of a loaded asset, or -1.
  positionOf(id: number): number {
    if (!this.index.has(id)) return -1;
    for (const r of this.runs) {
      const i = r.rows.findIndex((row) => row.id === id);
      if (i >= 0) return r.start + i;
    }
    return -1;
  }

  #setRuns(runs: readonly Run<CardRecord>[]): void {
    this.runs = runs;
    const index = new Map<number, CardRecord>();
    for (const r of runs) for (const row of r.rows) index.set(row.id, row);
    this.index = index;
  }

  // The first page of a selection (one run of the load queue). `signal` aborts it. A reload
  // of shown cards asks for the load window where the grid stands, so a refresh far down the
  // list is one request; otherwise the first 500.
  async loadFirst(d: SelectionDescriptor, signal: AbortSignal): Promise<void> {
    const seq = ++this.#sequence;
    this.ready = false;
    // A further page of what was shown belongs to no place of the new first page.
    this.#inFlight?.controller.abort();
    this.#inFlight = null;
    if (d.mode === 'none') {
      this.#reset(d.key);
      return;
    }
    const shown = this.runs.length > 0;
    if (shown) this.refreshing = true;
    else if (!this.empty) this.loading = true;
    this.loadingMore = false;
    this.#emptyAt = null;
    const place = shown && this.total !== null ? this.#sources.place(this.total) : null;
    const plan = place ? planPage([], loadWindow(place), place.total) : null;
    const first = plan && plan.limit > 0 ? plan : { start: 0, limit: PAGE_SIZE, cursor: null };
    if (first.limit > PAGE_SIZE || first.start > 0)
      console.log('[AssetGrid] 🚀 Initial Smart Load: requesting ', first.limit, 'at', first.start);
    try {
      const answer = await this.#sources.page(requestFor(this.#sources.buildRequest(d, first.limit), first), signal);
      if (signal.aborted) {
        console.log('[AssetGrid] 🛑 Load aborted', seq);
        return;
      }
      if (seq !== this.#sequence) return;
      const records = answer.items.map(cardRecord);
      if (typeof answer.total === 'number') this.total = answer.total;
      this.#setRuns(placeAnswer([], first.start, records, answer.cursorNext ?? null, idOf));
      this.loadedKey = d.key;
      this.empty = records.length === 0 && (this.total ?? 0) === 0;
    } catch (e) {
      if (isAbort(e) || signal.aborted) console.log('[AssetGrid] 🛑 Load aborted', seq);
      else console.error('[AssetGrid] ❌ Failed to load assets:', e);
    } finally {
      if (seq === this.#sequence) {
        this.refreshing = false;
        this.loading = false;
        this.ready = true;
      }
    }
  }

  #reset(key: string) {
    this.#setRuns([]);
    this.loadedKey = key;
    this.total = null;
    this.empty = true;
    this.loading = this.refreshing = this.loadingMore = false;
    this.ready = true;
  }

  // The next page the place needs: the first hole of its load window, when `current` is still
  // the loaded selection and nothing else is loading. Answers whether rows came; the caller
  // asks again until none do. A page aborted on the way (see `abandonLeft`) answers at once,
  // with no rows.
  async fill(current: SelectionDescriptor): Promise<boolean> {
    if (this.loading || this.refreshing || this.loadingMore || current.key !== this.loadedKey || this.total === null)
      return false;
    const place = this.#sources.place(this.total);
    if (!place) return false;
    const plan = planPage(this.runs, loadWindow(place), place.total);
    if (!plan || plan.start === this.#emptyAt) return false;
    const seq = this.#sequence;
    const key = this.loadedKey;
    const flight = { span: { start: plan.start, end: plan.start + plan.limit }, controller: new AbortController() };
    this.#inFlight = flight;
    this.loadingMore = true;
    try {
      if (plan.limit > PAGE_SIZE) console.log('[AssetGrid] 🚀 Catch-up Load: fetching next chunk of ', plan.limit);
      const request = requestFor(this.#sources.buildRequest(current, plan.limit), plan);
      const answer = await this.#sources.page(request, flight.controller.signal);
      // A first page started meanwhile, or the selection, sort or filter changed: this page
      // belongs to none of them.
      if (flight.controller.signal.aborted || seq !== this.#sequence || key !== this.loadedKey) return false;
      if (typeof answer.total === 'number' && answer.total !== this.total) this.total = answer.total;
      const records = answer.items.map(cardRecord);
      if (!records.length) {
        this.#emptyAt = plan.start;
        return false;
      }
      this.#setRuns(placeAnswer(this.runs, plan.start, records, answer.cursorNext ?? null, idOf));
      return true;
    } catch (e) {
      if (!isAbort(e) && !flight.controller.signal.aborted)
        console.error('[AssetGrid] ❌ Failed to load more assets:', e);
      return false;
    } finally {
      if (this.#inFlight === flight) {
        this.#inFlight = null;
        this.loadingMore = false;
      }
    }
  }

  // Aborts the further page on the way when none of its positions is in the load window of
  // where the grid stands now: the viewport has left the place it was asked for.
  abandonLeft(): void {
    const flight = this.#inFlight;
    if (!flight || this.total === null) return;
    const place = this.#sources.place(this.total);
    if (!place) return;
    const want = loadWindow(place);
    if (flight.span.start < want.end && want.start < flight.span.end) return;
    this.#inFlight = null;
    this.loadingMore = false;
    flight.controller.abort();
  }

  // Drops the rows far from the place.
  trim(): void {
    if (this.total === null) return;
    const place = this.#sources.place(this.total);
    if (!place) return;
    const kept = evict(this.runs, keepWindow(place));
    if (loadedCount(kept) !== this.loadedCount) this.#setRuns(kept);
  }

  // One source check of the given ids (at most 50 of those due), per project in parallel.
  async validate(ids: readonly number[], signal: AbortSignal): Promise<void> {
    const batch = validationBatch(ids, this.validated, this.missing, this.index);
    if (!batch.size) return;
    const answers = await Promise.all(
      [...batch].map(([project, assetIds]) =>
        this.#sources.validate(project, assetIds).catch((e) => {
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

  // Takes assets out of the grid (removed sources, moves out of the shown collection); the
  // positions after them move up.
  remove(ids: ReadonlySet<number>): void {
    const { runs, removed } = withoutRows(this.runs, ids, idOf);
    if (!removed) return;
    this.#setRuns(runs);
    // The scroll range covers the whole result: it shrinks with the cards taken out.
    if (this.total !== null) this.total = Math.max(0, this.total - removed);
    const missing = new Set(this.missing);
    for (const id of ids) missing.delete(id);
    this.missing = missing;
  }

  // Merges a change made elsewhere (a new main preview) into a loaded record.
  update(id: number, changes: Partial<CardRecord>): void {
    if (this.index.has(id)) this.updateAll(new Set([id]), changes);
  }

  // The same change merged into every loaded record of `ids` at once (a drop's favourite marks).
  updateAll(ids: ReadonlySet<number>, changes: Partial<CardRecord>): void {
    if (![...ids].some((id) => this.index.has(id))) return;
    this.#setRuns(
      this.runs.map((r) =>
        r.rows.some((row) => ids.has(row.id))
          ? { ...r, rows: r.rows.map((row) => (ids.has(row.id) ? { ...row, ...changes } : row)) }
          : r,
      ),
    );
  }

  // Forgets which ids were validated (the window regained focus).
  forgetValidated(): void {
    this.validated = new Set();
  }
}
