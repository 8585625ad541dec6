// The collections' parts that the gallery's modules import one by one, taken from the page's
// one store; every other view reads `collectionsStore` from `collections.svelte.ts`.
import { collectionsStore } from './collections.svelte';

export * from './collections.svelte';

export const {
  activeCollectionId,
  applyCollectionSelection,
  childCollections,
  clearSelectedCollections,
  collections,
  createCollection,
  deleteCollection,
  expandNode,
  loadCollections,
  moveNode,
  navigationHistoryStore,
  nodes,
  renameCollection,
  restoreNavigation,
  selectedCollectionIds,
  setDragOver,
  updateCollectionCover,
  userCollections,
} = collectionsStore;
