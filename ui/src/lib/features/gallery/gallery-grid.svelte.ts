// The gallery grid's state in assets mode: the loaded pages of the current selection, the
// folder cards, the thumbnail size, the source checks and the load queue; its selection with
// select-all and the marquee is a `GridSelector` of its own (`grid-selector.svelte.ts`).
// `gallery-wiring.ts` makes one from the page's sources and the component's view; the
// component calls `start` and `destroy`.
import { get, type Readable } from 'svelte/store';
import { animationClock, type Clock } from '../../core/clock';
import { dispatch, on } from '../../core/window-events';
import type { IdPlaces, PageRequest, RepoAsset } from '../../repo/core-repo';
import { UNSORTED_ID } from '../../repo/collection-ids';
import {
  getAllDescendants,
  type CollectionRecord,
  type NavigationHistory,
  type SelectionRequest,
  type TreeNode,
} from '../../stores/collections.svelte';
import { AssetPages, type PageAnswer } from './asset-pages.svelte';
import { ClickPositions, entryOf, leadingItems, shownFolders, type GridItem } from './grid-items';
import { emptySelection } from './grid-selection';
import { GridSelector, type PublishedSelection } from './grid-selector.svelte';
import { moveBackStep } from './move-back';
import { buildPageQuery, selectionDescriptor, type AssetQueryState, type SelectionDescriptor } from './page-query';
import { estimatedColumns, GALLERY_LAYOUT, type CardRecord, type ScrollView, type SourceCheck } from './paging';
import type { GridSpacing } from '../../widgets/virtual-grid/geometry';
import type { GridPlace } from './page-window';
import { ScrollPace } from './scroll-pace';
import { AsyncTaskQueue, RepeatFilter } from './task-queue';
import {
  parseThumbnailSize,
  steppedThumbnailSize,
  THUMBNAIL_SIZE_KEY,
} from '../../widgets/virtual-grid/thumbnail-size';
import type { AssetSortType } from './folder-order';
import type { ReloadRequest } from '../../stores/signals';
import { FocusSync, type FocusSyncSources } from './focus-sync';
import { Timers } from '../../widgets/timers';
import {
  NAME_CHECK_DELAY_MS,
  nameOverflows,
  withNameOverflow,
  type NameOverflowMap,
  type NameOwner,
  type NameWidths,
} from './name-overflow';

export interface GridRepo {
  // `signal` aborts the request on its way (a place the viewport has left).
  page: (
    request: PageRequest,
    signal?: AbortSignal,
  ) => Promise<{ items: RepoAsset[]; total: number; cursorNext: string | null }>;
  // Every id of the request's listing, or those of a run of its places.
  getAssetIdsByPage: (request: PageRequest, places?: IdPlaces) => Promise<number[]>;
  validateAssetSources: (projectId: number, assetIds: number[]) => Promise<SourceCheck[]>;
}

// What the grid reads of the collections, sort and search state.
export interface GridStores {
  searchQuery: Readable<string>;
  selectedCollectionIds: Readable<readonly string[]>;
  activeCollectionId: Readable<string | null>;
  userCollections: Readable<readonly CollectionRecord[]>;
  childCollections: Readable<readonly CollectionRecord[]>;
  collections: Readable<readonly CollectionRecord[]>;
  nodes: Readable<readonly TreeNode[]>;
  navigationHistory: Readable<NavigationHistory | null>;
  assetQueryState: Readable<AssetQueryState>;
  activeSortType: Readable<AssetSortType>;
  sortDirections: Readable<Record<AssetSortType, 'forward' | 'reverse'>>;
  randomSeed: Readable<number>;
  assetsReloadSignal: Readable<ReloadRequest | null>;
  // Whether the library has answered (none: it always has).
  libraryOpen?: Readable<boolean>;
}

export interface GridActions {
  applyCollectionSelection: (request: SelectionRequest) => void;
  clearSelectedCollections: (options: { resetActive?: boolean }) => void;
  restoreNavigation: (history: NavigationHistory) => void;
  loadCollections: () => Promise<void>;
  publish: (s: PublishedSelection) => void;
  // Says why a selection cannot be made or acted on (a dialog on the page).
  tooLarge: (title: string, message: string) => void;
}

