// The Properties panel's state: it follows the gallery's selection and the collections, loads
// the statistics, the multi-selection figures or one asset's details, and carries out the chip
// actions (tags, collections, the description). Late answers of earlier requests are dropped.
import { get, readonly as readOnly, writable, type Readable } from 'svelte/store';
import { pageClock, type Clock } from '../../core/clock';
import type { TagRecord } from '../../core/ipc';
import { dispatch as dispatchWindow, on as onWindow } from '../../core/window-events';
import type {
  AggregatedProperties,
  CollectionStats,
  CoreCollectionRecord,
  PageFilter,
  RepoAsset,
} from '../../repo/core-repo';
import { isSystemId } from '../../repo/collection-ids';
import type { ActionQueue } from '../../stores/action-queue.svelte';
import type { VirtualSelection } from '../../stores/gallery-selection';
import type { ReloadRequest } from '../../stores/signals';
import type { Suggestion } from '../../widgets/autocomplete';
import { Timers, type TimerSlot } from '../../widgets/timers';
import {
  chipName,
  chipTargets,
  chooseView,
  excludedKey,
  findByName,
  hasExclusions,
  mergeMulti,
  multiKey,
  scrollNeeded,
  statsKey,
  statsTarget,
  suggestionsFor,
  uniqueTexts,
  type MultiDetails,
  type PanelView,
} from './properties-logic';

const TAG = '[PropertiesPanel]';
export const STATS_DELAY_MS = 150;

export interface PanelSelection {
  workspace: string;
  assetIds: readonly number[];
  folderIds: readonly string[];
  projectIds: readonly number[];
  virtual: VirtualSelection;
  effectiveCount: number;
  primary: number | null;
  filter: PageFilter;
  search: string;
  sidebarIds: readonly string[];
  activeId: string | null;
}

type Aggregate = AggregatedProperties & { nestedSize?: number };

export interface PanelRepo {
  getCollectionStats(ids: string[], filter?: PageFilter): Promise<CollectionStats>;
  calculateSelectionSize(ids: readonly number[]): Promise<number>;
  getAssetDetails(id: number): Promise<RepoAsset>;
  getAggregatedProperties(ids: readonly number[]): Promise<Aggregate>;
  listCollections(): Promise<CoreCollectionRecord[]>;
  createCollection(name: string, parentId?: string | null): Promise<CoreCollectionRecord>;
  // `changeId` names the change in the core's progress reports.
  addToCollection(collectionId: string, assetIds: readonly number[], changeId?: string): Promise<void>;
  removeFromCollection(collectionId: string, assetIds: readonly number[], changeId?: string): Promise<void>;
}

// The tag and description commands the panel calls itself.
export interface TagDoor {
  allTags(): Promise<TagRecord[]>;
  createTag(name: string): Promise<TagRecord>;
  addTags(assetIds: number[], tagIds: number[], changeId?: string): Promise<unknown>;
  removeTags(assetIds: number[], tagIds: number[], changeId?: string): Promise<unknown>;
  setDescription(assetId: number, description: string): Promise<unknown>;
}

export interface PanelSources {
  selection: Readable<PanelSelection>;
  reloadSignal: Readable<ReloadRequest | null>;
  repo: PanelRepo;
  door: TagDoor;
  reloadCollections(): Promise<void>;
  // The page's action queue: every tag and collection write waits for the change before it,
  // as the gallery's do. Without one, a write runs at once.
  queue?: Pick<ActionQueue, 'run'>;
  clock?: Pick<Clock, 'setTimeout' | 'clearTimeout'>;
}

export interface SingleState {
  details: RepoAsset | null;
  loading: boolean;
  error: string | null;
}

export interface StatsState {
  record: CollectionStats | null;
  loading: boolean;
}

export interface ExcludedState {
  record: Aggregate | null;
  loading: boolean;
}

export interface AddInput {
  open: boolean;
  text: string;
  suggestions: Suggestion[];
  busy: boolean;
}

export type InputKind = 'tag' | 'collection';

const closedInput = (): AddInput => ({ open: false, text: '', suggestions: [], busy: false });

