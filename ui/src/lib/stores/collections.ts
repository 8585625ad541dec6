// The library's asset collections as the interface holds them: the records with subtree
// counts, the active collection and the tree's multi-selection, the tree nodes, and the
// library's asset count for "All".
import { derived, get, writable, type Readable, type Writable } from 'svelte/store';
import { on as onWindowEvent } from '../core/window-events';
import { isSystemId } from '../repo/collection-ids';
import { repo as pageRepo, type CollectionChange, type CoreCollectionRecord, type IndexedProject } from '../repo/core-repo';
import { createColourOps, type ColourRepo } from './collections/colour-ops';
import { createEditOps, type EditRepo } from './collections/edit-ops';
import { createExpansion } from './collections/expansion';
import { collectionPalette } from './collections/palette';
import { nextCollectionSelection, type NavigationHistory, type SelectionRequest } from './collections/selection';
import { CollectionsStamp, loadIfChanged } from './collections/stamp';
import { systemEntries, type SystemEntry } from './collections/system-entries';
import { createTreeOps } from './collections/tree-ops';
import { flatVisible as visibleRows, getAllDescendants, treeNodesOf, withSubtreeCounts, type TreeNode } from './collections/tree';

export { getAllDescendants };
export type { NavigationHistory, SelectionRequest, SystemEntry, TreeNode };

export interface CollectionRecord {
  id: string;
  name: string;
  parentId?: string | null;
  order?: number;
  color?: string | null;
  coverPath?: string | null;
  itemCount?: number;
  createdAt?: number;
  updatedAt?: number;
  isSystem?: boolean;
  type?: string;
  isActive?: boolean;
}

export interface LoadOptions {
  resetActive?: boolean;
}

export const ACTIVE_COLLECTION_KEY = 'ov_active_collection';
export const TREE_EXPANDED_KEY = 'ov_tree_expanded';

// What the store needs of the repository.
export interface CollectionsRepo extends EditRepo {
  collectionsDataVersion(): Promise<string>;
  listCollections(): Promise<CoreCollectionRecord[]>;
  createCollection(name: string, parentId?: string | null, id?: string): Promise<CoreCollectionRecord>;
  getDatabaseStats(): Promise<unknown>;
  stats(): Promise<{ assets: number; tags: number }>;
  listIndexedProjects(): Promise<IndexedProject[]>;
  onCollectionChange(listener: (change: CollectionChange) => void): () => void;
  updateCollectionColor: ColourRepo['updateCollectionColor'];
}

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem' | 'removeItem'>;

export interface CollectionsSources {
  repo: CollectionsRepo;
  storage?: () => Storage | undefined;
  now?: () => number;
  onWindow?: typeof onWindowEvent;
}

// The root collection of an indexed project and its name: "My_Game-X" → "My Game X".
export const projectCollectionId = (projectId: string): string => `project-${projectId}`;
export const projectCollectionName = (projectName: string): string => projectName.replace(/[_-]/g, ' ');

const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e ?? ''));

function toRecord(r: CoreCollectionRecord | CollectionRecord): CollectionRecord {
  return { ...r, itemCount: r.itemCount ?? 0, coverPath: r.coverPath ?? null };
}

