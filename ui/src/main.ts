import { mount } from 'svelte';
import './app.css';
import Layout from './lib/shell/Layout.svelte';
import * as ipc from './lib/core/ipc';
import { applyCollectionSelection, loadCollections, setActiveCollection } from './lib/stores/collections';
import { contextMenu } from './lib/stores/context-menu';
import { get } from 'svelte/store';
import { activeCollectionId, clearSelectedCollections, collapseAll, expandAll, expandNode, selectedCollectionIds } from './lib/stores/collections';

// Handle for developer tools and automated checks of the page: the door's functions, the
// one floating menu and the collection selection.
(globalThis as { __orlix?: unknown }).__orlix = {
  ...ipc,
  contextMenu,
  collections: { setActiveCollection, applyCollectionSelection, loadCollections },
  collectionsTree: {
    expandAll,
    collapseAll,
    expandNode,
    clear: () => clearSelectedCollections({ resetActive: true }),
    selected: () => get(selectedCollectionIds),
    active: () => get(activeCollectionId),
  },
};

const app = mount(Layout, { target: document.getElementById('app')! });
export default app;