const emptyMulti = (): MultiDetails => ({
  count: 0,
  types: [],
  totalSize: null,
  smartSize: null,
  loadingSmartSize: true,
  commonCollections: [],
  commonTags: [],
  mixedCollectionsCount: 0,
  mixedTagsCount: 0,
  totalPolyCount: 0,
  loading: true,
  isMixed: false,
  collectionCount: 0,
});

const zeroAggregate = (): Aggregate => ({
  totalSize: 0,
  types: [],
  commonTags: [],
  mixedTagsCount: 0,
  commonCollections: [],
  mixedCollectionsCount: 0,
  totalPolyCount: 0,
});

const addMissing = (list: readonly string[], name: string) => (list.includes(name) ? [...list] : [...list, name]);

// The Properties panel's view-model. What the panel shows is read through the readable
// stores; the requests in flight and the keys of what is loaded stay private, so that only
// the methods below change them.
export class PropertiesPanel {
  readonly #repo: PanelRepo;
  readonly #door: TagDoor;
  readonly #reloadCollections: () => Promise<void>;
  readonly #selection: Readable<PanelSelection>;
  readonly #reloadSignal: Readable<ReloadRequest | null>;
  // The figures' wait before a new scope's statistics are asked for.
  readonly #statsWait: TimerSlot;
  readonly #queue: Pick<ActionQueue, 'run'>;

  readonly #view = writable<PanelView>('stats');
  readonly #single = writable<SingleState>({ details: null, loading: false, error: null });
  readonly #stats = writable<StatsState>({ record: null, loading: false });
  readonly #excluded = writable<ExcludedState>({ record: null, loading: false });
  readonly #multi = writable<MultiDetails | null>(null);
  readonly #inputs = { tag: writable<AddInput>(closedInput()), collection: writable<AddInput>(closedInput()) };

