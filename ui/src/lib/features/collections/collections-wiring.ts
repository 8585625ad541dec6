// Where the collections panel meets the page: the collections and the project collections
// with the two trees' bundles over them, the search, the confirmation dialog, the context
// menu, the repository that saves the tree's moves and the import submenus. The panel
// component takes its sources from here and nowhere else.
import { repo } from '../../repo/core-repo';
import { collectionsStore } from '../../stores/collections.svelte';
import { confirmDialog } from '../../stores/confirm-dialog';
import { contextMenu } from '../../stores/context-menu';
import { projectCollectionsStore } from '../../stores/project-collections.svelte';
import { projectImport } from '../../stores/project-import';
import { searchQuery } from '../../stores/search';
import type { TreeBundle } from './collections-tree';

// The asset tree selects through the collections and lists the user collections in the order
// the panel sorts them; the project tree chooses one project collection at a time, and its
// moves are saved by the project tree itself, in one call.
const assetTree: TreeBundle = { tree: collectionsStore, collections: collectionsStore, workspaceId: 'assets', repo };
const projectTree: TreeBundle = {
  tree: projectCollectionsStore.projectTree,
  collections: projectCollectionsStore.projectTreeCollections,
  workspaceId: 'projects',
  repo,
};

// The collections panel's parts over the page's one store of each kind.
export function wireCollectionsPanel() {
  return {
    collections: collectionsStore,
    projectCollections: projectCollectionsStore,
    assetTree,
    projectTree,
    search: searchQuery,
    dialog: confirmDialog,
    menu: contextMenu,
    repo,
    projectImport,
  };
}
