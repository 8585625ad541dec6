// The page's one import service: "Add to Project" from the gallery's asset and folder menus and
// "Add Collection to Project" from the sidebar share it, and with it the debounce of the scans
// their submenus start. Its questions go through the page's confirm dialog, its project list
// is the project scanner's, and a collection tree is read from the collections store.
import { get, writable } from 'svelte/store';
import { askThrough, coreImportDoor, ImportService, type ImportOutcome } from '../repo/import-service';
import { projectScanner } from '../repo/project-scanner';
import { collectionsStore, getAllDescendants } from './collections.svelte';
import { confirmDialog } from './confirm-dialog';
const { nodes } = collectionsStore;

// What the last import did, as the core answered it; the import card shows it.
export const importOutcomes = writable<ImportOutcome | null>(null);

export const projectImport = new ImportService({
  projects: projectScanner,
  door: coreImportDoor(),
  ask: askThrough(confirmDialog),
  collectionTree: (collectionId) => [collectionId, ...getAllDescendants(collectionId, get(nodes))],
  reportOutcome: (outcome) => importOutcomes.set(outcome),
});
