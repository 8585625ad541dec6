// The gallery's drag-and-drop in the page: card drags started from the grid, their ghost and
// highlights in the document, the drop of cards onto collections, system entries and folder
// cards, and the drop of tags dragged from the Tags panel onto asset cards. The grid calls
// `pointerDown` for presses on it and `listen` once mounted.
import { get } from 'svelte/store';
import { clearTagDrag, markTagDropHandled, tagDrag } from '../../../core/tag-drag';
import { dispatch } from '../../../core/window-events';
import { confirmDialog } from '../../../stores/confirm-dialog';
import { expandNode, loadCollections, setDragOver, userCollections } from '../../../stores/collections';
import { effectiveSelectedAssetCount } from '../../../stores/gallery-selection';
import { requestAssetsReload } from '../../../stores/signals';
import { createDragGhost } from '../../../widgets/drag-ghost';
import type { GalleryGrid } from '../gallery-grid.svelte';
import { explicitAssets, hasSelection, isAssetSelected } from '../grid-selection';
import { VIEW_CHANGED_TITLE, ViewChangedError, type ViewCheck } from '../selection-resolve';
import { ALL, planDrop, type DropResult } from './drop-rules';
import { runDropCommands } from './drop-run';
import { CardDragSession, DragHover, draggedSet, type DraggedSet, type DragEnd, type DragPage, type HitElement, type PressedCard, type Point } from './drag-session';
import { dropTagsQueued } from './tag-drop';

const pointOf = (e: PointerEvent): Point => ({ x: e.clientX, y: e.clientY });

// The card a press landed on, if any.
function pressedCard(target: EventTarget | null): PressedCard | null {
  const el = target instanceof Element ? target.closest('.card[data-asset-id], .folder-card[data-folder-id]') : null;
  if (!el) return null;
  const folder = el.getAttribute('data-folder-id');
  if (folder !== null) return { kind: 'folder', id: folder };
  const id = Number(el.getAttribute('data-asset-id'));
  return Number.isSafeInteger(id) ? { kind: 'asset', id } : null;
}

export interface GalleryDndOptions {
  // Only the UE Library workspace drags cards.
  enabled: () => boolean;
  region: () => HTMLElement | undefined;
}

