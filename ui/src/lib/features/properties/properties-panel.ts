// The Properties panel's state: it follows the gallery's selection and the collections, loads
// the statistics, the multi-selection figures or one asset's details, and carries out the chip
// actions (tags, collections, the description). Late answers of earlier requests are dropped.
import { derived, get, writable, type Readable } from 'svelte/store';
import { invoke, type TagRecord } from '../../core/ipc';
import { dispatch as dispatchWindow, on as onWindow } from '../../core/window-events';
import { repo as pageRepo, type AggregatedProperties, type CollectionStats, type CoreCollectionRecord, type PageFilter, type RepoAsset } from '../../repo/core-repo';
import { isSystemId } from '../../repo/collection-ids';
import { assetQueryState } from '../../stores/asset-query';
import { activeCollectionId, loadCollections, selectedCollectionIds } from '../../stores/collections';
import {
  effectiveCount,
  selectedAssetIdsStore,
  selectedFolderIdsStore,
  selectedProjectIdsStore,
  virtualSelectionStore,
  type VirtualSelection,
} from '../../stores/gallery-selection';
import { searchQuery } from '../../stores/search';
import { assetsReloadSignal, type ReloadRequest } from '../../stores/signals';
import { currentWorkspaceId } from '../../stores/workspace';
import type { Suggestion } from '../../widgets/autocomplete';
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
  addToCollection(collectionId: string, assetIds: readonly number[]): Promise<void>;
  removeFromCollection(collectionId: string, assetIds: readonly number[]): Promise<void>;
}

// The tag and description commands the panel calls itself.
export interface TagDoor {
  allTags(): Promise<TagRecord[]>;
  createTag(name: string): Promise<TagRecord>;
  addTags(assetIds: number[], tagIds: number[]): Promise<unknown>;
  removeTags(assetIds: number[], tagIds: number[]): Promise<unknown>;
  setDescription(assetId: number, description: string): Promise<unknown>;
}