export function createCollectionsStore(sources: CollectionsSources) {
  const { repo } = sources;
  const storage = sources.storage ?? (() => globalThis.localStorage);
  const now = sources.now ?? Date.now;
  const onWindow = sources.onWindow ?? onWindowEvent;

  const collections = writable<readonly CollectionRecord[]>([]);
  const isLoading = writable(false);
  const error = writable<string | null>(null);
  const totalAssetsCount = writable(0);
  const activeCollectionId = writable<string | null>(null);
  const selectedCollectionIds = writable<readonly string[]>([]);
  const navigationHistoryStore = writable<NavigationHistory | null>(null);
  const collectionChangeCounter = writable(0);
  const recentCollectionColors: Writable<readonly string[]> = writable(collectionPalette([]));
  const nodes = writable<readonly TreeNode[]>([]);
  const expansion = createExpansion({ nodes, storage, key: TREE_EXPANDED_KEY, tag: '[CollectionsTree]' });
  const { expanded, setExpanded } = expansion;

  const stamp = new CollectionsStamp();
  let anchor: string | null = null;

  // The page's own membership and hierarchy commands: the core keeps its stamp for the first
  // (and may for a failed second), so the next load must list.
  repo.onCollectionChange((change) => {
    stamp.forget();
    if (change === 'membership') collectionChangeCounter.update((n) => n + 1);
  });

  // The tree's nodes follow the user collections; expanded ids of collections that are gone
  // are dropped.
  function initializeFromCollections(records: readonly CollectionRecord[]): void {
    const users = records.filter((r) => !r.isSystem && !isSystemId(r.id));
    nodes.set(treeNodesOf(users));
    expansion.keepKnown(new Set(users.map((r) => r.id)));
  }

  function markActive(records: readonly CollectionRecord[], active: string | null): CollectionRecord[] {
    return records.map((r) => (r.isActive === (r.id === active) ? r : { ...r, isActive: r.id === active }));
  }

  function setCollections(records: readonly CollectionRecord[]): void {
    const marked = markActive(records, get(activeCollectionId));
    collections.set(marked);
    recentCollectionColors.set(collectionPalette(marked));
    initializeFromCollections(marked);
  }

  function refreshActiveFlags(): void {
    collections.set(markActive(get(collections), get(activeCollectionId)));
  }

  async function readStats(): Promise<unknown> {
    try {
      return await repo.getDatabaseStats();
    } catch (e) {
      console.error('[Collections] Failed to load DB stats:', e);
      return { totalAssets: 0 };
    }
  }

  // Loads never overtake each other: an answer older than one already shown is dropped.
  let loadsStarted = 0;
  let loadShown = 0;

  async function loadCollections(options: LoadOptions = {}): Promise<void> {
    const seq = ++loadsStarted;
    isLoading.set(true);
    error.set(null);
    try {
      const listed = await loadIfChanged(stamp, {
        readVersion: () => repo.collectionsDataVersion(),
        list: () => Promise.all([repo.listCollections(), readStats()]),
      });
      if (!listed || seq < loadShown) return;
      loadShown = seq;
      const [records, stats] = listed;
      console.log('[Collections] 🔍 Received DB Stats:', JSON.stringify(stats));
      const total = (stats as { totalAssets?: unknown } | null)?.totalAssets;
      if (typeof total === 'number') totalAssetsCount.set(total);
      else console.warn('[Collections] ⚠️ DB stats invalid or missing totalAssets');
      setCollections(withSubtreeCounts(records.map(toRecord)));
      if (options.resetActive) {
        activeCollectionId.set(null);
        clearSelectedCollections({ resetActive: true });
      }
    } catch (e) {
      console.error('Failed to load collections:', e);
      error.set(errorText(e) || 'Failed to load collections');
    } finally {
      isLoading.set(false);
    }
  }

  function clearSelectedCollections(options: LoadOptions = {}): void {
    navigationHistoryStore.set(null);
    selectedCollectionIds.set([]);
    anchor = null;
    if (options.resetActive) {
      activeCollectionId.set(null);
      refreshActiveFlags();
    }
    try {
      storage()?.removeItem(ACTIVE_COLLECTION_KEY);
    } catch (e) {
      console.warn('[Collections] Failed to clear active collection from storage:', e);
    }
  }

  function setActiveCollection(id: string): void {
    if (typeof id !== 'string' || id === '') {
      console.warn('[Collections] ⚠️ setActiveCollection: invalid id', id);
      return;
    }
    if (!isSystemId(id) && !get(collections).some((c) => c.id === id)) {
      console.warn('[Collections] ⚠️ setActiveCollection: unknown id', id);
      return;
    }
    if (get(activeCollectionId) !== id) {
      activeCollectionId.set(id);
      if (isSystemId(id)) clearSelectedCollections();
      else {
        try {
          storage()?.setItem(ACTIVE_COLLECTION_KEY, id);
        } catch (e) {
          console.warn('[Collections] Failed to save active collection:', e);
        }
      }
    }
    refreshActiveFlags();
  }

  function applyCollectionSelection(request: SelectionRequest): void {
    const step = nextCollectionSelection(
      {
        selected: [...get(selectedCollectionIds)],
        anchor,
        activeId: get(activeCollectionId),
        history: get(navigationHistoryStore),
      },
      request,
    );
    if (step.cleared && step.activate === null) {
      clearSelectedCollections();
      return;
    }
    anchor = step.anchor;
    navigationHistoryStore.set(step.history);
    if (step.cleared) clearSelectedCollections();
    else selectedCollectionIds.set(step.selected);
    if (step.activate !== null) setActiveCollection(step.activate);
  }

  // A cover the page set: shown at once; the core keeps its stamp for covers, so the next load
  // must list.
  function updateCollectionCover(id: string, coverPath: string | null): void {
    stamp.forget();
    collections.update((list) => list.map((c) => (c.id === id ? { ...c, coverPath, updatedAt: now() } : c)));
  }

  async function syncProjectCollections(): Promise<void> {
    let projects: IndexedProject[];
    try {
      projects = await repo.listIndexedProjects();
    } catch (e) {
      console.error('[Collections] Не вдалося синхронізувати проекти:', e);
      return;
    }
    const before = get(collections).length;
    for (const p of projects) {
      const id = projectCollectionId(p.id);
      if (get(collections).some((c) => c.id === id)) continue;
      const name = projectCollectionName(String(p.name ?? ''));
      const itemCount = typeof p.assetCount === 'number' ? p.assetCount : 0;
      let record: CollectionRecord;
      try {
        record = { ...toRecord(await repo.createCollection(name, null, id)), itemCount, isActive: false };
        console.log(`[Collections] ✅ Створено проектну колекцію в БД: ${id} (${name})`);
      } catch (e) {
        if (!errorText(e).includes('UNIQUE constraint')) {
          console.warn(`[Collections] ⚠️ Не вдалося створити колекцію ${id}:`, e);
          continue;
        }
        console.info(`[Collections] ℹ️ Колекція ${id} вже існує в БД, додаємо до store`);
        const at = now();
        record = { id, name, order: before + 1, parentId: null, type: 'user', isSystem: false, itemCount, isActive: false, createdAt: at, updatedAt: at };
      }
      setCollections([...get(collections), record]);
    }
  }

  async function loadDbStats(): Promise<void> {
    try {
      totalAssetsCount.set((await repo.stats()).assets);
    } catch (e) {
      console.error('[Collections] ❌ Failed to load DB stats:', e);
    }
  }

  // The tree moved nodes locally: its parents and orders become the records'.
  function takeHierarchyFromTree(): void {
    try {
      const byId = new Map(get(nodes).map((n) => [n.id, n]));
      const records = get(collections).map((c) => {
        const n = byId.get(c.id);
        return n ? { ...c, parentId: n.parentId, order: n.orderIndex } : c;
      });
      collections.set(records);
      recentCollectionColors.set(collectionPalette(records));
    } catch (e) {
      console.error('[Collections] ❌ Failed to sync with collectionsTree:', e);
    }
  }

  // A small hierarchy to try the tree with (development builds only).
  async function createTestHierarchy(): Promise<void> {
    console.log('[Collections] 🧪 Creating test hierarchy...');
    try {
      const parent = await repo.createCollection('My Projects', null);
      if (!parent?.id) {
        console.error('[Collections] ❌ Failed to find parent collection');
        return;
      }
      console.log('[Collections] ✅ Parent collection created:', parent);
      for (const name of ['Unreal Assets', 'Unity Assets', 'Blender Models']) await repo.createCollection(name, parent.id);
      await loadCollections();
      console.log('[Collections] ✅ Test hierarchy created successfully!');
    } catch (e) {
      console.error('[Collections] ❌ Failed to create test hierarchy:', e);
    }
  }

  let started: Promise<void> | null = null;
  let stopListening: (() => void)[] = [];

  // The first load of the page; later calls share it. A "reloadCollections" lists again (free
  // when nothing changed), gives missing projects their collections and counts the library.
  function initializeCollections(): Promise<void> {
    if (started) return started;
    stopListening = [
      onWindow('reloadCollections', () => {
        void loadCollections()
          .then(syncProjectCollections)
          .then(loadDbStats);
      }),
      onWindow('collectionsHierarchyChanged', takeHierarchyFromTree),
    ];
    started = (async () => {
      await loadCollections({ resetActive: true });
      await syncProjectCollections();
      await loadDbStats();
    })();
    return started;
  }

  // The page goes: its listeners with it; a page mounted again starts afresh.
  function teardownCollections(): void {
    stopListening.forEach((stop) => stop());
    stopListening = [];
    started = null;
  }

  const systemCollections: Readable<SystemEntry[]> = derived([totalAssetsCount, collections, activeCollectionId], ([total, records, active]) =>
    systemEntries(total, records, active),
  );
  const userCollections: Readable<CollectionRecord[]> = derived(collections, (records) => records.filter((r) => !r.isSystem));
  const childCollections: Readable<CollectionRecord[]> = derived([userCollections, activeCollectionId], ([users, active]) =>
    !active || isSystemId(active) ? [] : users.filter((c) => c.parentId === active),
  );
  const flatVisible: Readable<TreeNode[]> = derived([nodes, expanded], ([list, open]) => visibleRows(list, open));
  // Creating, renaming, deleting and the user collections' sort order.
  const editOps = createEditOps({ repo, collections, userCollections, setCollections, isLoading, error, activeCollectionId,
    clearSelectedCollections, forgetStamp: () => stamp.forget(), storage, activeKey: ACTIVE_COLLECTION_KEY });

  return {
    collections,
    isLoading,
    error,
    totalAssetsCount,
    activeCollectionId,
    selectedCollectionIds,
    navigationHistoryStore,
    collectionChangeCounter,
    recentCollectionColors: { subscribe: recentCollectionColors.subscribe } as Readable<readonly string[]>,
    nodes,
    expanded,
    flatVisible,
    systemCollections,
    userCollections,
    childCollections,
    loadCollections,
    initializeCollections,
    teardownCollections,
    setActiveCollection,
    applyCollectionSelection,
    clearSelectedCollections,
    updateCollectionCover,
    syncProjectCollections,
    loadDbStats,
    toggleExpand: expansion.toggleExpand,
    expandNode: expansion.expandNode,
    expandAncestors: expansion.expandAncestors,
    expandAll: expansion.expandAll,
    collapseAll: expansion.collapseAll,
    createTestHierarchy,
    ...editOps,
    initializeFromCollections,
    ...createTreeOps({ nodes, expanded, setExpanded }),
    ...createColourOps({ collections, nodes, recentCollectionColors, error, repo, now }),
  };
}

const page = createCollectionsStore({ repo: pageRepo });

export const {
  collections,
  isLoading,
  error,
  totalAssetsCount,
  activeCollectionId,
  selectedCollectionIds,
  navigationHistoryStore,
  collectionChangeCounter,
  recentCollectionColors,
  nodes,
  expanded,
  flatVisible,
  systemCollections,
  userCollections,
  childCollections,
  loadCollections,
  initializeCollections,
  teardownCollections,
  setActiveCollection,
  applyCollectionSelection,
  clearSelectedCollections,
  updateCollectionCover,
  syncProjectCollections,
  loadDbStats,
  toggleExpand,
  expandNode,
  expandAncestors,
  expandAll,
  collapseAll,
  createTestHierarchy,
  // creating, renaming, deleting, sort order
  collectionSortState,
  sortedUserCollections,
  createCollection,
  renameCollection,
  deleteCollection,
  // the tree's drag state, moves and colours
  initializeFromCollections,
  dragging,
  dragOver,
  moveNode,
  updateNodeColor,
  expandBranch,
  collapseBranch,
  resetTree,
  // colours
  setCollectionsColor,
  refreshRecentCollectionColors,
} = page;
