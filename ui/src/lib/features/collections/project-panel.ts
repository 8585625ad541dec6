// The collections panel in the Projects workspace: the project system entries with their
// counts, a row choice as the one active project collection, what F2 renames and a press on
// empty space clears, and the inline editors' calls into the project collections store.
import { derived, get, type Readable, type Writable } from 'svelte/store';
import type { Clock } from '../../core/clock';
import type { SelectionRequest } from '../../stores/collections.svelte';
import type { SystemEntry } from '../../stores/collections/system-entries';
import type { ConfirmOptions } from '../../stores/confirm-dialog';
import {
  PROJECT_SYSTEM_IDS,
  isSystemProjectCollection,
  type ProjectCollectionsStore,
} from '../../stores/project-collections.svelte';
import { createProjectCollectionMenu } from './project-collection-menu';

export type ProjectPanelStore = Pick<
  ProjectCollectionsStore,
  | 'projectSystemCollections'
  | 'activeProjectCollectionId'
  | 'selectedProjectCollectionIds'
  | 'userProjectCollections'
  | 'selectProjectCollection'
  | 'clearProjectCollectionSelection'
  | 'createProjectCollection'
  | 'renameProjectCollection'
  | 'deleteProjectCollection'
>;

export interface ProjectPanelSources {
  store: ProjectPanelStore;
  searchQuery: Writable<string>;
  dialog: { confirmDelete(options: ConfirmOptions): void };
  startRename: (id: string, name: string) => void;
  // The page's clock unless given.
  clock?: Pick<Clock, 'setTimeout'>;
}

// The user project collections a rename may take: the branch chosen by a double-click, else
// the active one; system entries are never renamed.
export function projectRenameTargets(selected: readonly string[], activeId: string | null): string[] {
  const chosen = selected.length > 0 ? selected : activeId ? [activeId] : [];
  return chosen.filter((id) => !isSystemProjectCollection(id));
}

// What a press on the panel's empty space has to clear: the selected collections, and the
// active one unless it is All.
export function projectPressState(
  selected: readonly string[],
  activeId: string | null,
): { selected: readonly string[]; activeId: string | null } {
  return { selected, activeId: activeId === PROJECT_SYSTEM_IDS.ALL ? null : activeId };
}

export function createProjectPanel(src: ProjectPanelSources) {
  const { store } = src;

  const nameOf = (id: string) => get(store.userProjectCollections).find((c) => c.id === id)?.name ?? id;

  const entries: Readable<SystemEntry[]> = derived(
    [store.projectSystemCollections, store.activeProjectCollectionId],
    ([list, active]) =>
      list.map((e) => ({
        id: e.id,
        name: e.name,
        icon: e.icon,
        description: e.description,
        itemCount: e.count,
        isActive: e.id === active,
        // The projects' panel opens after the library has answered.
        loading: false,
      })),
  );

  // A system entry or a tree row: the search ends and the collection is chosen alone.
  function choose(id: string): void {
    if (get(src.searchQuery) !== '') src.searchQuery.set('');
    store.selectProjectCollection(id);
  }

  const menu = createProjectCollectionMenu({
    nameOf,
    startRename: (id) => src.startRename(id, nameOf(id)),
    deleteProjectCollection: store.deleteProjectCollection,
    dialog: src.dialog,
    clock: src.clock,
  });

  return {
    entries,
    choose,
    nameOf,
    // The tree's row choice; the modifier keys choose nothing more here.
    applySelection: (request: SelectionRequest) => store.selectProjectCollection(request.nodeId),
    clearSelection: () => store.clearProjectCollectionSelection(),
    renameTargets: () =>
      projectRenameTargets(get(store.selectedProjectCollectionIds), get(store.activeProjectCollectionId)),
    pressState: () => projectPressState(get(store.selectedProjectCollectionIds), get(store.activeProjectCollectionId)),
    // The store logs a refused creation or rename itself; either way the editor closes, and a
    // new project collection is not chosen.
    create: async (name: string): Promise<null> => {
      await store.createProjectCollection(name, null, null);
      return null;
    },
    rename: async (id: string, name: string): Promise<void> => {
      await store.renameProjectCollection(id, name);
    },
    menuFor: (id: string) => menu.itemsFor(id),
  };
}