export interface GridSources {
  repo: GridRepo;
  stores: GridStores;
  actions: GridActions;
  storage: Pick<Storage, 'getItem' | 'setItem'> | undefined;
  // The grid's scroll view in its virtual space, null while it is not measured; `columns` as
  // the grid draws them, when it knows.
  view: () => { offset: number; clientHeight: number; clientWidth: number; columns?: number } | null;
  afterRender: () => Promise<void>;
  // The spacing the grid is drawn with (none: the gallery's).
  layout?: Readonly<GridSpacing>;
  initialFolders?: readonly string[];
  // The widths of a drawn card's name (none: names are never checked).
  measureName?: (owner: NameOwner, id: number | string) => NameWidths | null;
  // The focus sync and watcher catch-up (none: the grid never syncs).
  sync?: FocusSyncSources;
  // The page's animation clock unless given (tests).
  clock?: Pick<Clock, 'now' | 'setTimeout' | 'clearTimeout' | 'frame'>;
}

const abortable = <T>(p: Promise<T>, signal: AbortSignal): Promise<T> =>
  new Promise<T>((resolve, reject) => {
    const abort = () => reject(Object.assign(new Error('Load aborted'), { name: 'AbortError' }));
    if (signal.aborted) return abort();
    signal.addEventListener('abort', abort, { once: true });
    p.then(resolve, reject).finally(() => signal.removeEventListener('abort', abort));
  });