export interface PanelSources {
  selection: Readable<PanelSelection>;
  reloadSignal: Readable<ReloadRequest | null>;
  repo: PanelRepo;
  door: TagDoor;
  reloadCollections(): Promise<void>;
  setTimer?: (run: () => void, ms: number) => ReturnType<typeof setTimeout>;
  clearTimer?: (id: ReturnType<typeof setTimeout>) => void;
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

const zeroAggregate = (): Aggregate => ({ totalSize: 0, types: [], commonTags: [], mixedTagsCount: 0, commonCollections: [], mixedCollectionsCount: 0, totalPolyCount: 0 });

const addMissing = (list: readonly string[], name: string) => (list.includes(name) ? [...list] : [...list, name]);

export function createPropertiesPanel(sources: PanelSources) {
  const { repo, door } = sources;
  const setTimer = sources.setTimer ?? ((run, ms) => setTimeout(run, ms));
  const clearTimer = sources.clearTimer ?? ((id) => clearTimeout(id));

  const view = writable<PanelView>('stats');
  const single = writable<SingleState>({ details: null, loading: false, error: null });
  const stats = writable<StatsState>({ record: null, loading: false });
  const excluded = writable<ExcludedState>({ record: null, loading: false });
  const multi = writable<MultiDetails | null>(null);
  const inputs = { tag: writable<AddInput>(closedInput()), collection: writable<AddInput>(closedInput()) };

  let current: PanelSelection | null = null;
  let lastLoadedId: number | null = null;
  let requestNo = 0;
  let statsKeyNow: string | null = null;
  let statsTimer: ReturnType<typeof setTimeout> | null = null;
  let excludedKeyNow: string | null = null;
  let multiKeyNow: string | null = null;
  let multiToken = 0;
  let lastSignalId = 0;
  let lastPrimary: number | null = null;
  let allTags: TagRecord[] = [];
  let userCollections: CoreCollectionRecord[] = [];

  // Statistics.
  async function loadStats(key: string, ids: string[], filter: PageFilter, search: string): Promise<void> {
    stats.update((s) => ({ ...s, loading: true }));
    try {
      const record = await repo.getCollectionStats(ids, filter);
      if (key !== statsKeyNow) return;
      const named = search.trim() ? { ...record, name: `Search: "${search.trim()}"` } : record;
      stats.set({ record: { ...named, types: [...new Set(record.types)].sort() }, loading: false });
    } catch (e) {
      console.error(`${TAG} Failed to fetch collection stats:`, e);
      if (key === statsKeyNow) stats.set({ record: null, loading: false });
    }
  }

  async function loadExcluded(key: string, ids: number[]): Promise<void> {
    excluded.set({ record: null, loading: true });
    try {
      const record = await repo.getAggregatedProperties(ids);
      if (key === excludedKeyNow) excluded.set({ record, loading: false });
    } catch (e) {
      console.error(`${TAG} Failed to fetch deselected agg:`, e);
      if (key === excludedKeyNow) excluded.set({ record: null, loading: false });
    }
  }

  function setUpStats(sel: PanelSelection): void {
    const ids = statsTarget({ search: sel.search, folderIds: sel.folderIds, sidebarIds: sel.sidebarIds, activeId: sel.activeId });
    const key = statsKey(ids, sel.filter);
    if (key !== statsKeyNow) {
      statsKeyNow = key;
      if (statsTimer !== null) clearTimer(statsTimer);
      statsTimer = null;
      if (sel.virtual.selectAllMode) void loadStats(key, ids, sel.filter, sel.search);
      else
        statsTimer = setTimer(() => {
          statsTimer = null;
          void loadStats(key, ids, sel.filter, sel.search);
        }, STATS_DELAY_MS);
    }
    if (hasExclusions(sel.virtual)) {
      const k = excludedKey(sel.virtual.deselectedAssetIds);
      if (k !== excludedKeyNow) {
        excludedKeyNow = k;
        void loadExcluded(k, [...sel.virtual.deselectedAssetIds]);
      }
    } else if (excludedKeyNow !== null) {
      excludedKeyNow = null;
      excluded.set({ record: null, loading: false });
    }
  }

  // Several assets, or assets and collection cards together.
  function setUpMulti(sel: PanelSelection): void {
    const key = multiKey(sel.assetIds, sel.folderIds);
    if (key === multiKeyNow) {
      console.log(`${TAG} ⏭️ Same key, skipping calculation`);
      return;
    }
    console.log(`${TAG} 🔑 New key detected, calculating multi details for`, key);
    multiKeyNow = key;
    const token = ++multiToken;
    const assetIds = [...sel.assetIds];
    const folderIds = [...sel.folderIds];
    const isMixed = assetIds.length > 0 && folderIds.length > 0;
    multi.set({ ...(get(multi) ?? emptyMulti()), count: sel.effectiveCount, isMixed, collectionCount: folderIds.length, loadingSmartSize: true, loading: true });
    const apply = (change: Partial<MultiDetails>) => {
      if (token === multiToken) multi.update((m) => (m ? { ...m, ...change } : m));
    };

    void (async () => {
      const [own, nested] = await Promise.all([
        repo.calculateSelectionSize(assetIds),
        isMixed ? repo.getCollectionStats(folderIds).then((s) => s.totalSize) : Promise.resolve(0),
      ]);
      apply({ smartSize: own + nested, loadingSmartSize: false });
    })();

    void (async () => {
      const own = await repo.getAggregatedProperties(assetIds).catch((e: unknown) => {
        console.error('Failed to calc aggregated props', e);
        return zeroAggregate();
      });
      let collections = null;
      if (isMixed) {
        try {
          const s = await repo.getCollectionStats(folderIds);
          collections = { totalSize: s.totalSize, types: s.types, tagNames: uniqueTexts(s.commonTags.map((t) => t.name)), totalPolyCount: s.totalPolyCount };
        } catch (e) {
          console.error('Failed collection agg', e);
        }
      }
      apply({ ...mergeMulti(own, collections, assetIds.length > 0), loading: false });
    })();
  }

  // One asset.
  async function loadSingle(id: number): Promise<void> {
    lastLoadedId = id;
    const n = ++requestNo;
    single.update((s) => ({ ...s, loading: true, error: null }));
    try {
      const details = await repo.getAssetDetails(id);
      if (n !== requestNo) return;
      single.set({ details: { ...details, tags: uniqueTexts(details.tags), collections: uniqueTexts(details.collections) }, loading: false, error: null });
    } catch (e) {
      if (n !== requestNo) return;
      single.set({ details: null, loading: false, error: e instanceof Error ? e.message : String(e) });
    }
  }

  function update(sel: PanelSelection): void {
    current = sel;
    if (sel.primary !== lastPrimary) {
      lastPrimary = sel.primary;
      closeInput('tag');
      closeInput('collection');
    }
    const v = chooseView({ ...sel, selectAllMode: sel.virtual.selectAllMode });
    view.set(v);
    if (v === 'projects') return;
    if (v === 'stats') setUpStats(sel);
    if (v === 'multi') setUpMulti(sel);
    else if (multiKeyNow !== null || get(multi) !== null) {
      multiKeyNow = null;
      multi.set(null);
    }
    if (v === 'single' && sel.primary !== null) {
      if (sel.primary !== lastLoadedId) void loadSingle(sel.primary);
    } else {
      lastLoadedId = null;
      single.update((s) => ({ ...s, loading: false, error: null }));
    }
  }

  function onSignal(signal: ReloadRequest | null): void {
    if (!signal || signal.id <= lastSignalId) return;
    lastSignalId = signal.id;
    console.log(`${TAG} 📡 Signal received:`, signal);
    lastLoadedId = null;
    multiKeyNow = null;
    statsKeyNow = null;
    if (current) update(current);
  }

  function reloadDetails(): void {
    lastLoadedId = null;
    if (current) update(current);
  }

  // Chip actions act on the selected assets, else on the primary one.
  const targets = (): number[] => (current ? chipTargets(current.assetIds, current.primary) : []);
  const inMulti = () => get(view) === 'multi';

  function held(kind: InputKind): string[] {
    if (inMulti()) return get(multi)?.[kind === 'tag' ? 'commonTags' : 'commonCollections'] ?? [];
    const d = get(single).details;
    return d ? uniqueTexts(kind === 'tag' ? d.tags : d.collections) : [];
  }

  function changeHeld(kind: InputKind, change: (list: readonly string[]) => string[]): void {
    if (inMulti()) {
      const field = kind === 'tag' ? 'commonTags' : 'commonCollections';
      multi.update((m) => (m ? { ...m, [field]: change(m[field]) } : m));
    } else {
      const field = kind === 'tag' ? 'tags' : 'collections';
      single.update((s) => (s.details ? { ...s, details: { ...s.details, [field]: change(uniqueTexts(s.details[field])) } } : s));
    }
  }

  function refreshSuggestions(kind: InputKind): void {
    inputs[kind].update((i) => ({
      ...i,
      suggestions: !i.open
        ? []
        : kind === 'tag'
          ? suggestionsFor(allTags, i.text, held('tag'), (t) => t.assetCount)
          : suggestionsFor(userCollections, i.text, held('collection'), (c) => c.itemCount),
    }));
  }

  async function loadUserCollections(): Promise<CoreCollectionRecord[]> {
    return (await repo.listCollections()).filter((c) => !isSystemId(c.id) && !c.isSystem);
  }

  async function openInput(kind: InputKind): Promise<void> {
    inputs[kind].set({ ...closedInput(), open: true });
    if (kind === 'tag') {
      try {
        allTags = await door.allTags();
      } catch (e) {
        console.error(`${TAG} Failed to load tags:`, e);
        allTags = [];
      }
    } else {
      try {
        userCollections = await loadUserCollections();
      } catch (e) {
        console.error(`${TAG} Failed to load collections:`, e);
      }
    }
    refreshSuggestions(kind);
  }

  function closeInput(kind: InputKind): void {
    inputs[kind].set(closedInput());
  }

  function setText(kind: InputKind, text: string): void {
    inputs[kind].update((i) => ({ ...i, text }));
    refreshSuggestions(kind);
  }

  async function addTag(): Promise<void> {
    const input = get(inputs.tag);
    const name = input.text.trim();
    const to = targets();
    if (!name || input.busy || !to.length) return;
    inputs.tag.update((i) => ({ ...i, busy: true }));
    try {
      if (!allTags.length) allTags = await door.allTags();
      let tag = findByName(allTags, name);
      if (!tag) {
        tag = await door.createTag(name);
        allTags = [...allTags, tag];
      }
      await door.addTags(to, [tag.id]);
      const shown = tag.name;
      changeHeld('tag', (list) => addMissing(list, shown));
      dispatchWindow('tagsAdded', { assetIds: to, tagIds: [tag.id], source: 'PropertiesPanel' });
      closeInput('tag');
    } catch (e) {
      console.error(`${TAG} Failed to add tag:`, e);
      inputs.tag.update((i) => ({ ...i, busy: false }));
    }
  }

  async function removeTag(label: string): Promise<void> {
    const to = targets();
    if (!to.length) return;
    const name = chipName(label, inMulti());
    try {
      allTags = await door.allTags();
      const tag = allTags.find((t) => t.name === name);
      if (!tag) {
        console.warn(`${TAG} Tag not found:`, name);
        return;
      }
      await door.removeTags(to, [tag.id]);
      changeHeld('tag', (list) => list.filter((t) => t !== name));
      dispatchWindow('tagsRemoved', { assetIds: to, tagIds: [tag.id] });
    } catch (e) {
      console.error(`${TAG} Failed to remove tag:`, e);
    }
  }

  async function addToCollection(): Promise<void> {
    const input = get(inputs.collection);
    const name = input.text.trim();
    const to = targets();
    if (!name || input.busy || !to.length) return;
    inputs.collection.update((i) => ({ ...i, busy: true }));
    try {
      if (!userCollections.length) userCollections = await loadUserCollections();
      let collection = findByName(userCollections, name);
      if (!collection) {
        collection = await repo.createCollection(name, null);
        userCollections = [...userCollections, collection];
      }
      await repo.addToCollection(collection.id, to);
      const shown = collection.name;
      changeHeld('collection', (list) => addMissing(list, shown));
      dispatchWindow('collectionsChanged', { assetIds: to, collectionIds: [collection.id], action: 'added' });
      closeInput('collection');
      await sources.reloadCollections();
    } catch (e) {
      console.error(`${TAG} Failed to add to collection:`, e);
      inputs.collection.update((i) => ({ ...i, busy: false }));
    }
  }

  async function removeFromCollection(label: string): Promise<void> {
    const to = targets();
    if (!to.length) return;
    const name = chipName(label, inMulti());
    try {
      const collection = (await repo.listCollections()).find((c) => c.name === name);
      if (!collection) {
        console.warn(`${TAG} Collection not found:`, name);
        return;
      }
      await repo.removeFromCollection(collection.id, to);
      changeHeld('collection', (list) => list.filter((c) => c !== name));
      dispatchWindow('collectionsChanged', { assetIds: to, collectionIds: [collection.id], action: 'removed' });
      await sources.reloadCollections();
    } catch (e) {
      console.error(`${TAG} Failed to remove from collection:`, e);
    }
  }

  // The description is shown at once; a refused save puts the old text back. Leaving the box
// without a change writes nothing.
  async function saveDescription(text: string): Promise<void> {
    const details = get(single).details;
    if (!details) return;
    const next = text.trim();
    const previous = details.description ?? '';
    if (next === previous) return;
    const setShown = (description: string) =>
      single.update((s) => (s.details?.id === details.id ? { ...s, details: { ...s.details, description } } : s));
    setShown(next);
    try {
      await door.setDescription(Number(details.id), next);
    } catch (e) {
      console.error('Failed to update description:', e);
      setShown(previous);
    }
  }

  // Tags another view added to the shown asset are appended by name.
  async function heardTagsAdded(detail: { assetIds: number[]; tagIds: number[]; source?: string }): Promise<void> {
    const details = get(single).details;
    if (detail.source === 'PropertiesPanel' || !details || !detail.tagIds.length) return;
    if (!detail.assetIds.some((id) => String(id) === details.id)) return;
    try {
      const byId = new Map((await door.allTags()).map((t) => [t.id, t.name]));
      const names = detail.tagIds.map((id) => byId.get(id)).filter((n): n is string => !!n);
      single.update((s) =>
        s.details?.id === details.id ? { ...s, details: { ...s.details, tags: names.reduce(addMissing, uniqueTexts(s.details.tags)) } } : s,
      );
    } catch (e) {
      console.error(`${TAG} Failed to update tags locally:`, e);
      reloadDetails();
    }
  }

  // Follows the selection, the reload signal and the other views' tag events until stopped.
  function start(): () => void {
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
        if (now && live) update(now);
      });
    };
    const stops = [
      sources.selection.subscribe(settle),
      sources.reloadSignal.subscribe(onSignal),
      onWindow('tagsAdded', (d) => void heardTagsAdded(d)),
      onWindow('tagDeleted', () => {
        if (get(single).details) reloadDetails();
      }),
    ];
    return () => {
      live = false;
      stops.forEach((stop) => stop());
      if (statsTimer !== null) clearTimer(statsTimer);
      statsTimer = null;
    };
  }

  return {
    view: { subscribe: view.subscribe } as Readable<PanelView>,
    single: { subscribe: single.subscribe } as Readable<SingleState>,
    stats: { subscribe: stats.subscribe } as Readable<StatsState>,
    excluded: { subscribe: excluded.subscribe } as Readable<ExcludedState>,
    multi: { subscribe: multi.subscribe } as Readable<MultiDetails | null>,
    tagInput: { subscribe: inputs.tag.subscribe } as Readable<AddInput>,
    collectionInput: { subscribe: inputs.collection.subscribe } as Readable<AddInput>,
    start,
    openInput,
    closeInput,
    setText,
    addTag,
    removeTag,
    addToCollection,
    removeFromCollection,
    saveDescription,
  };
}