  readonly view: Readable<PanelView> = readOnly(this.#view);
  readonly single: Readable<SingleState> = readOnly(this.#single);
  readonly stats: Readable<StatsState> = readOnly(this.#stats);
  readonly excluded: Readable<ExcludedState> = readOnly(this.#excluded);
  readonly multi: Readable<MultiDetails | null> = readOnly(this.#multi);
  readonly tagInput: Readable<AddInput> = readOnly(this.#inputs.tag);
  readonly collectionInput: Readable<AddInput> = readOnly(this.#inputs.collection);

  #current: PanelSelection | null = null;
  #lastLoadedId: number | null = null;
  #requestNo = 0;
  #statsKey: string | null = null;
  #statsRequest = 0;
  #excludedKey: string | null = null;
  #multiKey: string | null = null;
  #multiToken = 0;
  #lastSignalId = 0;
  #lastPrimary: number | null = null;
  #allTags: TagRecord[] = [];
  #userCollections: CoreCollectionRecord[] = [];

  constructor(sources: PanelSources) {
    this.#repo = sources.repo;
    this.#door = sources.door;
    this.#reloadCollections = sources.reloadCollections;
    this.#selection = sources.selection;
    this.#reloadSignal = sources.reloadSignal;
    this.#statsWait = new Timers(sources.clock ?? pageClock).slot();
    this.#queue = sources.queue ?? { run: (_name, _count, work) => work('') };
  }

  // Statistics. The record shown is always the answer to the latest request: a new key clears
  // it and marks it loading at once, and an answer or a failure of an earlier request, whether
  // for another key or for the same key asked again after a reload, counts for nothing.
  async #loadStats(n: number, ids: string[], filter: PageFilter, search: string): Promise<void> {
    try {
      const record = await this.#repo.getCollectionStats(ids, filter);
      if (n !== this.#statsRequest) return;
      const named = search.trim() ? { ...record, name: `Search: "${search.trim()}"` } : record;
      this.#stats.set({ record: { ...named, types: [...new Set(record.types)].sort() }, loading: false });
    } catch (e) {
      console.error(`${TAG} Failed to fetch collection stats:`, e);
      if (n !== this.#statsRequest) return;
      this.#stats.set({ record: null, loading: false });
    }
  }

  async #loadExcluded(key: string, ids: number[]): Promise<void> {
    this.#excluded.set({ record: null, loading: true });
    try {
      const record = await this.#repo.getAggregatedProperties(ids);
      if (key === this.#excludedKey) this.#excluded.set({ record, loading: false });
    } catch (e) {
      console.error(`${TAG} Failed to fetch deselected agg:`, e);
      if (key === this.#excludedKey) this.#excluded.set({ record: null, loading: false });
    }
  }

  #setUpStats(sel: PanelSelection): void {
    const ids = statsTarget({
      search: sel.search,
      folderIds: sel.folderIds,
      sidebarIds: sel.sidebarIds,
      activeId: sel.activeId,
    });
    const key = statsKey(ids, sel.filter);
    if (key !== this.#statsKey) {
      this.#statsKey = key;
      const n = ++this.#statsRequest;
      this.#statsWait.cancel();
      // Until its own answer comes, the new scope shows no figures of the one before.
      this.#stats.set({ record: null, loading: true });
      if (sel.virtual.selectAllMode) void this.#loadStats(n, ids, sel.filter, sel.search);
      else this.#statsWait.start(STATS_DELAY_MS, () => void this.#loadStats(n, ids, sel.filter, sel.search));
    }
    if (hasExclusions(sel.virtual)) {
      const k = excludedKey(sel.virtual.deselectedAssetIds);
      if (k !== this.#excludedKey) {
        this.#excludedKey = k;
        void this.#loadExcluded(k, [...sel.virtual.deselectedAssetIds]);
      }
    } else if (this.#excludedKey !== null) {
      this.#excludedKey = null;
      this.#excluded.set({ record: null, loading: false });
    }
  }

  // Several assets, or assets and collection cards together.
  #setUpMulti(sel: PanelSelection): void {
    const key = multiKey(sel.assetIds, sel.folderIds);
    if (key === this.#multiKey) {
      console.log(`${TAG} ⏭️ Same key, skipping calculation`);
      return;
    }
    console.log(`${TAG} 🔑 New key detected, calculating multi details for`, key);
    this.#multiKey = key;
    const token = ++this.#multiToken;
    const assetIds = [...sel.assetIds];
    const folderIds = [...sel.folderIds];
    const isMixed = assetIds.length > 0 && folderIds.length > 0;
    // The shared chips stay while the new figures load; the totals and types of the selection
    // before are never shown under the new count.
    this.#multi.set({
      ...(get(this.#multi) ?? emptyMulti()),
      count: sel.effectiveCount,
      isMixed,
      collectionCount: folderIds.length,
      types: [],
      totalSize: null,
      smartSize: null,
      totalPolyCount: 0,
      loadingSmartSize: true,
      loading: true,
    });
    const apply = (change: Partial<MultiDetails>) => {
      if (token === this.#multiToken) this.#multi.update((m) => (m ? { ...m, ...change } : m));
    };

    void (async () => {
      const [own, nested] = await Promise.all([
        this.#repo.calculateSelectionSize(assetIds),
        isMixed ? this.#repo.getCollectionStats(folderIds).then((s) => s.totalSize) : Promise.resolve(0),
      ]);
      apply({ smartSize: own + nested, loadingSmartSize: false });
    })();

    void (async () => {
      const own = await this.#repo.getAggregatedProperties(assetIds).catch((e: unknown) => {
        console.error('Failed to calc aggregated props', e);
        return zeroAggregate();
      });
      let collections = null;
      if (isMixed) {
        try {
          const s = await this.#repo.getCollectionStats(folderIds);
          collections = {
            totalSize: s.totalSize,
            types: s.types,
            tagNames: uniqueTexts(s.commonTags.map((t) => t.name)),
            totalPolyCount: s.totalPolyCount,
          };
        } catch (e) {
          console.error('Failed collection agg', e);
        }
      }
      apply({ ...mergeMulti(own, collections, assetIds.length > 0), loading: false });
    })();
  }

  // One asset.
  async #loadSingle(id: number): Promise<void> {
    this.#lastLoadedId = id;
    const n = ++this.#requestNo;
    this.#single.update((s) => ({ ...s, loading: true, error: null }));
    try {
      const details = await this.#repo.getAssetDetails(id);
      if (n !== this.#requestNo) return;
      this.#single.set({
        details: { ...details, tags: uniqueTexts(details.tags), collections: uniqueTexts(details.collections) },
        loading: false,
        error: null,
      });
    } catch (e) {
      if (n !== this.#requestNo) return;
      this.#single.set({ details: null, loading: false, error: e instanceof Error ? e.message : String(e) });
    }
  }

  #update(sel: PanelSelection): void {
    this.#current = sel;
    if (sel.primary !== this.#lastPrimary) {
      this.#lastPrimary = sel.primary;
      this.closeInput('tag');
      this.closeInput('collection');
    }
    const v = chooseView({ ...sel, selectAllMode: sel.virtual.selectAllMode });
    this.#view.set(v);
    if (v === 'projects') return;
    if (v === 'stats') this.#setUpStats(sel);
    if (v === 'multi') this.#setUpMulti(sel);
    else if (this.#multiKey !== null || get(this.#multi) !== null) {
      this.#multiKey = null;
      this.#multi.set(null);
    }
    if (v === 'single' && sel.primary !== null) {
      if (sel.primary !== this.#lastLoadedId) void this.#loadSingle(sel.primary);
    } else {
      this.#lastLoadedId = null;
      this.#single.update((s) => ({ ...s, loading: false, error: null }));
    }
  }

  #onSignal(signal: ReloadRequest | null): void {
    if (!signal || signal.id <= this.#lastSignalId) return;
    this.#lastSignalId = signal.id;
    console.log(`${TAG} 📡 Signal received:`, signal);
    this.#lastLoadedId = null;
    this.#multiKey = null;
    this.#statsKey = null;
    if (this.#current) this.#update(this.#current);
  }

  #reloadDetails(): void {
    this.#lastLoadedId = null;
    if (this.#current) this.#update(this.#current);
  }

  // Chip actions act on the selected assets, else on the primary one.
  #targets(): number[] {
    return this.#current ? chipTargets(this.#current.assetIds, this.#current.primary) : [];
  }

  #inMulti(): boolean {
    return get(this.#view) === 'multi';
  }

  #held(kind: InputKind): string[] {
    if (this.#inMulti()) return get(this.#multi)?.[kind === 'tag' ? 'commonTags' : 'commonCollections'] ?? [];
    const d = get(this.#single).details;
    return d ? uniqueTexts(kind === 'tag' ? d.tags : d.collections) : [];
  }

  #changeHeld(kind: InputKind, change: (list: readonly string[]) => string[]): void {
    if (this.#inMulti()) {
      const field = kind === 'tag' ? 'commonTags' : 'commonCollections';
      this.#multi.update((m) => (m ? { ...m, [field]: change(m[field]) } : m));
    } else {
      const field = kind === 'tag' ? 'tags' : 'collections';
      this.#single.update((s) =>
        s.details ? { ...s, details: { ...s.details, [field]: change(uniqueTexts(s.details[field])) } } : s,
      );
    }
  }

  #refreshSuggestions(kind: InputKind): void {
    this.#inputs[kind].update((i) => ({
      ...i,
      suggestions: !i.open
        ? []
        : kind === 'tag'
          ? suggestionsFor(this.#allTags, i.text, this.#held('tag'), (t) => t.assetCount)
          : suggestionsFor(this.#userCollections, i.text, this.#held('collection'), (c) => c.itemCount),
    }));
  }

  async #loadUserCollections(): Promise<CoreCollectionRecord[]> {
    return (await this.#repo.listCollections()).filter((c) => !isSystemId(c.id) && !c.isSystem);
  }

  async openInput(kind: InputKind): Promise<void> {
    this.#inputs[kind].set({ ...closedInput(), open: true });
    if (kind === 'tag') {
      try {
        this.#allTags = await this.#door.allTags();
      } catch (e) {
        console.error(`${TAG} Failed to load tags:`, e);
        this.#allTags = [];
      }
    } else {
      try {
        this.#userCollections = await this.#loadUserCollections();
      } catch (e) {
        console.error(`${TAG} Failed to load collections:`, e);
      }
    }
    this.#refreshSuggestions(kind);
  }

  closeInput(kind: InputKind): void {
    this.#inputs[kind].set(closedInput());
  }

  setText(kind: InputKind, text: string): void {
    this.#inputs[kind].update((i) => ({ ...i, text }));
    this.#refreshSuggestions(kind);
  }

  // Adds the typed name to the targets, creating the tag when none is named so; the input
  // closes once it is done and stays open, no longer busy, when the core refuses.
  async addTag(): Promise<void> {
    await this.#addTyped('tag', 'Add Tag', 'Failed to add tag:', async (name, to, changeId) => {
      if (!this.#allTags.length) this.#allTags = await this.#door.allTags();
      let tag = findByName(this.#allTags, name);
      if (!tag) {
        tag = await this.#door.createTag(name);
        this.#allTags = [...this.#allTags, tag];
      }
      await this.#door.addTags(to, [tag.id], changeId);
      const shown = tag.name;
      this.#changeHeld('tag', (list) => addMissing(list, shown));
      dispatchWindow('tagsAdded', { assetIds: to, tagIds: [tag.id], source: 'PropertiesPanel' });
    });
  }

  async removeTag(label: string): Promise<void> {
    const to = this.#targets();
    if (!to.length) return;
    const name = chipName(label, this.#inMulti());
    try {
      this.#allTags = await this.#door.allTags();
      const tag = this.#allTags.find((t) => t.name === name);
      if (!tag) {
        console.warn(`${TAG} Tag not found:`, name);
        return;
      }
      const id = tag.id;
      await this.#queue.run('Remove Tag', to.length, (changeId) => this.#door.removeTags(to, [id], changeId));
      this.#changeHeld('tag', (list) => list.filter((t) => t !== name));
      dispatchWindow('tagsRemoved', { assetIds: to, tagIds: [tag.id] });
    } catch (e) {
      console.error(`${TAG} Failed to remove tag:`, e);
    }
  }

  // The same for a user collection, after which the collections are listed again.
  async addToCollection(): Promise<void> {
    await this.#addTyped(
      'collection',
      'Add to Collection',
      'Failed to add to collection:',
      async (name, to, changeId) => {
        if (!this.#userCollections.length) this.#userCollections = await this.#loadUserCollections();
        let collection = findByName(this.#userCollections, name);
        if (!collection) {
          collection = await this.#repo.createCollection(name, null);
          this.#userCollections = [...this.#userCollections, collection];
        }
        await this.#repo.addToCollection(collection.id, to, changeId);
        const shown = collection.name;
        this.#changeHeld('collection', (list) => addMissing(list, shown));
        dispatchWindow('collectionsChanged', { assetIds: to, collectionIds: [collection.id], action: 'added' });
      },
      this.#reloadCollections,
    );
  }

  // `action` names the write in the page's queue; it waits there for the change before it.
  async #addTyped(
    kind: InputKind,
    action: string,
    failure: string,
    add: (name: string, to: number[], changeId: string) => Promise<void>,
    after?: () => Promise<void>,
  ): Promise<void> {
    const input = get(this.#inputs[kind]);
    const name = input.text.trim();
    const to = this.#targets();
    if (!name || input.busy || !to.length) return;
    this.#inputs[kind].update((i) => ({ ...i, busy: true }));
    try {
      await this.#queue.run(action, to.length, (changeId) => add(name, to, changeId));
      this.closeInput(kind);
      await after?.();
    } catch (e) {
      console.error(`${TAG} ${failure}`, e);
      this.#inputs[kind].update((i) => ({ ...i, busy: false }));
    }
  }

  async removeFromCollection(label: string): Promise<void> {
    const to = this.#targets();
    if (!to.length) return;
    const name = chipName(label, this.#inMulti());
    try {
      const collection = (await this.#repo.listCollections()).find((c) => c.name === name);
      if (!collection) {
        console.warn(`${TAG} Collection not found:`, name);
        return;
      }
      const id = collection.id;
      await this.#queue.run('Remove from Collection', to.length, (changeId) =>
        this.#repo.removeFromCollection(id, to, changeId),
      );
      this.#changeHeld('collection', (list) => list.filter((c) => c !== name));
      dispatchWindow('collectionsChanged', { assetIds: to, collectionIds: [collection.id], action: 'removed' });
      await this.#reloadCollections();
    } catch (e) {
      console.error(`${TAG} Failed to remove from collection:`, e);
    }
  }

  // The description is shown at once; a refused save puts the old text back. Leaving the box
  // without a change writes nothing.
  async saveDescription(text: string): Promise<void> {
    const details = get(this.#single).details;
    if (!details) return;
    const next = text.trim();
    const previous = details.description ?? '';
    if (next === previous) return;
    const setShown = (description: string) =>
      this.#single.update((s) => (s.details?.id === details.id ? { ...s, details: { ...s.details, description } } : s));
    setShown(next);
    try {
      await this.#door.setDescription(Number(details.id), next);
    } catch (e) {
      console.error('Failed to update description:', e);
      setShown(previous);
    }
  }

  // Tags another view added to the shown asset are appended by name.
  async #heardTagsAdded(detail: { assetIds: number[]; tagIds: number[]; source?: string }): Promise<void> {
    const details = get(this.#single).details;
    if (detail.source === 'PropertiesPanel' || !details || !detail.tagIds.length) return;
    if (!detail.assetIds.some((id) => String(id) === details.id)) return;
    try {
      const byId = new Map((await this.#door.allTags()).map((t) => [t.id, t.name]));
      const names = detail.tagIds.map((id) => byId.get(id)).filter((n): n is string => !!n);
      this.#single.update((s) =>
        s.details?.id === details.id
          ? { ...s, details: { ...s.details, tags: names.reduce(addMissing, uniqueTexts(s.details.tags)) } }
          : s,
      );
    } catch (e) {
      console.error(`${TAG} Failed to update tags locally:`, e);
      this.#reloadDetails();
    }
  }

  // Follows the selection, the reload signal and the other views' tag events until stopped.
  start(): () => void {
    // The gallery publishes its assets and its select-all state one store after the other:
    // the panel acts once they have all been set, never on the state between.
    let live = true;
    let latest: PanelSelection | null = null;
    const settle = (sel: PanelSelection) => {
      const first = latest === null;
      latest = sel;
      if (!first) return;
      queueMicrotask(() => {
        const now = latest;
        latest = null;
        if (now && live) this.#update(now);
      });
    };
    const stops = [
      this.#selection.subscribe(settle),
      this.#reloadSignal.subscribe((signal) => this.#onSignal(signal)),
      onWindow('tagsAdded', (d) => void this.#heardTagsAdded(d)),
      onWindow('tagDeleted', () => {
        if (get(this.#single).details) this.#reloadDetails();
      }),
    ];
    return () => {
      live = false;
      stops.forEach((stop) => stop());
      this.#statsWait.cancel();
    };
  }
}

// Writes the asset's path to the clipboard.
export async function copyPath(path: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(path);
  } catch (e) {
    console.error(`${TAG} Failed to copy path:`, e);
  }
}

// Focuses the add input inside `container` without scrolling, then scrolls the panel so that
// the input and the room for its suggestions are in view.
export function focusAddInput(container: HTMLElement | null, scroller: HTMLElement | null): void {
  const input = container?.querySelector('input');
  if (!input) return;
  input.focus({ preventScroll: true });
  if (!scroller) return;
  const below = scrollNeeded(input.getBoundingClientRect().bottom, scroller.getBoundingClientRect().bottom);
  if (below > 0) scroller.scrollBy({ top: below, behavior: 'smooth' });
}

// After the next render and 50 ms, focuses the add input the panel just opened.
export async function focusAfterRender(
  rendered: () => Promise<void>,
  find: () => HTMLElement | null,
  scroller: () => HTMLElement | null,
  clock: Pick<Clock, 'setTimeout'> = pageClock,
): Promise<void> {
  await rendered();
  clock.setTimeout(() => focusAddInput(find(), scroller()), 50);
}
