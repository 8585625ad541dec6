// The gallery grid's ties to the rest of the page, in one place: the repository, the
// collections, sort, search and signal stores, the action queue, the selection it publishes,
// the "Selection Too Large" message, restoring the collection selection on Move Back, the focus
// sync, the grid's menus and card drags, and the teardown of its window listeners when the dock
// container goes. The component asks `wireGalleryGrid` for its grid, menus and drag with what
// only it knows (its drawn view) and uses those.
import { get } from 'svelte/store';
import { repo } from '../../repo/core-repo';
import { assetQuery } from '../../stores/asset-query';
import { collectionsStore } from '../../stores/collections.svelte';
import { actionQueue } from '../../stores/action-queue.svelte';
import { confirmDialog } from '../../stores/confirm-dialog';
import { contextMenu } from '../../stores/context-menu';
import { editPreviewModal } from '../../stores/edit-preview-modal';
import {
  effectiveSelectedAssetCount,
  publishGallerySelection,
  selectedFolderIdsStore,
} from '../../stores/gallery-selection';
import { searchQuery } from '../../stores/search';
import { assetsReloadSignal, requestAssetsReload } from '../../stores/signals';
import { GalleryMenus, type MenuView } from './actions/gallery-menus';
import { GalleryDnd, type GalleryDndOptions } from './dnd/gallery-dnd';
import { pageRunner } from './dnd/drop-run';
import { pageFocusSync } from './focus-sync';
import { GalleryGrid, type GridSources } from './gallery-grid.svelte';

const {
  activeCollectionId,
  applyCollectionSelection,
  childCollections,
  clearSelectedCollections,
  collections,
  libraryOpen,
  loadCollections,
  navigationHistoryStore,
  nodes,
  restoreNavigation,
  selectedCollectionIds,
  userCollections,
} = collectionsStore;

export interface GlContainerLike {
  on?: (event: string, listener: () => void) => unknown;
}

export function showTooLarge(title: string, message: string): void {
  confirmDialog.open({ title, message, buttons: [{ label: 'OK', variant: 'primary', autoClose: true }] });
}

export interface TeardownParts {
  listeners: [string, EventListener][];
  stops: (() => void)[];
  glContainer?: GlContainerLike;
  cleanup: () => void;
}

// Adds the window listeners; the answered function (called once, by whichever comes first of
// the container's "destroy", the Gallery tab closing or the component going) removes them and
// runs the clean-up.
export function gridTeardown(p: TeardownParts): () => void {
  let done = false;
  for (const [name, fn] of p.listeners) window.addEventListener(name, fn);
  const teardown = () => {
    if (done) return;
    done = true;
    for (const [name, fn] of p.listeners) window.removeEventListener(name, fn);
    p.stops.forEach((stop) => stop());
    p.cleanup();
  };
  p.glContainer?.on?.('destroy', teardown);
  return teardown;
}

// What the component knows of its drawn grid: the scroll view, a finished render, the widths
// of a drawn card's name, its scroll element, whether the UE Library workspace shows it (only
// there it has its background and folder menus and drags cards) and its region.
export type GridView = Pick<GridSources, 'view' | 'afterRender' | 'measureName'> &
  MenuView &
  Pick<GalleryDndOptions, 'region'>;

export interface GalleryParts {
  grid: GalleryGrid;
  menus: GalleryMenus;
  dnd: GalleryDnd;
}

// The gallery grid, its menus and its drag on the page's sources.
export function wireGalleryGrid(view: GridView): GalleryParts {
  const grid = new GalleryGrid({
    repo: {
      page: (r, signal) => repo.page(r, signal),
      getAssetIdsByPage: (r, places) => repo.getAssetIdsByPage(r, places),
      validateAssetSources: (p, ids) => repo.validateAssetSources(p, ids),
    },
    stores: {
      searchQuery,
      selectedCollectionIds,
      activeCollectionId,
      userCollections,
      childCollections,
      collections,
      nodes,
      navigationHistory: navigationHistoryStore,
      assetQueryState: assetQuery.state,
      activeSortType: assetQuery.activeSortType,
      sortDirections: assetQuery.sortDirections,
      randomSeed: assetQuery.randomSeed,
      assetsReloadSignal,
      libraryOpen,
    },
    actions: {
      applyCollectionSelection,
      clearSelectedCollections,
      restoreNavigation,
      loadCollections: () => loadCollections(),
      publish: publishGallerySelection,
      tooLarge: showTooLarge,
    },
    storage: globalThis.localStorage,
    initialFolders: get(selectedFolderIdsStore),
    sync: pageFocusSync,
    view: view.view,
    afterRender: view.afterRender,
    measureName: view.measureName,
  });
  const reload = (reason?: string) => requestAssetsReload('gallery', reason);
  const shared = {
    collections: collectionsStore,
    dialog: confirmDialog,
    selectedCount: effectiveSelectedAssetCount,
    reload,
  };
  const menus = new GalleryMenus(grid, view, { ...shared, contextMenu, editPreview: editPreviewModal });
  const dnd = new GalleryDnd(grid, {
    ...shared,
    queue: actionQueue,
    runner: pageRunner,
    enabled: view.assetsMode,
    region: view.region,
  });
  return { grid, menus, dnd };
}