export function createGalleryDnd(grid: GalleryGrid, o: GalleryDndOptions) {
  const ghost = createDragGhost();
  let faded: HTMLElement[] = [];

  const page: DragPage = {
    enabled: o.enabled,
    pick: (card) => {
      const set = draggedSet(grid.selection, card, get(effectiveSelectedAssetCount));
      if (set.select) {
        const record = card.kind === 'asset' ? grid.pages.index.get(card.id) : undefined;
        const item = record ? grid.itemOf(record) : grid.leading.find((i) => i.kind === 'folder' && i.folder.id === card.id);
        if (item) grid.clickCard(item, { shift: false, ctrl: false });
      }
      return set;
    },
    hitAt: (p) => document.elementFromPoint(p.x, p.y) as HitElement | null,
    showGhost: (text, at) => ghost.show(text, at),
    moveGhost: (at) => ghost.move(at),
    removeGhost: () => ghost.remove(),
    markDragged: (set) => {
      for (const el of faded) el.style.opacity = '';
      faded = [];
      document.body.classList.toggle('dragging-items', set !== null);
      if (set) faded = draggedCards(set);
    },
    setHighlight: (el, on) => (el as unknown as Element).classList.toggle('drop-target-hover', on),
    setDragOver: (v) => setDragOver(v),
    expand: (id) => expandNode(id),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
  };

  // The drawn cards of the dragged set, faded while the drag lasts.
  function draggedCards(set: DraggedSet): HTMLElement[] {
    const region = o.region();
    if (!region) return [];
    const s = grid.selection;
    const assets = new Set(set.assets);
    const folders = new Set(set.folders);
    const out: HTMLElement[] = [];
    for (const el of region.querySelectorAll<HTMLElement>('.card[data-asset-id], .folder-card[data-folder-id]')) {
      const folder = el.getAttribute('data-folder-id');
      const asset = Number(el.getAttribute('data-asset-id'));
      const dragged = folder !== null ? folders.has(folder) : assets.has(asset) || (set.selectAll && isAssetSelected(s, asset));
      if (!dragged) continue;
      el.style.opacity = '0.4';
      out.push(el);
    }
    return out;
  }

  const session = new CardDragSession(page);
  const tagHover = new DragHover(page);

  function applyResult(r: DropResult): void {
    for (const ev of r.eventsToDispatch ?? []) dispatch(ev.name, ev.detail);
    const u = r.optimisticUpdates;
    if (u.addToFavorites) grid.pages.updateAll(new Set(u.addToFavorites), { isFavorite: true });
    if (u.removeFromFavorites) grid.pages.updateAll(new Set(u.removeFromFavorites), { isFavorite: false });
    if (u.removeFromGrid?.length) {
      grid.pages.remove(new Set(u.removeFromGrid));
      grid.syncRemoved();
    }
    if (r.shouldReloadCollections) void loadCollections();
    requestAssetsReload('gallery', r.shouldReloadAssetsReason);
    if (grid.activeId !== ALL) {
      console.log('[AssetGrid] 🧹 DnD: Clearing selection (not in All)');
      grid.clear();
    }
  }

  // A drop refused because the grid's view changed since its select-all: said, and the grid
  // shows the view as it is now. Answers whether `e` was one.
  function refusedForChange(e: unknown): boolean {
    if (!(e instanceof ViewChangedError)) return false;
    confirmDialog.open({ title: VIEW_CHANGED_TITLE, message: e.message, buttons: [{ label: 'OK', variant: 'primary', autoClose: true }] });
    grid.clear();
    requestAssetsReload('gallery', 'view-changed');
    return true;
  }

  async function dropItems(end: DragEnd, modifiers: { shiftKey: boolean; altKey: boolean }): Promise<void> {
    const t = end.target;
    if (!t || (t.type !== 'sidebar-collection' && t.type !== 'gallery-folder') || end.set.folders.includes(t.id)) return;
    const s = grid.selection;
    let assets = end.set.assets;
    let check: ViewCheck | undefined;
    if (s.selectAll && hasSelection(s)) {
      const resolved = await grid.resolveSelection();
      if (!resolved) return;
      ({ ids: assets, check } = resolved);
    }
    const index = grid.pages.index;
    const plan = planDrop({
      draggedAssetIds: assets,
      draggedFolderIds: end.set.folders,
      targetId: t.id,
      targetType: t.type,
      targetZone: t.zone,
      sourceCollectionId: grid.activeId,
      userCollectionIds: get(userCollections).map((c) => c.id),
      modifiers,
      favoriteOf: s.selectAll ? undefined : (id) => index.get(id)?.isFavorite,
    });
    if (plan.result.action === 'none') return;
    try {
      await runDropCommands(plan.commands, undefined, check);
    } catch (e) {
      if (refusedForChange(e)) return;
      console.error('[AssetGrid] Drop failed:', e);
      requestAssetsReload('gallery', 'drop-failed-rollback');
      return;
    }
    applyResult(plan.result);
  }

  // Tags released on an asset card: the selection when the card belongs to it (or select-all
  // is on), else the card alone.
  async function dropTags(assetId: number, tagIds: number[]): Promise<void> {
    const s = grid.selection;
    let assetIds = [assetId];
    let check: ViewCheck | undefined;
    if (s.selectAll || (explicitAssets(s).length > 0 && isAssetSelected(s, assetId))) {
      const resolved = await grid.resolveSelection();
      if (!resolved) return;
      ({ ids: assetIds, check } = resolved);
    }
    try {
      await dropTagsQueued(assetIds, tagIds, undefined, undefined, check);
      dispatch('tagsAdded', { assetIds, tagIds });
    } catch (e) {
      if (refusedForChange(e)) return;
      console.error('[AssetGrid] handleDrop: Failed to add tags to assets:', e);
    }
  }

  // The release of a tag drag, seen before the Tags panel's own handler: a drop the gallery
  // consumes is marked handled at once, and the flags are cleared.
  function releaseTags(at: Point): void {
    const t = tagHover.update(at, 'tags', false);
    tagHover.clear();
    if (t?.type === 'asset-card') {
      const ids = tagDrag().ids;
      if (ids.length) markTagDropHandled();
      clearTagDrag();
      if (ids.length) void dropTags(Number(t.id), ids);
      return;
    }
    if (t) markTagDropHandled();
    clearTagDrag();
  }

  const onMove = (e: PointerEvent) => {
    if (tagDrag().dragging) tagHover.update(pointOf(e), 'tags', false);
    else if (tagHover.target) tagHover.clear();
    session.pointerMove(pointOf(e), e.buttons);
  };
  const onUp = (e: PointerEvent) => {
    if (tagDrag().dragging) releaseTags(pointOf(e));
    const end = session.release(pointOf(e));
    if (end) void dropItems(end, { shiftKey: e.shiftKey, altKey: e.altKey });
  };
  const onClick = (e: MouseEvent) => {
    if (!session.takeClick()) return;
    e.stopPropagation();
    e.preventDefault();
  };
  const onCancel = () => session.cancel();

  return {
    // A press during a tag drag is part of that drag.
    pointerDown: (e: PointerEvent) => session.pointerDown(tagDrag().dragging ? null : pressedCard(e.target), e.button, pointOf(e)),
    // Adds the window listeners (the release and the click in the capture phase, ahead of
    // every other handler); answers the function that removes them and ends a drag.
    listen(): () => void {
      const added: [string, EventListener, boolean][] = [
        ['pointermove', onMove as EventListener, false],
        ['pointerup', onUp as EventListener, true],
        ['click', onClick as EventListener, true],
        ['pointercancel', onCancel, false],
      ];
      for (const [name, fn, capture] of added) window.addEventListener(name, fn, capture);
      return () => {
        for (const [name, fn, capture] of added) window.removeEventListener(name, fn, capture);
        session.cancel();
        tagHover.clear();
      };
    },
  };
}
