// Where the Properties panel meets the page: the gallery's published selection, the
// collections and the search it follows, the core's tag and description commands, and the
// project view's sources. The panel component builds its parts here and nowhere else.
import { derived, type Readable } from 'svelte/store';
import { invoke } from '../../core/ipc';
import { openProjectPaths } from '../../repo/open-projects';
import { repo as pageRepo } from '../../repo/core-repo';
import { actionQueue } from '../../stores/action-queue.svelte';
import { assetQuery } from '../../stores/asset-query';
import { collectionsStore } from '../../stores/collections.svelte';
import {
  effectiveCount,
  selectedAssetIdsStore,
  selectedFolderIdsStore,
  selectedProjectIdsStore,
  virtualSelectionStore,
} from '../../stores/gallery-selection';
import {
  addTagsToProjects,
  createProjectTag,
  getProjectTagIds,
  loadProjectTags,
  projectTags,
  removeTagsFromProjects,
} from '../../stores/project-tags';
import { projectsStore } from '../../stores/projects';
import { searchQuery } from '../../stores/search';
import { assetsReloadSignal } from '../../stores/signals';
import { currentWorkspaceId } from '../../stores/workspace';
import { ProjectTagsView } from './project-view';
import { PropertiesPanel, type PanelSelection, type TagDoor } from './properties-panel.svelte';
const { activeCollectionId, loadCollections, selectedCollectionIds } = collectionsStore;

// The gallery's published selection, the collections and the search as one value.
export const pageSelection: Readable<PanelSelection> = derived(
  [
    currentWorkspaceId,
    selectedAssetIdsStore,
    selectedFolderIdsStore,
    selectedProjectIdsStore,
    virtualSelectionStore,
    assetQuery.state,
    searchQuery,
    selectedCollectionIds,
    activeCollectionId,
  ],
  // The count and the primary asset are taken from the same values here, never from stores of
  // their own that may not have followed yet.
  ([workspace, assetIds, folderIds, projectIds, virtual, query, search, sidebarIds, activeId]) => ({
    workspace,
    assetIds,
    folderIds,
    projectIds,
    virtual,
    effectiveCount: effectiveCount(virtual, assetIds),
    primary: assetIds[0] ?? null,
    filter: query.filter,
    search,
    sidebarIds,
    activeId,
  }),
);

const pageDoor: TagDoor = {
  allTags: () => invoke('get_all_tags', {}),
  createTag: (name) => invoke('create_tag', { name, tagType: 'custom' }),
  addTags: (assetIds, tagIds, changeId) =>
    invoke('add_tags_to_assets', { assetIds, tagIds, ...(changeId ? { changeId } : {}) }),
  removeTags: (assetIds, tagIds, changeId) =>
    invoke('remove_tags_from_assets', { assetIds, tagIds, ...(changeId ? { changeId } : {}) }),
  setDescription: (assetId, description) => invoke('set_asset_description', { assetId, description }),
};

// One Properties panel's parts over the page's sources: each mounted panel makes its own.
export function wirePropertiesPanel() {
  return {
    panel: new PropertiesPanel({
      selection: pageSelection,
      reloadSignal: assetsReloadSignal,
      repo: pageRepo,
      door: pageDoor,
      reloadCollections: () => loadCollections(),
      queue: actionQueue,
    }),
    selection: pageSelection,
    projects: projectsStore,
    openPaths: openProjectPaths,
    projectTags: new ProjectTagsView({
      tags: projectTags,
      idsOf: getProjectTagIds,
      load: loadProjectTags,
      create: createProjectTag,
      add: addTagsToProjects,
      remove: removeTagsFromProjects,
    }),
  };
}