export type PropertiesPanelModel = ReturnType<typeof createPropertiesPanel>;

// The page's sources: the gallery's published selection, the collections, the search.
export const pageSelection: Readable<PanelSelection> = derived(
  [
    currentWorkspaceId,
    selectedAssetIdsStore,
    selectedFolderIdsStore,
    selectedProjectIdsStore,
    virtualSelectionStore,
    assetQueryState,
    searchQuery,
    selectedCollectionIds,
    activeCollectionId,
  ],
  // The count and the primary asset are taken from the same values here, never from stores of
  // their own that may not have followed yet.
  ([workspace, assetIds, folderIds, projectIds, virtual, query, search, sidebarIds, activeId]) => ({
    workspace,
    assetIds,
    folderIds,
    projectIds,
    virtual,
    effectiveCount: effectiveCount(virtual, assetIds),
    primary: assetIds[0] ?? null,
    filter: query.filter,
    search,
    sidebarIds,
    activeId,
  }),
);

const pageDoor: TagDoor = {
  allTags: () => invoke('get_all_tags', {}),
  createTag: (name) => invoke('create_tag', { name, tagType: 'custom' }),
  addTags: (assetIds, tagIds) => invoke('add_tags_to_assets', { assetIds, tagIds }),
  removeTags: (assetIds, tagIds) => invoke('remove_tags_from_assets', { assetIds, tagIds }),
  setDescription: (assetId, description) => invoke('set_asset_description', { assetId, description }),
};

export function pagePropertiesPanel(): PropertiesPanelModel {
  return createPropertiesPanel({
    selection: pageSelection,
    reloadSignal: assetsReloadSignal,
    repo: pageRepo,
    door: pageDoor,
    reloadCollections: () => loadCollections(),
  });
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
export async function focusAfterRender(rendered: () => Promise<void>, find: () => HTMLElement | null, scroller: () => HTMLElement | null): Promise<void> {
  await rendered();
  setTimeout(() => focusAddInput(find(), scroller()), 50);
}
