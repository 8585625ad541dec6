// The project collections of the Projects workspace: the user collections with their members,
// the four system entries with live counts, the active and selected collection, the project
// list's sort, and the tree the sidebar draws them in. Every change goes to the core first; a
// refused command is logged, answered as null, false or 0, and changes nothing here.
import { derived, get, writable, type Readable } from 'svelte/store';
import { invoke } from '../core/ipc';
import { createExpansion, type ExpansionStorage } from './collections/expansion';
import type { NavigationHistory, SelectionRequest } from './collections/selection';
import { flatVisible as visibleRows, treeNodesOf, type TreeNode } from './collections/tree';
import { createTreeOps } from './collections/tree-ops';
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
  now?: () => number;
  random?: () => number;
}

export function createProjectCollectionsStore(sources: ProjectCollectionsSources) {
  const call = sources.call ?? invoke;
  const now = sources.now ?? Date.now;
  const random = sources.random ?? Math.random;
  const storage = sources.storage ?? (() => globalThis.localStorage);

  const userProjectCollections = writable<readonly ProjectCollection[]>([]);
  const projectCollectionMembership = writable<Membership>(new Map());
  const activeProjectCollectionId = writable<string | null>(null);
  const selectedProjectCollectionIds = writable<readonly string[]>([]);
  const projectSortFieldStore = writable<ProjectSortField>('name');
  const projectSortDirectionStore = writable<ProjectSortDirection>('asc');
  const loading = writable(false);

  const sortedUserProjectCollections = derived(userProjectCollections, sortedByOrder);
  // The counts follow the project list and the memberships as they change.
  const projectSystemCounts = derived([sources.projects, projectCollectionMembership], ([projects, membership]) =>
    systemCounts(projects, membership),
  );
  const projectSystemCollections: Readable<ProjectSystemEntry[]> = derived(projectSystemCounts, projectSystemEntries);

  // A load answered after a newer one began is dropped.
  let loadsStarted = 0;

  async function loadProjectCollections(): Promise<void> {
    const seq = ++loadsStarted;
    loading.set(true);
    try {
      const list = (await call('list_project_collections')).map(toProjectCollection);
      const membership = new Map<string, ReadonlySet<number>>();
      for (const c of list) {
        try {
          membership.set(c.id, new Set(await call('get_project_collection_members', { collectionId: c.id })));
        } catch (e) {
          console.error(`${TAG} Failed to load members for ${c.id}:`, e);
          membership.set(c.id, new Set());
        }
      }
      if (seq !== loadsStarted) return;
      userProjectCollections.set(list);
      projectCollectionMembership.set(membership);
      console.log(`${TAG} Loaded`, list.length, 'user collections from backend');
    } catch (e) {
      console.error(`${TAG} Failed to load:`, e);
    } finally {
      if (seq === loadsStarted) loading.set(false);
    }
  }

  async function initializeProjectCollections(): Promise<void> {
    try {
      await loadProjectCollections();
      const c = get(projectSystemCounts);
      console.log(`${TAG} Initialized with`, c.all, 'projects,', c.favorites, 'favorites,', c.unsorted, 'unsorted');
    } catch (e) {
      console.error(`${TAG} Failed to initialize:`, e);
    }
  }

  async function createProjectCollection(name: string, parentId: string | null = null, color: string | null = null): Promise<ProjectCollection | null> {
    try {
      if (!name.trim()) throw new Error('Collection name cannot be empty');
      const made = toProjectCollection(
        await call('create_project_collection', { id: newProjectCollectionId(now(), random()), name, parentId, color }),
      );
      userProjectCollections.update((list) => [...list.filter((c) => c.id !== made.id), made]);
      projectCollectionMembership.update((m) => new Map(m).set(made.id, new Set()));
      console.log(`${TAG} Created:`, made.name);
      return made;
    } catch (e) {
      console.error(`${TAG} Failed to create:`, e);
      return null;
    }
  }

  // The core moves the children of a deleted collection to the top level; so does the page.
  async function deleteProjectCollection(id: string): Promise<boolean> {
    if (isSystemProjectCollection(id)) return false;
    try {
      await call('delete_project_collection', { id });
    } catch (e) {
      console.error(`${TAG} Failed to delete:`, e);
      return false;
    }
    userProjectCollections.update((list) => list.filter((c) => c.id !== id).map((c) => (c.parentId === id ? { ...c, parentId: null } : c)));
    projectCollectionMembership.update((m) => {
      const next = new Map(m);
      next.delete(id);
      return next;
    });
    selectedProjectCollectionIds.update((ids) => ids.filter((s) => s !== id));
    if (get(activeProjectCollectionId) === id) activeProjectCollectionId.set(null);
    console.log(`${TAG} Deleted:`, id);
    return true;
  }

  async function renameProjectCollection(id: string, newName: string): Promise<boolean> {
    if (isSystemProjectCollection(id)) return false;
    try {
      await call('rename_project_collection', { id, newName });
    } catch (e) {
      console.error(`${TAG} Failed to rename:`, e);
      return false;
    }
    const at = now();
    userProjectCollections.update((list) => list.map((c) => (c.id === id ? { ...c, name: newName, updatedAt: at } : c)));
    console.log(`${TAG} Renamed:`, id, '→', newName);
    return true;
  }

  // Adds or removes projects; answers how many the core changed.
  async function relink(adding: boolean, projectIds: readonly number[], collectionId: string): Promise<number> {
    if (isSystemProjectCollection(collectionId)) return 0;
    let changed: number;
    try {
      const args = { projectIds: [...projectIds], collectionId };
      changed = await (adding ? call('add_projects_to_collection', args) : call('remove_projects_from_collection', args));
    } catch (e) {
      console.error(`${TAG} ${adding ? 'Failed to add projects:' : 'Failed to remove projects:'}`, e);
      return 0;
    }
    const known = get(projectCollectionMembership).get(collectionId);
    let size: number | null = null;
    if (known) {
      const next = new Set(known);
      for (const p of projectIds) {
        if (adding) next.add(p);
        else next.delete(p);
      }
      size = next.size;
      projectCollectionMembership.update((m) => new Map(m).set(collectionId, next));
    }
    userProjectCollections.update((list) =>
      list.map((c) => {
        if (c.id !== collectionId) return c;
        const count = size ?? Math.max(0, c.projectCount + (adding ? changed : -changed));
        return { ...c, projectCount: count, itemCount: count };
      }),
    );
    console.log(`${TAG} ${adding ? 'Added' : 'Removed'}`, changed, adding ? 'projects to' : 'projects from', collectionId);
    return changed;
  }

  const addProjectsToCollection = (projectIds: readonly number[], collectionId: string) => relink(true, projectIds, collectionId);
  const removeProjectsFromCollection = (projectIds: readonly number[], collectionId: string) => relink(false, projectIds, collectionId);

  // Saves parents and positions at once (the core takes all or none), then shows them.
  async function saveHierarchy(updates: readonly HierarchyUpdate[]): Promise<void> {
    await call('update_project_collection_hierarchy', { updates: updates.map((u) => [u.id, u.parentId, u.orderIndex] as [string, string | null, number]) });
    const byId = new Map(updates.map((u) => [u.id, u]));
    const at = now();
    userProjectCollections.update((list) =>
      list.map((c) => {
        const u = byId.get(c.id);
        return u ? { ...c, parentId: u.parentId, order: u.orderIndex, updatedAt: at } : c;
      }),
    );
    console.log(`${TAG} Hierarchy updated`);
  }

  async function updateProjectCollectionHierarchy(updates: readonly HierarchyUpdate[]): Promise<boolean> {
    try {
      await saveHierarchy(updates);
      return true;
    } catch (e) {
      console.error(`${TAG} Failed to update hierarchy:`, e);
      return false;
    }
  }

  function selectProjectCollection(id: string): void {
    selectedProjectCollectionIds.set([]);
    activeProjectCollectionId.set(id);
    console.log(`${TAG} Selected:`, id);
  }

  function clearProjectCollectionSelection(): void {
    selectedProjectCollectionIds.set([]);
    activeProjectCollectionId.set(null);
  }

  function toggleProjectSort(field: ProjectSortField): void {
    const next = toggledSort({ field: get(projectSortFieldStore), direction: get(projectSortDirectionStore) }, field);
    projectSortFieldStore.set(next.field);
    projectSortDirectionStore.set(next.direction);
  }

  // The tree of the sidebar over these collections; its expanded rows are kept apart from the
  // asset tree's, and a move is saved in one call.
  const nodes = writable<readonly TreeNode[]>([]);
  const expansion = createExpansion({ nodes, storage, key: PROJECT_TREE_EXPANDED_KEY, tag: '[CollectionsTree:projects]' });
  const treeOps = createTreeOps({
    nodes,
    expanded: expansion.expanded,
    setExpanded: expansion.setExpanded,
    persist: (touched) => saveHierarchy(touched.map((n) => ({ id: n.id, parentId: n.parentId, orderIndex: n.orderIndex }))),
    failureLine: '❌ [ProjectsTree] Failed to persist move, rolling back:',
  });

  function initializeFromCollections(records: readonly { id: string; name: string; parentId?: string | null; order?: number; itemCount?: number; color?: string | null }[]): void {
    nodes.set(treeNodesOf(records));
    expansion.keepKnown(new Set(records.map((r) => r.id)));
  }

  const projectTree = {
    nodes: { subscribe: nodes.subscribe } as Readable<readonly TreeNode[]>,
    expanded: expansion.expanded,
    flatVisible: derived([nodes, expansion.expanded], ([list, open]) => visibleRows(list, open)),
    toggleExpand: expansion.toggleExpand,
    expandNode: expansion.expandNode,
    expandAncestors: expansion.expandAncestors,
    expandAll: expansion.expandAll,
    collapseAll: expansion.collapseAll,
    initializeFromCollections,
    ...treeOps,
  };

  // What the shared collections tree selects through: a row is chosen alone, whatever keys
  // are held.
  const projectTreeCollections = {
    activeCollectionId: { subscribe: activeProjectCollectionId.subscribe } as Readable<string | null>,
    selectedCollectionIds: selectedProjectCollectionIds,
    navigationHistoryStore: writable<NavigationHistory | null>(null),
    sortedUserCollections: sortedUserProjectCollections,
    clearSelectedCollections: clearProjectCollectionSelection,
    applyCollectionSelection: (request: SelectionRequest) => selectProjectCollection(request.nodeId),
    setActiveCollection: (id: string) => activeProjectCollectionId.set(id),
  };

  return {
    userProjectCollections: { subscribe: userProjectCollections.subscribe } as Readable<readonly ProjectCollection[]>,
    sortedUserProjectCollections,
    projectCollectionMembership: { subscribe: projectCollectionMembership.subscribe } as Readable<Membership>,
    projectSystemCollections,
    activeProjectCollectionId: { subscribe: activeProjectCollectionId.subscribe } as Readable<string | null>,
    selectedProjectCollectionIds,
    projectSortFieldStore: { subscribe: projectSortFieldStore.subscribe } as Readable<ProjectSortField>,
    projectSortDirectionStore: { subscribe: projectSortDirectionStore.subscribe } as Readable<ProjectSortDirection>,
    projectCollectionsLoading: { subscribe: loading.subscribe } as Readable<boolean>,
    loadProjectCollections,
    initializeProjectCollections,
    createProjectCollection,
    deleteProjectCollection,
    renameProjectCollection,
    addProjectsToCollection,
    removeProjectsFromCollection,
    updateProjectCollectionHierarchy,
    selectProjectCollection,
    clearProjectCollectionSelection,
    toggleProjectSort,
    projectTree,
    projectTreeCollections,
  };
}

export type ProjectCollectionsStore = ReturnType<typeof createProjectCollectionsStore>;

const page = createProjectCollectionsStore({ projects: projectsStore });

export const {
  userProjectCollections,
  sortedUserProjectCollections,
  projectCollectionMembership,
  projectSystemCollections,
  activeProjectCollectionId,
  selectedProjectCollectionIds,
  projectSortFieldStore,
  projectSortDirectionStore,
  projectCollectionsLoading,
  loadProjectCollections,
  initializeProjectCollections,
  createProjectCollection,
  deleteProjectCollection,
  renameProjectCollection,
  addProjectsToCollection,
  removeProjectsFromCollection,
  updateProjectCollectionHierarchy,
  selectProjectCollection,
  clearProjectCollectionSelection,
  toggleProjectSort,
  projectTree,
  projectTreeCollections,
} = page;
