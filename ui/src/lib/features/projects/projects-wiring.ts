// Where the projects grid meets the page: the project list and its scanner, the project
// collections, the search, the open-editor poller, the published selection, the confirmation
// dialog and the clipboard. The grid component builds its grid and menus here and nowhere else.
import { get } from 'svelte/store';
import { openProjectPaths, startOpenProjectsPolling, stopOpenProjectsPolling } from '../../repo/open-projects';
import { projectScanner } from '../../repo/project-scanner';
import { confirmDialog } from '../../stores/confirm-dialog';
import { selectedProjectIdsStore } from '../../stores/gallery-selection';
import { projectCollectionsStore } from '../../stores/project-collections.svelte';
import { projectsStore } from '../../stores/projects';
import { searchQuery } from '../../stores/search';
import { createProjectActions } from './project-actions';
import { createProjectsGridMenus } from './projects-grid-menus';
import { ProjectsGrid } from './projects-grid.svelte';

// What only the component knows: when a render has passed, and its scroll position.
export interface ProjectsGridView {
  afterRender: () => Promise<void>;
  scrolled: () => boolean;
  scrollToTop: () => void;
}

// One projects grid with its menus over the page's stores and the core.
export function wireProjectsGrid(view: ProjectsGridView) {
  const store = projectCollectionsStore;
  const grid = new ProjectsGrid({
    projects: projectsStore,
    collections: store.sortedUserProjectCollections,
    membership: store.projectCollectionMembership,
    activeId: store.activeProjectCollectionId,
    search: searchQuery,
    sortField: store.projectSortFieldStore,
    sortDirection: store.projectSortDirectionStore,
    openPaths: openProjectPaths,
    published: selectedProjectIdsStore,
    load: () => projectScanner.getCachedOrLoad(),
    poller: { start: startOpenProjectsPolling, stop: stopOpenProjectsPolling },
    afterRender: view.afterRender,
    selectCollection: store.selectProjectCollection,
    clearCollection: store.clearProjectCollectionSelection,
  });
  const actions = createProjectActions({
    projects: projectsStore,
    confirm: (o) => confirmDialog.open(o),
    writeClipboard: (text) => navigator.clipboard.writeText(text),
    createCollection: (name) => store.createProjectCollection(name),
    addToCollection: store.addProjectsToCollection,
    removeFromCollection: store.removeProjectsFromCollection,
    reloadCollections: store.loadProjectCollections,
    clearSelection: () => grid.clear(),
  });
  const menus = createProjectsGridMenus(grid, actions, {
    activeCollection: () => get(store.activeProjectCollectionId),
    userCollections: () => get(store.sortedUserProjectCollections),
    scrolled: view.scrolled,
    scrollToTop: view.scrollToTop,
  });
  return { grid, menus };
}
