// The library's asset collections as the interface holds them: the records with subtree
// counts, the active collection and the tree's multi-selection, the tree nodes, and the
// library's asset count for "All".
import { derived, get, readonly as readOnly, writable, type Readable, type Writable } from 'svelte/store';
import { pageClock, type Clock } from '../core/clock';
import { on as onWindowEvent } from '../core/window-events';
import { isSystemId } from '../repo/collection-ids';
import {
  repo as pageRepo,
  type CollectionChange,
  type CoreCollectionRecord,
  type IndexedProject,
} from '../repo/core-repo';
import { reloadWhenGone } from './collections/collection-gone';
import { ColourOps, type ColourOutcome, type ColourRepo } from './collections/colour-ops';
import {
  COLLECTIONS_SORT_KEY,
  sortCollections,
  storedCollectionSort,
  type CollectionSortState,
  type EditRepo,
} from './collections/edit-ops';
import { TreeExpansion } from './collections/expansion';
import { collectionPalette } from './collections/palette';
import {
  historyBeforeBranch,
  nextCollectionSelection,
  type NavigationHistory,
  type SelectionRequest,
} from './collections/selection';
import { CollectionsStamp, loadIfChanged } from './collections/stamp';
import { systemEntries, type SystemEntry } from './collections/system-entries';
import { TreeOps, type DragOver } from './collections/tree-ops';
import {
  flatVisible as visibleRows,
  getAllDescendants,
  treeNodesOf,
  withSubtreeCounts,
  type DropZone,
  type TreeNode,
} from './collections/tree';
import type { HierarchyRepo } from './collections/tree-ops';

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
  clock?: Pick<Clock, 'now'>;
  onWindow?: typeof onWindowEvent;
}

// The root collection of an indexed project and its name: "My_Game-X" → "My Game X".
export const projectCollectionId = (projectId: string): string => `project-${projectId}`;
export const projectCollectionName = (projectName: string): string => projectName.replace(/[_-]/g, ' ');

const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e ?? ''));
const message = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : fallback);

function toRecord(r: CoreCollectionRecord | CollectionRecord): CollectionRecord {
  return { ...r, itemCount: r.itemCount ?? 0, coverPath: r.coverPath ?? null };
}

// The page's collections. What views read is readable; only the store's methods change it.
// Public methods are arrow fields, so that one handed on as a callback or spread into a tree
// bundle keeps its store.
export class CollectionsStore {
  readonly #repo: CollectionsRepo;
  readonly #storage: () => Storage | undefined;
  readonly #now: () => number;
  readonly #onWindow: typeof onWindowEvent;
  readonly #expansion: TreeExpansion;
  readonly #tree: TreeOps;
  readonly #colour: ColourOps<CollectionRecord>;
  readonly #stamp = new CollectionsStamp();
  readonly #recentCollectionColors: Writable<readonly string[]> = writable(collectionPalette([]));
  #anchor: string | null = null;
  // Loads never overtake each other: an answer older than one already shown is dropped.
  #loadsStarted = 0;
  #loadShown = 0;
  #started: Promise<void> | null = null;
  // Raised by every choice of view (a collection made active, a selection, a clear), so that
  // a load started before one knows it was made.
  #choices = 0;
  #stopListening: (() => void)[] = [];

  readonly #collections = writable<readonly CollectionRecord[]>([]);
  readonly #isLoading = writable(false);
  readonly #error = writable<string | null>(null);
  readonly #totalAssetsCount = writable(0);
  // Whether the library has answered its first listing: until then the counts are unknown (the
  // window's calls wait while the library opens), never 0.
  readonly #libraryOpen = writable(false);
  readonly #activeCollectionId = writable<string | null>(null);
  readonly #selectedCollectionIds = writable<readonly string[]>([]);
  readonly #navigationHistory = writable<NavigationHistory | null>(null);
  readonly #collectionChangeCounter = writable(0);
  readonly #nodes = writable<readonly TreeNode[]>([]);
  readonly #collectionSortState: Writable<CollectionSortState>;

