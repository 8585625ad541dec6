// Emptying the trash from its system entry: a question first, then the core deletes the
// trashed assets with their files. The question stays (its buttons busy) while the core works,
// then closes, or turns into the failure notice. Whatever the core refused stays in the trash;
// the reload shows it there.
import { collectionsStore } from '../../stores/collections.svelte';
import { confirmDialog, type ConfirmOptions } from '../../stores/confirm-dialog';
import { requestAssetsReload } from '../../stores/signals';
import { repo } from '../../repo/core-repo';
import { TRASH_ID } from '../../repo/collection-ids';
const { loadCollections } = collectionsStore;

export interface EmptyTrashSources {
  repo: { emptyTrash(): Promise<number> };
  dialog: { confirmDelete(options: ConfirmOptions): void; open(options: ConfirmOptions): void; close(): void };
  reloadCollections(): Promise<void>;
  requestAssetsReload(target: string, reason: string): void;
}

const pageSources: EmptyTrashSources = {
  repo,
  dialog: confirmDialog,
  reloadCollections: () => loadCollections(),
  requestAssetsReload,
};

const PREFIX = 'Failed to empty trash: ';

// The failure notice's text; the repository's own prefix is not said twice.
export function emptyTrashFailureText(e: unknown): string {
  const text = e instanceof Error ? e.message : String(e);
  return text.startsWith(PREFIX) ? text : PREFIX + text;
}

// Whether the Trash entry offers "Empty Trash": only while it holds something.
export function offersEmptyTrash(entry: { id: string; itemCount?: number | null }): boolean {
  return entry.id === TRASH_ID && (entry.itemCount ?? 0) > 0;
}

async function emptyTrash(sources: EmptyTrashSources): Promise<void> {
  let deleted: number;
  try {
    deleted = await sources.repo.emptyTrash();
  } catch (e) {
    // Said with how many stayed and why; those the core could delete are gone, so both lists
    // load again.
    sources.dialog.open({
      title: 'Empty Trash Failed',
      message: emptyTrashFailureText(e),
      buttons: [{ label: 'OK', variant: 'primary', autoClose: true }],
    });
    await sources.reloadCollections();
    sources.requestAssetsReload('gallery', 'trash-emptied');
    return;
  }
  sources.dialog.close();
  console.log(`[CollectionsPanel] ✅ Emptied trash: ${deleted} items deleted`);
  await sources.reloadCollections();
  sources.requestAssetsReload('gallery', 'trash-emptied');
}

export function askToEmptyTrash(sources: EmptyTrashSources = pageSources): void {
  sources.dialog.confirmDelete({
    title: 'Empty Trash',
    message: 'All items in Trash will be permanently deleted. This action cannot be undone.',
    buttons: [
      { label: 'Cancel', variant: 'secondary', autoClose: true },
      { label: 'Empty Trash', variant: 'danger', autoClose: false, action: () => emptyTrash(sources) },
    ],
  });
}
