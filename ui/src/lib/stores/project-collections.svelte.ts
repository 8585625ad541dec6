// The project collections of the Projects workspace: the user collections with their members,
// the four system entries with live counts, the active and selected collection, the project
// list's sort, and the tree the sidebar draws them in. Every change goes to the core first; a
// refused command is logged, answered as null, false or 0, and changes nothing here.
import { derived, get, readonly as readOnly, writable, type Readable } from 'svelte/store';
import { pageClock, type Clock } from '../core/clock';
import { invoke } from '../core/ipc';
import { TreeExpansion, type ExpansionStorage } from './collections/expansion';
import { historyBeforeBranch, type NavigationHistory, type SelectionRequest } from './collections/selection';
import { flatVisible as visibleRows, getAllDescendants, treeNodesOf, type TreeNode } from './collections/tree';
import { TreeOps } from './collections/tree-ops';
import { projectsStore } from './projects';
import {
  isSystemProjectCollection,
  newProjectCollectionId,
  projectSystemEntries,
  sortedByOrder,
  systemCounts,
  toggledSort,
  toProjectCollection,
  type CountedProject,
  type Membership,
  type ProjectCollection,
  type ProjectSortDirection,
  type ProjectSortField,
  type ProjectSystemEntry,
} from './project-collections/rules';

export * from './project-collections/rules';

const TAG = '[ProjectCollections]';
export const PROJECT_TREE_EXPANDED_KEY = 'ov_tree_expanded_projects';

export interface HierarchyUpdate {
  id: string;
  parentId: string | null;
  orderIndex: number;
}

export interface ProjectCollectionsSources {
  projects: Readable<readonly CountedProject[]>;
  call?: typeof invoke;
  storage?: () => ExpansionStorage | undefined;
  clock?: Pick<Clock, 'now'>;
  random?: () => number;
}

// The page's project collections. Public methods are arrow fields, so that one handed on as a
// callback keeps its store.
export class ProjectCollectionsStore {
  readonly #call: typeof invoke;
  readonly #now: () => number;
  readonly #random: () => number;
  readonly #collections = writable<readonly ProjectCollection[]>([]);
  readonly #membership = writable<Membership>(new Map());
  readonly #activeId = writable<string | null>(null);
  readonly #sortField = writable<ProjectSortField>('name');
  readonly #sortDirection = writable<ProjectSortDirection>('asc');
  readonly #loading = writable(false);
  readonly #nodes = writable<readonly TreeNode[]>([]);
  readonly #systemCounts: Readable<ReturnType<typeof systemCounts>>;
  // A load answered after a newer one began is dropped.
  #loadsStarted = 0;

