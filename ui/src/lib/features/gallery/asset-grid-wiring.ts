// The gallery grid's ties to the rest of the page: the asset menu's trash action, the
// "Selection Too Large" message, restoring the collection selection on Move Back, and the
// teardown of its window listeners when the dock container goes.
import { repo } from '../../repo/core-repo';
import { activeCollectionId, loadCollections, navigationHistoryStore, selectedCollectionIds, type NavigationHistory } from '../../stores/collections';
import { confirmDialog } from '../../stores/confirm-dialog';
import { contextMenu, type MenuItem } from '../../stores/context-menu';
import { get } from 'svelte/store';
import { effectiveSelectedAssetCount } from '../../stores/gallery-selection';
import { requestAssetsReload } from '../../stores/signals';
import type { GalleryGrid } from './gallery-grid.svelte';

export interface GlContainerLike {
  on?: (event: string, listener: () => void) => unknown;
}

export function showTooLarge(title: string, message: string): void {
  confirmDialog.open({ title, message, buttons: [{ label: 'OK', variant: 'primary', autoClose: true }] });
}

export function restoreNavigation(h: NavigationHistory): void {
  selectedCollectionIds.set([...h.previousSelectedIds]);
  activeCollectionId.set(h.previousActiveId);
  navigationHistoryStore.set(null);
}

// The label of the trash entry: the count in parentheses when more than one asset.
export function trashLabel(n: number): string {
  return n > 1 ? `Move to Trash (${n} assets)` : 'Move to Trash ';
}

async function moveToTrash(grid: GalleryGrid): Promise<void> {
  const ids = await grid.resolveSelection();
  if (!ids || !ids.length) return;
  try {
    await repo.moveToTrash(ids);
    console.log('[AssetGrid] ✅ Moved ', ids.length);
    grid.clear();
    void loadCollections();
    requestAssetsReload('gallery', 'moved-to-trash');
  } catch (e) {
    console.error('[AssetGrid] Failed to move to trash:', e);
    alert('Failed to move to trash: ' + (e instanceof Error ? e.message : String(e)));
  }
}

// The asset menu; of its entries only the trash action is built here.
export function openAssetMenu(e: MouseEvent, grid: GalleryGrid): void {
  if (grid.activeId === 'system:trash') return;
  const items: MenuItem[] = [{ label: trashLabel(get(effectiveSelectedAssetCount)), action: () => moveToTrash(grid) }];
  contextMenu.open(e, items);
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