export class GalleryGrid {
  readonly pages: AssetPages = new AssetPages({
    page: (request, signal) => abortable<PageAnswer>(this.#s.repo.page(request, signal), signal),
    buildRequest: (d, limit) => buildPageQuery(d, limit, this.query),
    validate: (project, ids) => this.#s.repo.validateAssetSources(project, ids),
    place: (total) => this.place(total),
  });
  thumbnailSize = $state(200);
  descriptor = $state.raw<SelectionDescriptor>({ key: 'none', mode: 'none', ids: [] });
  folders = $state.raw<readonly CollectionRecord[]>([]);
  searching = $state(false);
  // The library has not answered its first listing yet (the window's start while it opens).
  opening = $state(false);
  activeId = $state<string | null>(null);
  query = $state.raw<AssetQueryState>({ sort: { key: 'name', dir: 'asc' }, filter: {} });
  // The collection being named inline: its card goes last among the folders.
  pendingFolderId = $state<string | null>(null);
  // Per asset or folder id: whether its name is wider than its box (see checkName).
  nameOverflow = $state.raw<NameOverflowMap>(new Map());

  // The cards before the first asset (folders, the New Collection card); the assets follow by
  // their position in the result, loaded or not.
  readonly leading: GridItem[] = $derived(
    leadingItems(
      this.folders,
      this.pages.loadedCount > 0 || !!this.pages.total,
      this.searching,
      this.activeId,
      this.opening,
    ),
  );
  // The number of cells laid out: the leading cards and every asset of the result, loaded or
  // not, so the scroll range spans the whole result and a jump keeps its place while its page
  // is on the way.
  readonly count: number = $derived(this.leading.length + Math.max(this.pages.total ?? 0, this.pages.loadedCount));
  readonly order: ClickPositions = $derived(new ClickPositions(this.folders, this.pages));
  readonly selector: GridSelector;

  // The spacing the virtual grid draws the cells with, and the load window is planned from.
  readonly layout: Readonly<GridSpacing>;

  readonly #s: GridSources;
  readonly #loadQueue: AsyncTaskQueue<SelectionDescriptor>;
  readonly #validationQueue: AsyncTaskQueue<number[]>;
  readonly #repeat: RepeatFilter;
  #stops: (() => void)[] = [];
  #queryJson = '';
  #lastReloadId = 0;
  #visible: number[] = [];
  #queuedWhileScrolling: number[] = [];
  #scrolling = false;
  readonly #pace = new ScrollPace();
  readonly #timers: Timers;
  readonly #clock: Pick<Clock, 'now' | 'setTimeout' | 'clearTimeout' | 'frame'>;
  readonly #focusSync: FocusSync | null;
  #syncDue = false;
  // One asset item per loaded record, so a drawn card keeps its item while it stays loaded.
  #assetItems = new WeakMap<CardRecord, GridItem>();
  #filling = false;
  #fillAgain = false;

  constructor(sources: GridSources) {
    this.#s = sources;
    this.#clock = sources.clock ?? animationClock;
    this.#timers = new Timers(this.#clock);
    this.layout = sources.layout ?? GALLERY_LAYOUT;
    this.#repeat = new RepeatFilter(50, this.#clock);
    this.thumbnailSize = parseThumbnailSize(sources.storage?.getItem(THUMBNAIL_SIZE_KEY));
    this.selector = new GridSelector({
      order: () => this.order,
      entryAt: (cell) => entryOf(this.itemAt(cell)),
      total: () => this.pages.total,
      view: () => {
        const d = this.descriptor;
        const q = this.query;
        return {
          key: `${d.key}\u0000${this.#queryJson}`,
          ids: (limit, places) => this.#s.repo.getAssetIdsByPage(buildPageQuery(d, limit, q), places),
        };
      },
      publish: (p) => sources.actions.publish(p),
      tooLarge: (title, message) => sources.actions.tooLarge(title, message),
      changed: (d) => dispatch('assetGridSelectionChanged', d),
      initialFolders: sources.initialFolders,
    });
    this.#loadQueue = new AsyncTaskQueue({
      worker: (d, signal) => this.#loadFirst(d, signal),
      useAnimationFrame: true,
      clock: this.#clock,
    });
    this.#validationQueue = new AsyncTaskQueue({
      worker: (ids, signal) => this.pages.validate(ids, signal),
      debounceMs: 200,
    });
    this.#focusSync = sources.sync ? new FocusSync(sources.sync) : null;
  }

  scrollView(): ScrollView | null {
    const v = this.#s.view();
    if (!v || !v.clientHeight) return null;
    return {
      scrollTop: v.offset,
      clientHeight: v.clientHeight,
      clientWidth: v.clientWidth,
      thumbnailSize: this.thumbnailSize,
    };
  }

  // Where the grid stands over a result of `total` assets, null while it is not measured.
  place(total: number): GridPlace | null {
    const view = this.scrollView();
    if (!view) return null;
    const columns = this.#s.view()?.columns ?? estimatedColumns(view, this.layout);
    const { gap, verticalPadding: padding } = this.layout;
    return {
      offset: view.scrollTop,
      viewport: view.clientHeight,
      itemSize: this.thumbnailSize,
      gap,
      padding,
      columns,
      leading: this.leading.length,
      total,
    };
  }

  // The item drawn in grid cell `index`: a leading card, a loaded asset, or none (a hole).
  itemAt(index: number): GridItem | undefined {
    const lead = this.leading;
    if (index < lead.length) return lead[index];
    const record = this.pages.at(index - lead.length);
    return record ? this.itemOf(record) : undefined;
  }

  itemOf(record: CardRecord): GridItem {
    let item = this.#assetItems.get(record);
    if (!item) {
      item = { kind: 'asset', asset: record };
      this.#assetItems.set(record, item);
    }
    return item;
  }

  start(): void {
    const st = this.#s.stores;
    const recomputeDescriptor = () => {
      const nodes = get(st.nodes);
      const d = selectionDescriptor({
        searchText: get(st.searchQuery),
        selectedIds: get(st.selectedCollectionIds),
        activeId: get(st.activeCollectionId),
        descendantsOf: (id) => getAllDescendants(id, nodes),
      });
      this.searching = get(st.searchQuery).trim() !== '';
      this.activeId = get(st.activeCollectionId);
      // The folders follow the new selection, never the one before it: All's first frames show
      // its loading state, not the library's top-level folders.
      const changed = d.key !== this.descriptor.key;
      if (changed) this.descriptor = d;
      this.#recomputeFolders();
      if (!changed) return;
      this.#syncDue = true;
      if (d.mode === 'none') {
        this.#loadQueue.cancel();
        this.#forgetNames();
        this.selector.dropSelectAll();
        void this.pages.loadFirst(d, new AbortController().signal);
        this.selector.publish();
      } else if (d.key !== this.pages.loadedKey) this.requestLoad();
    };
    for (const store of [
      st.searchQuery,
      st.selectedCollectionIds,
      st.activeCollectionId,
      st.nodes,
    ] as Readable<unknown>[])
      this.#stops.push(store.subscribe(recomputeDescriptor));
    for (const store of [
      st.userCollections,
      st.childCollections,
      st.activeSortType,
      st.sortDirections,
      st.randomSeed,
    ] as Readable<unknown>[])
      this.#stops.push(store.subscribe(() => this.#recomputeFolders()));
    if (st.libraryOpen) this.#stops.push(st.libraryOpen.subscribe((open) => (this.opening = !open)));
    this.#stops.push(
      st.assetQueryState.subscribe((q) => {
        this.query = q;
        const json = JSON.stringify(q);
        const changed = this.#queryJson !== '' && json !== this.#queryJson;
        this.#queryJson = json;
        if (changed && this.descriptor.key === this.pages.loadedKey && this.descriptor.mode !== 'none')
          this.requestLoad(true);
      }),
    );
    // A request made before the grid existed is no request to it.
    this.#lastReloadId = get(st.assetsReloadSignal)?.id ?? 0;
    this.#stops.push(
      st.assetsReloadSignal.subscribe((r) => {
        if (!r || r.id <= this.#lastReloadId) return;
        this.#lastReloadId = r.id;
        if (r.target && r.target !== 'all' && r.target !== 'gallery') return;
        if (r.target === 'all') void this.#s.actions.loadCollections();
        this.requestLoad(true);
      }),
    );
    this.#stops.push(
      on('collectionsChanged', (d) => this.#onCollectionsChanged(d)),
      on('asset-optimistic-update', (d) => this.pages.update(d.assetId, d.changes)),
      // A resize changes the columns, and with them the positions in view.
      on('orlix:layout-changed', () => void this.fillWindow()),
    );
    if (this.#focusSync) this.#stops.push(this.#focusSync.watch(() => this.pages.records));
  }

  #recomputeFolders(): void {
    const st = this.#s.stores;
    const dirs = get(st.sortDirections);
    const sort = get(st.activeSortType);
    const counts = new Map(get(st.nodes).map((n) => [n.id, n.itemCount ?? 0]));
    this.folders = shownFolders({
      searching: get(st.searchQuery).trim() !== '',
      mode: this.descriptor.mode,
      userCollections: get(st.userCollections),
      childCollections: get(st.childCollections),
      selectedInTree: get(st.selectedCollectionIds),
      treeCounts: counts,
      pendingId: this.pendingFolderId,
      sort,
      dir: dirs[sort] === 'reverse' ? 'desc' : 'asc',
      seed: get(st.randomSeed),
    });
  }

  setPendingFolder(id: string | null): void {
    if (id === this.pendingFolderId) return;
    this.pendingFolderId = id;
    this.#recomputeFolders();
  }

  // A first-page load of the current selection through the queue; the same key twice within
  // 50 ms loads once. A load for another key stops the one under way.
  requestLoad(force = false): void {
    const d = this.descriptor;
    if (d.mode === 'none') return;
    if (!this.#repeat.admit(force ? `${d.key}\u0000${this.#queryJson}` : d.key)) return;
    if (this.#loadQueue.busy && this.#runningKey !== d.key) this.#loadQueue.cancel();
    // Once every store has heard the change: a search reaches the selection before the query
    // it belongs to, and the request must carry both.
    queueMicrotask(() => this.#loadQueue.schedule(d));
  }

  #runningKey: string | null = null;

  async #loadFirst(d: SelectionDescriptor, signal: AbortSignal): Promise<void> {
    this.#runningKey = d.key;
    this.#forgetNames();
    this.selector.dropSelectAll();
    try {
      await this.pages.loadFirst(d, signal);
    } finally {
      this.#runningKey = null;
    }
    if (signal.aborted || this.pages.loadedKey !== d.key) return;
    this.selector.publish();
    // Once per new selection: a reload of the shown one (the indexing a catch-up started ends
    // in one) syncs nothing.
    if (this.#syncDue && this.pages.records.length) {
      this.#syncDue = false;
      void this.#focusSync?.afterFirstPage(this.pages.records);
    }
    if (this.pages.total) {
      this.#timers.later(100, () => this.scheduleValidation(this.#visible));
      await this.fillWindow();
    }
  }

  // Loads the holes of the window around the viewport, one page at a time, each planned from
  // where the grid stands when the one before has come; then drops the rows far from the
  // viewport. Nothing is asked for while the scroll moves too fast to read (see scroll-pace.ts):
  // its rest, or its slowing down, fills the window of the place it has reached.
  async fillWindow(): Promise<void> {
    // A call while pages are on the way is taken up when they have come: a page of a view that
    // was replaced meanwhile ends that round early.
    if (this.#filling) {
      this.#fillAgain = true;
      return;
    }
    this.#filling = true;
    try {
      do {
        this.#fillAgain = false;
        for (let guard = 0; guard < 1000; guard++) {
          await this.#s.afterRender();
          if (!this.#mayAsk() || !(await this.pages.fill(this.descriptor))) break;
        }
      } while (this.#fillAgain);
      // The rows of a place only passed stay until the scroll ends somewhere.
      if (this.#mayAsk()) this.pages.trim();
    } finally {
      this.#filling = false;
    }
  }

  // Whether the grid may ask for pages now: the scroll rests, or moves at a readable pace.
  #mayAsk(): boolean {
    return !this.#scrolling || this.#pace.pace === 'slow';
  }

  // Every scroll (wheel, keys, the thumb, a restored position) and every change of size. A page
  // on its way for a place the viewport has left is aborted, whatever the pace.
  onScroll(): void {
    const view = this.#s.view();
    if (view) this.#pace.sample(view.offset, view.clientHeight, this.#clock.now());
    this.pages.abandonLeft();
    if (this.#mayAsk()) void this.fillWindow();
  }

  // Visible asset ids from the grid: checked now, or once scrolling stops.
  onVisible(ids: readonly (number | string)[]): void {
    this.#visible = ids.map(Number);
    if (this.#scrolling) this.#queuedWhileScrolling = this.#visible;
    else this.scheduleValidation(this.#visible);
  }

  // The grid's scrolling state: on at a scroll or wheel event, off once none came for a
  // moment. The place a scroll rests at is filled.
  onScrollingChange(scrolling: boolean): void {
    this.#scrolling = scrolling;
    if (scrolling) return;
    this.#pace.rest();
    void this.fillWindow();
    const queued = this.#queuedWhileScrolling;
    this.#queuedWhileScrolling = [];
    if (!queued.length) return;
    this.#timers.later(50, () => {
      if (this.descriptor.mode === 'none' || this.pages.loading || this.pages.refreshing) return;
      this.scheduleValidation(queued);
    });
  }

  scheduleValidation(ids: readonly number[]): void {
    if (ids.length) this.#validationQueue.schedule([...ids]);
  }

  // The window regained focus: every shown card is checked again, and the shown projects
  // caught up.
  onFocus(): void {
    this.pages.forgetValidated();
    this.scheduleValidation(this.#visible);
    void this.#focusSync?.onFocus(this.pages.records);
  }

  // Called when the mouse enters a card: its name is measured a moment later, once the card
  // has settled under the pointer.
  checkName(owner: NameOwner, id: number | string): void {
    this.#timers.later(NAME_CHECK_DELAY_MS, () => {
      const widths = this.#s.measureName?.(owner, id);
      if (widths) this.nameOverflow = withNameOverflow(this.nameOverflow, id, nameOverflows(widths));
    });
  }

  #forgetNames(): void {
    if (this.nameOverflow.size) this.nameOverflow = new Map();
  }

  #onCollectionsChanged(d: { assetIds: number[]; collectionIds: string[]; action: 'added' | 'removed' }): void {
    const active = this.activeId;
    if (!active) return;
    const names = d.collectionIds.includes(active);
    if ((d.action === 'removed' && names) || (d.action === 'added' && active === UNSORTED_ID)) {
      const ids = new Set(d.assetIds);
      this.pages.remove(ids);
      this.selector.remove(ids);
    } else if (d.action === 'added' && names) this.requestLoad(true);
  }

  openFolder(id: string): void {
    this.selector.leave();
    this.#s.actions.applyCollectionSelection({ nodeId: id, forceSingle: true });
  }

  // Move Back; answers whether it did something.
  moveBack(): boolean {
    const st = this.#s.stores;
    const step = moveBackStep({
      history: get(st.navigationHistory),
      activeId: get(st.activeCollectionId),
      selectedCount: get(st.selectedCollectionIds).length,
      parentOf: (id) => get(st.collections).find((c) => c.id === id)?.parentId ?? null,
    });
    if (step.kind === 'none') return false;
    if (step.kind === 'restore') this.#s.actions.restoreNavigation(step.history);
    else if (step.kind === 'clear') this.#s.actions.clearSelectedCollections({ resetActive: true });
    else this.#s.actions.applyCollectionSelection({ nodeId: step.id, forceSingle: true });
    this.selector.set(emptySelection());
    return true;
  }

  // Ctrl+wheel: answers the new size; it is stored at once.
  stepThumbnail(deltaY: number): number {
    const next = steppedThumbnailSize(this.thumbnailSize, deltaY);
    if (next !== this.thumbnailSize) {
      this.thumbnailSize = next;
      this.#s.storage?.setItem(THUMBNAIL_SIZE_KEY, String(next));
      void this.fillWindow();
    }
    return next;
  }

  // --- clean-up and teardown ---

  #lastCleanup = -Infinity;

  // The light form (window blur) drops pending timers; the full form (page hidden or left)
  // also stops the load and validation queues. At most once per 100 ms.
  cleanup(full: boolean): void {
    const now = this.#clock.now();
    if (now - this.#lastCleanup < 100) return;
    this.#lastCleanup = now;
    this.#timers.clear();
    this.#focusSync?.cleanup();
    if (!full) return;
    this.#loadQueue.cancel();
    this.#validationQueue.cancel();
  }

  #destroyed = false;

  destroy(): void {
    if (this.#destroyed) return;
    this.#destroyed = true;
    this.#stops.forEach((stop) => stop());
    this.#stops = [];
    this.#lastCleanup = -Infinity;
    this.cleanup(true);
  }
}