  readonly userProjectCollections: Readable<readonly ProjectCollection[]> = readOnly(this.#collections);
  readonly sortedUserProjectCollections = derived(this.#collections, sortedByOrder);
  readonly projectCollectionMembership: Readable<Membership> = readOnly(this.#membership);
  readonly projectSystemCollections: Readable<ProjectSystemEntry[]>;
  readonly activeProjectCollectionId: Readable<string | null> = readOnly(this.#activeId);
  readonly selectedProjectCollectionIds = writable<readonly string[]>([]);
  readonly projectSortFieldStore: Readable<ProjectSortField> = readOnly(this.#sortField);
  readonly projectSortDirectionStore: Readable<ProjectSortDirection> = readOnly(this.#sortDirection);
  readonly projectCollectionsLoading: Readable<boolean> = readOnly(this.#loading);
  // The tree of the sidebar over these collections; its expanded rows are kept apart from the
  // asset tree's, and a move is saved in one call.
  readonly projectTree;
  // What the shared collections tree selects through: a row is chosen alone, whatever keys
  // are held.
  readonly projectTreeCollections;

  constructor(sources: ProjectCollectionsSources) {
    this.#call = sources.call ?? invoke;
    const clock = sources.clock ?? pageClock;
    this.#now = () => clock.now();
    this.#random = sources.random ?? Math.random;
    const storage = sources.storage ?? (() => globalThis.localStorage);
    // The counts follow the project list and the memberships as they change.
    this.#systemCounts = derived([sources.projects, this.#membership], ([projects, membership]) =>
      systemCounts(projects, membership),
    );
    this.projectSystemCollections = derived(this.#systemCounts, projectSystemEntries);

    const nodes = this.#nodes;
    const expansion = new TreeExpansion({
      nodes,
      storage,
      key: PROJECT_TREE_EXPANDED_KEY,
      tag: '[CollectionsTree:projects]',
    });
    const treeOps = new TreeOps({
      nodes,
      expanded: expansion.expanded,
      setExpanded: expansion.setExpanded,
      persist: (touched) =>
        this.#saveHierarchy(touched.map((n) => ({ id: n.id, parentId: n.parentId, orderIndex: n.orderIndex }))),
      failureLine: '❌ [ProjectsTree] Failed to persist move, rolling back:',
    });
    this.projectTree = {
      nodes: readOnly(nodes),
      expanded: expansion.expanded,
      flatVisible: derived([nodes, expansion.expanded], ([list, open]) => visibleRows(list, open)),
      toggleExpand: expansion.toggleExpand,
      expandNode: expansion.expandNode,
      expandAncestors: expansion.expandAncestors,
      expandAll: expansion.expandAll,
      collapseAll: expansion.collapseAll,
      initializeFromCollections: (
        records: readonly {
          id: string;
          name: string;
          parentId?: string | null;
          order?: number;
          itemCount?: number;
          color?: string | null;
        }[],
      ) => {
        nodes.set(treeNodesOf(records));
        expansion.keepKnown(new Set(records.map((r) => r.id)));
      },
      ...treeOps,
    };
    const history = writable<NavigationHistory | null>(null);
    this.projectTreeCollections = {
      activeCollectionId: this.activeProjectCollectionId,
      selectedCollectionIds: readOnly(this.selectedProjectCollectionIds),
      navigationHistoryStore: readOnly(history),
      sortedUserCollections: this.sortedUserProjectCollections,
      clearSelectedCollections: this.clearProjectCollectionSelection,
      applyCollectionSelection: (request: SelectionRequest) => this.selectProjectCollection(request.nodeId),
      setActiveCollection: (id: string) => this.#activeId.set(id),
      rememberNavigation: () => {
        const before = historyBeforeBranch(get(history), get(this.#activeId), get(this.selectedProjectCollectionIds));
        if (before) history.set(before);
      },
      selectBranch: (id: string) => {
        this.selectedProjectCollectionIds.set([id, ...getAllDescendants(id, get(nodes))]);
        this.#activeId.set(id);
      },
    };
  }

  loadProjectCollections = async (): Promise<void> => {
    const seq = ++this.#loadsStarted;
    this.#loading.set(true);
    try {
      const list = (await this.#call('list_project_collections')).map(toProjectCollection);
      const membership = new Map<string, ReadonlySet<number>>();
      for (const c of list) {
        try {
          membership.set(c.id, new Set(await this.#call('get_project_collection_members', { collectionId: c.id })));
        } catch (e) {
          console.error(`${TAG} Failed to load members for ${c.id}:`, e);
          membership.set(c.id, new Set());
        }
      }
      if (seq !== this.#loadsStarted) return;
      this.#collections.set(list);
      this.#membership.set(membership);
      console.log(`${TAG} Loaded`, list.length, 'user collections from backend');
    } catch (e) {
      console.error(`${TAG} Failed to load:`, e);
    } finally {
      if (seq === this.#loadsStarted) this.#loading.set(false);
    }
  };

  initializeProjectCollections = async (): Promise<void> => {
    try {
      await this.loadProjectCollections();
      const c = get(this.#systemCounts);
      console.log(`${TAG} Initialized with`, c.all, 'projects,', c.favorites, 'favorites,', c.unsorted, 'unsorted');
    } catch (e) {
      console.error(`${TAG} Failed to initialize:`, e);
    }
  };

  createProjectCollection = async (
    name: string,
    parentId: string | null = null,
    color: string | null = null,
  ): Promise<ProjectCollection | null> => {
    try {
      if (!name.trim()) throw new Error('Collection name cannot be empty');
      const made = toProjectCollection(
        await this.#call('create_project_collection', {
          id: newProjectCollectionId(this.#now(), this.#random()),
          name,
          parentId,
          color,
        }),
      );
      this.#collections.update((list) => [...list.filter((c) => c.id !== made.id), made]);
      this.#membership.update((m) => new Map(m).set(made.id, new Set()));
      console.log(`${TAG} Created:`, made.name);
      return made;
    } catch (e) {
      console.error(`${TAG} Failed to create:`, e);
      return null;
    }
  };

  // The core moves the children of a deleted collection to the top level; so does the page.
  deleteProjectCollection = async (id: string): Promise<boolean> => {
    if (isSystemProjectCollection(id)) return false;
    try {
      await this.#call('delete_project_collection', { id });
    } catch (e) {
      console.error(`${TAG} Failed to delete:`, e);
      return false;
    }
    this.#collections.update((list) =>
      list.filter((c) => c.id !== id).map((c) => (c.parentId === id ? { ...c, parentId: null } : c)),
    );
    this.#membership.update((m) => {
      const next = new Map(m);
      next.delete(id);
      return next;
    });
    this.selectedProjectCollectionIds.update((ids) => ids.filter((s) => s !== id));
    if (get(this.#activeId) === id) this.#activeId.set(null);
    console.log(`${TAG} Deleted:`, id);
    return true;
  };

  renameProjectCollection = async (id: string, newName: string): Promise<boolean> => {
    if (isSystemProjectCollection(id)) return false;
    try {
      await this.#call('rename_project_collection', { id, newName });
    } catch (e) {
      console.error(`${TAG} Failed to rename:`, e);
      return false;
    }
    const at = this.#now();
    this.#collections.update((list) => list.map((c) => (c.id === id ? { ...c, name: newName, updatedAt: at } : c)));
    console.log(`${TAG} Renamed:`, id, '→', newName);
    return true;
  };

  // Adds or removes projects; answers how many the core changed.
  async #relink(adding: boolean, projectIds: readonly number[], collectionId: string): Promise<number> {
    if (isSystemProjectCollection(collectionId)) return 0;
    let changed: number;
    try {
      const args = { projectIds: [...projectIds], collectionId };
      changed = await (adding
        ? this.#call('add_projects_to_collection', args)
        : this.#call('remove_projects_from_collection', args));
    } catch (e) {
      console.error(`${TAG} ${adding ? 'Failed to add projects:' : 'Failed to remove projects:'}`, e);
      return 0;
    }
    const known = get(this.#membership).get(collectionId);
    let size: number | null = null;
    if (known) {
      const next = new Set(known);
      for (const p of projectIds) {
        if (adding) next.add(p);
        else next.delete(p);
      }
      size = next.size;
      this.#membership.update((m) => new Map(m).set(collectionId, next));
    }
    this.#collections.update((list) =>
      list.map((c) => {
        if (c.id !== collectionId) return c;
        const count = size ?? Math.max(0, c.projectCount + (adding ? changed : -changed));
        return { ...c, projectCount: count, itemCount: count };
      }),
    );
    console.log(
      `${TAG} ${adding ? 'Added' : 'Removed'}`,
      changed,
      adding ? 'projects to' : 'projects from',
      collectionId,
    );
    return changed;
  }

  addProjectsToCollection = (projectIds: readonly number[], collectionId: string): Promise<number> =>
    this.#relink(true, projectIds, collectionId);
  removeProjectsFromCollection = (projectIds: readonly number[], collectionId: string): Promise<number> =>
    this.#relink(false, projectIds, collectionId);

  // Saves parents and positions at once (the core takes all or none), then shows them.
  async #saveHierarchy(updates: readonly HierarchyUpdate[]): Promise<void> {
    await this.#call('update_project_collection_hierarchy', {
      updates: updates.map((u) => [u.id, u.parentId, u.orderIndex] as [string, string | null, number]),
    });
    const byId = new Map(updates.map((u) => [u.id, u]));
    const at = this.#now();
    this.#collections.update((list) =>
      list.map((c) => {
        const u = byId.get(c.id);
        return u ? { ...c, parentId: u.parentId, order: u.orderIndex, updatedAt: at } : c;
      }),
    );
    console.log(`${TAG} Hierarchy updated`);
  }

  updateProjectCollectionHierarchy = async (updates: readonly HierarchyUpdate[]): Promise<boolean> => {
    try {
      await this.#saveHierarchy(updates);
      return true;
    } catch (e) {
      console.error(`${TAG} Failed to update hierarchy:`, e);
      return false;
    }
  };

  selectProjectCollection = (id: string): void => {
    this.selectedProjectCollectionIds.set([]);
    this.#activeId.set(id);
    console.log(`${TAG} Selected:`, id);
  };

  clearProjectCollectionSelection = (): void => {
    this.selectedProjectCollectionIds.set([]);
    this.#activeId.set(null);
  };

  toggleProjectSort = (field: ProjectSortField): void => {
    const next = toggledSort({ field: get(this.#sortField), direction: get(this.#sortDirection) }, field);
    this.#sortField.set(next.field);
    this.#sortDirection.set(next.direction);
  };
}

// The page's one project collections store.
export const projectCollectionsStore = new ProjectCollectionsStore({ projects: projectsStore });
