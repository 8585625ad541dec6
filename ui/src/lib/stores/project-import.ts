// The page's one import service: "Add to Project" from the gallery's asset and folder menus and
// "Add Collection to Project" from the sidebar share it, and with it the debounce of the scans
// their submenus start. Its questions go through the page's confirm dialog, its project list
// is the project scanner's, and a collection tree is read from the collections store.
import { get } from 'svelte/store';
import { askThrough, coreImportDoor, createImportService } from '../repo/import-service';
import { projectScanner } from '../repo/project-scanner';
import { collectionsStore, getAllDescendants } from './collections.svelte';
import { confirmDialog } from './confirm-dialog';
const { nodes } = collectionsStore;

export const projectImport = createImportService({
  projects: projectScanner,
  door: coreImportDoor(),
  ask: askThrough(confirmDialog),
  collectionTree: (collectionId) => [collectionId, ...getAllDescendants(collectionId, get(nodes))],
});
