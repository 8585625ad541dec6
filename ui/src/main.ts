import { mount } from 'svelte';
import './app.css';
import Layout from './lib/shell/Layout.svelte';
import * as ipc from './lib/core/ipc';
import { contextMenu } from './lib/stores/context-menu';
import { get } from 'svelte/store';
import { collectionsStore } from './lib/stores/collections.svelte';
import { editPreviewModal } from './lib/stores/edit-preview-modal';
import { repo } from './lib/repo/core-repo';
import { cardRecord } from './lib/features/gallery/paging';
import { projectsStore } from './lib/stores/projects';
import { projectCollectionsStore } from './lib/stores/project-collections.svelte';
const {
  activeProjectCollectionId,
  addProjectsToCollection,
  clearProjectCollectionSelection,
  loadProjectCollections,
  projectTree,
  selectProjectCollection,
} = projectCollectionsStore;
const {
  applyCollectionSelection,
  initializeCollections,
  loadCollections,
  setActiveCollection,
  activeCollectionId,
  clearSelectedCollections,
  collapseAll,
  collections,
  expandAll,
  expandNode,
  selectedCollectionIds,
} = collectionsStore;

// Handle for developer tools and automated checks of the page: the door's functions, the
// one floating menu, the collection and project-collection selection, the projects and the
// preview editor.
(globalThis as { __orlix?: unknown }).__orlix = {
  ...ipc,
  contextMenu,
  // `firstLoad`: the page's first collection list, already under way once the page is mounted.
  collections: { setActiveCollection, applyCollectionSelection, loadCollections, firstLoad: initializeCollections },
  projectCollections: {
    select: selectProjectCollection,
    clear: clearProjectCollectionSelection,
    load: loadProjectCollections,
  },
  collectionsTree: {
    expandAll,
    collapseAll,
    expandNode,
    clear: () => clearSelectedCollections({ resetActive: true }),
    selected: () => get(selectedCollectionIds),
    active: () => get(activeCollectionId),
  },
  // The shown projects, filled from the library, and the project collections' membership.
  projects: {
    reloadFromDb: () => projectsStore.reloadFromDb(),
    loadCollections: loadProjectCollections,
    addProjectsToCollection,
    clear: clearProjectCollectionSelection,
    collapseAll: projectTree.collapseAll,
    expand: projectTree.expandNode,
    active: () => get(activeProjectCollectionId),
  },
  // Opens the preview editor as the gallery does: on the asset's card record, or on a
  // collection with its stored cover unless one is given.
  editPreview: {
    open: async (assetId: number) => editPreviewModal.open(cardRecord(await repo.getAssetDetails(assetId))),
    openCollection: (id: string, coverPath?: string | null) =>
      editPreviewModal.openCollection(
        id,
        coverPath !== undefined ? coverPath : (get(collections).find((c) => c.id === id)?.coverPath ?? null),
      ),
  },
};

const app = mount(Layout, { target: document.getElementById('app')! });
export default app;