  readonly collections: Readable<readonly CollectionRecord[]> = readOnly(this.#collections);
  readonly isLoading: Readable<boolean> = readOnly(this.#isLoading);
  readonly error: Readable<string | null> = readOnly(this.#error);
  readonly totalAssetsCount: Readable<number> = readOnly(this.#totalAssetsCount);
  readonly libraryOpen: Readable<boolean> = readOnly(this.#libraryOpen);
  readonly activeCollectionId: Readable<string | null> = readOnly(this.#activeCollectionId);
  readonly selectedCollectionIds: Readable<readonly string[]> = readOnly(this.#selectedCollectionIds);
  // The view before a branch or a multi-selection was chosen, which Move Back goes back to.
  readonly navigationHistoryStore: Readable<NavigationHistory | null> = readOnly(this.#navigationHistory);
  readonly collectionChangeCounter: Readable<number> = readOnly(this.#collectionChangeCounter);
  readonly recentCollectionColors: Readable<readonly string[]> = readOnly(this.#recentCollectionColors);
  readonly nodes: Readable<readonly TreeNode[]> = readOnly(this.#nodes);
  // The sidebar's sort choice and the user collections in that order.
  readonly collectionSortState: Readable<CollectionSortState>;
  readonly sortedUserCollections: Readable<CollectionRecord[]>;
  // The row being dragged in the tree and where it would land.
  readonly dragging: Readable<{ id: string } | null>;
  readonly dragOver: Readable<DragOver>;
  readonly expanded: Readable<ReadonlySet<string>>;
  readonly flatVisible: Readable<TreeNode[]>;
  readonly systemCollections: Readable<SystemEntry[]> = derived(
    [this.totalAssetsCount, this.collections, this.activeCollectionId, this.libraryOpen],
    ([total, records, active, open]) => systemEntries(total, records, active, !open),
  );
  readonly userCollections: Readable<CollectionRecord[]> = derived(this.collections, (records) =>
    records.filter((r) => !r.isSystem),
  );
  readonly childCollections: Readable<CollectionRecord[]> = derived(
    [this.userCollections, this.activeCollectionId],
    ([users, active]) => (!active || isSystemId(active) ? [] : users.filter((c) => c.parentId === active)),
  );

  readonly toggleExpand: (id: string) => void;
  readonly expandNode: (id: string) => void;
  readonly expandAncestors: (id: string) => void;
  readonly expandAll: () => void;
  readonly collapseAll: () => void;

  constructor(sources: CollectionsSources) {
    const repo = (this.#repo = sources.repo);
    this.#storage = sources.storage ?? (() => globalThis.localStorage);
    const clock = sources.clock ?? pageClock;
    this.#now = () => clock.now();
    this.#onWindow = sources.onWindow ?? onWindowEvent;
    const expansion = (this.#expansion = new TreeExpansion({
      nodes: this.#nodes,
      storage: this.#storage,
      key: TREE_EXPANDED_KEY,
      tag: '[CollectionsTree]',
    }));
    this.expanded = expansion.expanded;
    this.flatVisible = derived([this.#nodes, expansion.expanded], ([list, open]) => visibleRows(list, open));
    this.toggleExpand = expansion.toggleExpand;
    this.expandNode = expansion.expandNode;
    this.expandAncestors = expansion.expandAncestors;
    this.expandAll = expansion.expandAll;
    this.collapseAll = expansion.collapseAll;

    // The page's own membership and hierarchy commands: the core keeps its stamp for the first
    // (and may for a failed second), so the next load must list.
    repo.onCollectionChange((change) => {
      this.#stamp.forget();
      if (change === 'membership') this.#collectionChangeCounter.update((n) => n + 1);
    });

    this.#collectionSortState = writable(storedCollectionSort(this.#readSort()));
    this.collectionSortState = readOnly(this.#collectionSortState);
    this.sortedUserCollections = derived([this.userCollections, this.#collectionSortState], ([users, sort]) =>
      sortCollections(users, sort.sortBy),
    );
    this.#tree = new TreeOps({ nodes: this.#nodes, expanded: expansion.expanded, setExpanded: expansion.setExpanded });
    this.dragging = this.#tree.dragging;
    this.dragOver = this.#tree.dragOver;
    this.#colour = new ColourOps({
      collections: this.#collections,
      nodes: this.#nodes,
      recentCollectionColors: this.#recentCollectionColors,
      error: this.#error,
      repo,
      clock,
    });
  }

  #readSort(): string | null {
    try {
      return this.#storage()?.getItem(COLLECTIONS_SORT_KEY) ?? null;
    } catch {
      return null;
    }
  }

  setCollectionSort = (sort: CollectionSortState): void => {
    this.#collectionSortState.set(sort);
  };

  #checkedName(name: string): string {
    const trimmed = String(name ?? '').trim();
    if (!trimmed) throw new Error('Collection name cannot be empty');
    return trimmed;
  }

  // A change of the records: the next load must list, since names and deletions are not sure
  // to move the core's stamp, and a collection the core no longer has lists the tree again.
  async #edit<T>(what: string, call: () => Promise<T>): Promise<T> {
    this.#isLoading.set(true);
    try {
      const answer = await call();
      this.#stamp.forget();
      return answer;
    } catch (e) {
      console.error(`Failed to ${what} collection:`, e);
      this.#error.set(message(e, `Failed to ${what} collection`));
      this.#stamp.forget();
      reloadWhenGone(e);
      throw e;
    } finally {
      this.#isLoading.set(false);
    }
  }

  createCollection = async (name: string, parentId: string | null = null): Promise<CollectionRecord> => {
    const trimmed = this.#checkedName(name);
    return this.#edit('create', async () => {
      const created = await this.#repo.createCollection(trimmed, parentId);
      const record: CollectionRecord = { ...created, itemCount: created.itemCount ?? 0, isActive: false };
      this.#setCollections([...get(this.#collections), record]);
      return record;
    });
  };

  renameCollection = async (id: string, newName: string): Promise<void> => {
    const trimmed = this.#checkedName(newName);
    await this.#edit('rename', async () => {
      await this.#repo.renameCollection(id, trimmed);
      this.#setCollections(get(this.#collections).map((c) => (c.id === id ? { ...c, name: trimmed } : c)));
    });
  };

  // The records stay until the next load; an active collection that goes takes the selection
  // with it.
  deleteCollection = async (id: string): Promise<void> => {
    await this.#edit('delete', async () => {
      await this.#repo.deleteCollection(id);
      if (get(this.#activeCollectionId) !== id) return;
      try {
        this.#storage()?.removeItem(ACTIVE_COLLECTION_KEY);
      } catch (e) {
        console.warn('[Collections] Failed to clear active collection from storage:', e);
      }
      this.clearSelectedCollections({ resetActive: true });
    });
  };

  // Saved one collection after the other; see `ColourOps`.
  setCollectionsColor = (ids: readonly string[], color: string | null): Promise<Map<string, ColourOutcome>> =>
    this.#colour.setCollectionsColor(ids, color);

  refreshRecentCollectionColors = (): void => this.#colour.refreshRecentCollectionColors();

  setDragging = (value: { id: string } | null): void => this.#tree.setDragging(value);
  setDragOver = (value: DragOver): void => this.#tree.setDragOver(value);

  moveNode = (draggedId: string, targetId: string | null, zone: DropZone, repo: HierarchyRepo): Promise<boolean> =>
    this.#tree.moveNode(draggedId, targetId, zone, repo);

  updateNodeColor = (id: string, color: string | null | undefined): void => this.#tree.updateNodeColor(id, color);
  expandBranch = (id: string): void => this.#tree.expandBranch(id);
  collapseBranch = (id: string): void => this.#tree.collapseBranch(id);
  resetTree = (): void => this.#tree.resetTree();

  // The tree's nodes follow the user collections; expanded ids of collections that are gone
  // are dropped.
  initializeFromCollections = (records: readonly CollectionRecord[]): void => {
    const users = records.filter((r) => !r.isSystem && !isSystemId(r.id));
    this.#nodes.set(treeNodesOf(users));
    this.#expansion.keepKnown(new Set(users.map((r) => r.id)));
  };

  #markActive(records: readonly CollectionRecord[], active: string | null): CollectionRecord[] {
    return records.map((r) => (r.isActive === (r.id === active) ? r : { ...r, isActive: r.id === active }));
  }

  #setCollections(records: readonly CollectionRecord[]): void {
    const marked = this.#markActive(records, get(this.#activeCollectionId));
    this.#collections.set(marked);
    this.#recentCollectionColors.set(collectionPalette(marked));
    this.initializeFromCollections(marked);
  }

  #refreshActiveFlags(): void {
    this.#collections.set(this.#markActive(get(this.#collections), get(this.#activeCollectionId)));
  }

  async #readStats(): Promise<unknown> {
    try {
      return await this.#repo.getDatabaseStats();
    } catch (e) {
      console.error('[Collections] Failed to load DB stats:', e);
      return { totalAssets: 0 };
    }
  }

  // With `resetActive` the view goes back to none, unless the user chose one while the list
  // was on its way: a click on "All" during the page's first load stands.
  loadCollections = async (options: LoadOptions = {}): Promise<void> => {
    await this.#load(options);
  };

  // Answers whether it listed: an unchanged stamp lists nothing.
  #load = async (options: LoadOptions = {}): Promise<boolean> => {
    const seq = ++this.#loadsStarted;
    const choicesBefore = this.#choices;
    this.#isLoading.set(true);
    this.#error.set(null);
    try {
      const listed = await loadIfChanged(this.#stamp, {
        readVersion: () => this.#repo.collectionsDataVersion(),
        list: () => Promise.all([this.#repo.listCollections(), this.#readStats()]),
      });
      if (!listed || seq < this.#loadShown) return false;
      this.#loadShown = seq;
      this.#libraryOpen.set(true);
      const [records, stats] = listed;
      console.log('[Collections] 🔍 Received DB Stats:', JSON.stringify(stats));
      const total = (stats as { totalAssets?: unknown } | null)?.totalAssets;
      if (typeof total === 'number') this.#totalAssetsCount.set(total);
      else console.warn('[Collections] ⚠️ DB stats invalid or missing totalAssets');
      this.#setCollections(withSubtreeCounts(records.map(toRecord)));
      if (options.resetActive && this.#choices === choicesBefore) {
        this.#activeCollectionId.set(null);
        this.clearSelectedCollections({ resetActive: true });
      }
      return true;
    } catch (e) {
      console.error('Failed to load collections:', e);
      this.#error.set(errorText(e) || 'Failed to load collections');
      this.#libraryOpen.set(true);
      return false;
    } finally {
      this.#isLoading.set(false);
    }
  };

  clearSelectedCollections = (options: LoadOptions = {}): void => {
    this.#choices++;
    this.#navigationHistory.set(null);
    this.#selectedCollectionIds.set([]);
    this.#anchor = null;
    if (options.resetActive) {
      this.#activeCollectionId.set(null);
      this.#refreshActiveFlags();
    }
    try {
      this.#storage()?.removeItem(ACTIVE_COLLECTION_KEY);
    } catch (e) {
      console.warn('[Collections] Failed to clear active collection from storage:', e);
    }
  };

  setActiveCollection = (id: string): void => {
    if (typeof id !== 'string' || id === '') {
      console.warn('[Collections] ⚠️ setActiveCollection: invalid id', id);
      return;
    }
    if (!isSystemId(id) && !get(this.#collections).some((c) => c.id === id)) {
      console.warn('[Collections] ⚠️ setActiveCollection: unknown id', id);
      return;
    }
    this.#choices++;
    if (get(this.#activeCollectionId) !== id) {
      this.#activeCollectionId.set(id);
      if (isSystemId(id)) this.clearSelectedCollections();
      else {
        try {
          this.#storage()?.setItem(ACTIVE_COLLECTION_KEY, id);
        } catch (e) {
          console.warn('[Collections] Failed to save active collection:', e);
        }
      }
    }
    this.#refreshActiveFlags();
  };

  applyCollectionSelection = (request: SelectionRequest): void => {
    this.#choices++;
    const step = nextCollectionSelection(
      {
        selected: [...get(this.#selectedCollectionIds)],
        anchor: this.#anchor,
        activeId: get(this.#activeCollectionId),
        history: get(this.#navigationHistory),
      },
      request,
    );
    if (step.cleared && step.activate === null) {
      this.clearSelectedCollections();
      return;
    }
    this.#anchor = step.anchor;
    this.#navigationHistory.set(step.history);
    if (step.cleared) this.clearSelectedCollections();
    else this.#selectedCollectionIds.set(step.selected);
    if (step.activate !== null) this.setActiveCollection(step.activate);
  };

  // Move Back: the selection and the active collection the history kept are shown again, and
  // the history is spent.
  restoreNavigation = (history: NavigationHistory): void => {
    this.#selectedCollectionIds.set([...history.previousSelectedIds]);
    this.#activeCollectionId.set(history.previousActiveId);
    this.#navigationHistory.set(null);
  };

  // A branch is about to be chosen as a whole: the view before it is remembered for going back.
  rememberNavigation = (): void => {
    const history = historyBeforeBranch(
      get(this.#navigationHistory),
      get(this.#activeCollectionId),
      get(this.#selectedCollectionIds),
    );
    if (history) this.#navigationHistory.set(history);
  };

  // The node and all its descendants selected, the node active.
  selectBranch = (id: string): void => {
    this.#selectedCollectionIds.set([id, ...getAllDescendants(id, get(this.#nodes))]);
    this.setActiveCollection(id);
  };

  // A cover the page set: shown at once; the core keeps its stamp for covers, so the next load
  // must list.
  updateCollectionCover = (id: string, coverPath: string | null): void => {
    this.#stamp.forget();
    this.#collections.update((list) =>
      list.map((c) => (c.id === id ? { ...c, coverPath, updatedAt: this.#now() } : c)),
    );
  };

  syncProjectCollections = async (): Promise<void> => {
    let projects: IndexedProject[];
    try {
      projects = await this.#repo.listIndexedProjects();
    } catch (e) {
      console.error('[Collections] Не вдалося синхронізувати проекти:', e);
      return;
    }
    const before = get(this.#collections).length;
    for (const p of projects) {
      const id = projectCollectionId(p.id);
      if (get(this.#collections).some((c) => c.id === id)) continue;
      const name = projectCollectionName(String(p.name ?? ''));
      const itemCount = typeof p.assetCount === 'number' ? p.assetCount : 0;
      let record: CollectionRecord;
      try {
        record = { ...toRecord(await this.#repo.createCollection(name, null, id)), itemCount, isActive: false };
        console.log(`[Collections] ✅ Створено проектну колекцію в БД: ${id} (${name})`);
      } catch (e) {
        if (!errorText(e).includes('UNIQUE constraint')) {
          console.warn(`[Collections] ⚠️ Не вдалося створити колекцію ${id}:`, e);
          continue;
        }
        console.info(`[Collections] ℹ️ Колекція ${id} вже існує в БД, додаємо до store`);
        const at = this.#now();
        record = {
          id,
          name,
          order: before + 1,
          parentId: null,
          type: 'user',
          isSystem: false,
          itemCount,
          isActive: false,
          createdAt: at,
          updatedAt: at,
        };
      }
      this.#setCollections([...get(this.#collections), record]);
    }
  };

  loadDbStats = async (): Promise<void> => {
    try {
      this.#totalAssetsCount.set((await this.#repo.stats()).assets);
    } catch (e) {
      console.error('[Collections] ❌ Failed to load DB stats:', e);
    }
  };

  // The tree moved nodes locally: its parents, orders and subtree counts become the records'.
  #takeHierarchyFromTree(): void {
    try {
      const byId = new Map(get(this.#nodes).map((n) => [n.id, n]));
      const records = get(this.#collections).map((c) => {
        const n = byId.get(c.id);
        return n ? { ...c, parentId: n.parentId, order: n.orderIndex, itemCount: n.itemCount ?? c.itemCount } : c;
      });
      this.#collections.set(records);
      this.#recentCollectionColors.set(collectionPalette(records));
    } catch (e) {
      console.error('[Collections] ❌ Failed to sync with collectionsTree:', e);
    }
  }

  // A small hierarchy to try the tree with (development builds only).
  createTestHierarchy = async (): Promise<void> => {
    console.log('[Collections] 🧪 Creating test hierarchy...');
    try {
      const parent = await this.#repo.createCollection('My Projects', null);
      if (!parent?.id) {
        console.error('[Collections] ❌ Failed to find parent collection');
        return;
      }
      console.log('[Collections] ✅ Parent collection created:', parent);
      for (const name of ['Unreal Assets', 'Unity Assets', 'Blender Models'])
        await this.#repo.createCollection(name, parent.id);
      await this.loadCollections();
      console.log('[Collections] ✅ Test hierarchy created successfully!');
    } catch (e) {
      console.error('[Collections] ❌ Failed to create test hierarchy:', e);
    }
  };

  // The first load of the page; later calls share it. A "reloadCollections" lists again (free
  // when nothing changed) and, when the list changed, gives missing projects their collections;
  // the library's count comes with the list.
  initializeCollections = (): Promise<void> => {
    if (this.#started) return this.#started;
    this.#stopListening = [
      this.#onWindow('reloadCollections', () => {
        void this.#load().then((listed) => (listed ? this.syncProjectCollections() : undefined));
      }),
      this.#onWindow('collectionsHierarchyChanged', () => this.#takeHierarchyFromTree()),
    ];
    this.#started = (async () => {
      await this.loadCollections({ resetActive: true });
      await this.syncProjectCollections();
      await this.loadDbStats();
    })();
    return this.#started;
  };

  // The page goes: its listeners with it; a page mounted again starts afresh.
  teardownCollections = (): void => {
    this.#stopListening.forEach((stop) => stop());
    this.#stopListening = [];
    this.#started = null;
  };
}

// The page's one collections store.
export const collectionsStore = new CollectionsStore({ repo: pageRepo });
