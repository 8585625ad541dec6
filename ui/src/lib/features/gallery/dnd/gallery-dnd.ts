// The gallery's drag-and-drop in the page: card drags started from the grid, their ghost and
// highlights in the document, the drop of cards onto collections, system entries and folder
// cards, and the drop of tags dragged from the Tags panel onto asset cards. The grid calls
// `pointerDown` for presses on it and `listen` once mounted; the gallery's wiring hands in the
// page's stores.
import { get, type Readable } from 'svelte/store';
import { pageClock, type Clock } from '../../../core/clock';
import { clearTagDrag, markTagDropHandled, tagDrag } from '../../../core/tag-drag';
import { dispatch } from '../../../core/window-events';
import type { CollectionsStore } from '../../../stores/collections.svelte';
import type { ConfirmOptions } from '../../../stores/confirm-dialog';
import type { ActionQueue } from '../../../stores/action-queue.svelte';
import { DragGhost } from '../../../widgets/drag-ghost';
import type { GalleryGrid } from '../gallery-grid.svelte';
import { explicitAssets, hasSelection, isAssetSelected, type GridSelection } from '../grid-selection';
import { VIEW_CHANGED_TITLE, ViewChangedError, type ViewCheck } from '../selection-resolve';
import { ALL, planDrop, type DropResult } from './drop-rules';
import { runDropPlan, type DropRunner } from './drop-run';
import {
  CardDragSession,
  DragHover,
  draggedSet,
  type DraggedSet,
  type DragEnd,
  type DragPage,
  type HitElement,
  type PressedCard,
  type Point,
} from './drag-session';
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
  collections: Pick<CollectionsStore, 'userCollections' | 'loadCollections' | 'setDragOver' | 'expandNode'>;
  // The page's one question, which says why a drop was refused.
  dialog: { open(options: ConfirmOptions): void };
  // The selected assets' count, select-all's included.
  selectedCount: Readable<number>;
  // Asks the gallery to load its assets again.
  reload: (reason?: string) => void;
  // The page's action queue, where a tag drop runs, and what runs a drop of cards (through it).
  queue: Pick<ActionQueue, 'run'>;
  runner: DropRunner;
  // The page's clock unless given (tests).
  clock?: Pick<Clock, 'setTimeout' | 'clearTimeout'>;
}

export class GalleryDnd {
  readonly #grid: GalleryGrid;
  readonly #o: GalleryDndOptions;
  readonly #ghost = new DragGhost();
  #faded: HTMLElement[] = [];
  readonly #session: CardDragSession;
  readonly #tagHover: DragHover;

  constructor(grid: GalleryGrid, o: GalleryDndOptions) {
    this.#grid = grid;
    this.#o = o;
    const page: DragPage = {
      enabled: o.enabled,
      pick: (card) => {
        const set = draggedSet(grid.selector.current, card, get(o.selectedCount));
        // A card the grid no longer shows has no place in its order, and the click does nothing.
        if (set.select) {
          const entry =
            card.kind === 'asset' ? { type: 'asset' as const, id: card.id } : { type: 'folder' as const, id: card.id };
          grid.selector.click(entry, { shift: false, ctrl: false });
        }
        return set;
      },
      hitAt: (p) => document.elementFromPoint(p.x, p.y) as HitElement | null,
      showGhost: (text, at) => this.#ghost.show(text, at),
      moveGhost: (at) => this.#ghost.move(at),
      removeGhost: () => this.#ghost.remove(),
      markDragged: (set) => {
        for (const el of this.#faded) el.style.opacity = '';
        this.#faded = [];
        document.body.classList.toggle('dragging-items', set !== null);
        if (set) this.#faded = this.#draggedCards(set);
      },
      setHighlight: (el, on) => (el as unknown as Element).classList.toggle('drop-target-hover', on),
      setDragOver: (v) => o.collections.setDragOver(v),
      expand: (id) => o.collections.expandNode(id),
      clock: o.clock ?? pageClock,
    };
    this.#session = new CardDragSession(page);
    this.#tagHover = new DragHover(page);
  }

  // The drawn cards of the dragged set, faded while the drag lasts.
  #draggedCards(set: DraggedSet): HTMLElement[] {
    const region = this.#o.region();
    if (!region) return [];
    const s = this.#grid.selector.current;
    const assets = new Set(set.assets);
    const folders = new Set(set.folders);
    const out: HTMLElement[] = [];
    for (const el of region.querySelectorAll<HTMLElement>('.card[data-asset-id], .folder-card[data-folder-id]')) {
      const folder = el.getAttribute('data-folder-id');
      const asset = Number(el.getAttribute('data-asset-id'));
      const dragged =
        folder !== null ? folders.has(folder) : assets.has(asset) || (set.selectAll && isAssetSelected(s, asset));
      if (!dragged) continue;
      el.style.opacity = '0.4';
      out.push(el);
    }
    return out;
  }

  // `chosen` is the selection the drop was made with: it is cleared unless the user has chosen
  // another while the drop waited for an action before it.
  #applyResult(r: DropResult, chosen: GridSelection): void {
    const grid = this.#grid;
    for (const ev of r.eventsToDispatch ?? []) dispatch(ev.name, ev.detail);
    const u = r.optimisticUpdates;
    if (u.addToFavorites) grid.pages.updateAll(new Set(u.addToFavorites), { isFavorite: true });
    if (u.removeFromFavorites) grid.pages.updateAll(new Set(u.removeFromFavorites), { isFavorite: false });
    if (u.removeFromGrid?.length) {
      grid.pages.remove(new Set(u.removeFromGrid));
      grid.selector.keepLoaded(grid.pages.index);
    }
    if (r.shouldReloadCollections) void this.#o.collections.loadCollections();
    this.#o.reload(r.shouldReloadAssetsReason);
    if (grid.activeId !== ALL) {
      console.log('[AssetGrid] 🧹 DnD: Clearing selection (not in All)');
      grid.selector.clearIfStill(chosen);
    }
  }

  // A drop refused because the grid's view changed since its select-all: said, and the grid
  // shows the view as it is now. Answers whether `e` was one.
  #refusedForChange(e: unknown, chosen: GridSelection): boolean {
    if (!(e instanceof ViewChangedError)) return false;
    this.#o.dialog.open({
      title: VIEW_CHANGED_TITLE,
      message: e.message,
      buttons: [{ label: 'OK', variant: 'primary', autoClose: true }],
    });
    this.#grid.selector.clearIfStill(chosen);
    this.#o.reload('view-changed');
    return true;
  }

  async #dropItems(end: DragEnd, modifiers: { shiftKey: boolean; altKey: boolean }): Promise<void> {
    const grid = this.#grid;
    const t = end.target;
    if (!t || (t.type !== 'sidebar-collection' && t.type !== 'gallery-folder') || end.set.folders.includes(t.id))
      return;
    const s = grid.selector.current;
    let assets = end.set.assets;
    let check: ViewCheck | undefined;
    if (s.selectAll && hasSelection(s)) {
      const resolved = await grid.selector.resolve();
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
      userCollectionIds: get(this.#o.collections.userCollections).map((c) => c.id),
      modifiers,
      favoriteOf: s.selectAll ? undefined : (id) => index.get(id)?.isFavorite,
    });
    if (plan.result.action === 'none') return;
    try {
      await runDropPlan(plan, this.#o.runner, check);
    } catch (e) {
      if (this.#refusedForChange(e, s)) return;
      console.error('[AssetGrid] Drop failed:', e);
      this.#o.reload('drop-failed-rollback');
      return;
    }
    this.#applyResult(plan.result, s);
  }

  // Tags released on an asset card: the selection when the card belongs to it (or select-all
  // is on), else the card alone.
  async #dropTags(assetId: number, tagIds: number[]): Promise<void> {
    const s = this.#grid.selector.current;
    let assetIds = [assetId];
    let check: ViewCheck | undefined;
    if (s.selectAll || (explicitAssets(s).length > 0 && isAssetSelected(s, assetId))) {
      const resolved = await this.#grid.selector.resolve();
      if (!resolved) return;
      ({ ids: assetIds, check } = resolved);
    }
    try {
      await dropTagsQueued(assetIds, tagIds, undefined, this.#o.queue, check);
      dispatch('tagsAdded', { assetIds, tagIds });
    } catch (e) {
      if (this.#refusedForChange(e, s)) return;
      console.error('[AssetGrid] handleDrop: Failed to add tags to assets:', e);
    }
  }

  // The release of a tag drag, seen before the Tags panel's own handler: a drop the gallery
  // consumes is marked handled at once, and the flags are cleared.
  #releaseTags(at: Point): void {
    const t = this.#tagHover.update(at, 'tags', false);
    this.#tagHover.clear();
    if (t?.type === 'asset-card') {
      const ids = tagDrag().ids;
      if (ids.length) markTagDropHandled();
      clearTagDrag();
      if (ids.length) void this.#dropTags(Number(t.id), ids);
      return;
    }
    if (t) markTagDropHandled();
    clearTagDrag();
  }

  readonly #onMove = (e: PointerEvent) => {
    if (tagDrag().dragging) this.#tagHover.update(pointOf(e), 'tags', false);
    else if (this.#tagHover.target) this.#tagHover.clear();
    this.#session.pointerMove(pointOf(e), e.buttons);
  };
  readonly #onUp = (e: PointerEvent) => {
    if (tagDrag().dragging) this.#releaseTags(pointOf(e));
    const end = this.#session.release(pointOf(e));
    if (end) void this.#dropItems(end, { shiftKey: e.shiftKey, altKey: e.altKey });
  };
  readonly #onClick = (e: MouseEvent) => {
    if (!this.#session.takeClick()) return;
    e.stopPropagation();
    e.preventDefault();
  };
  readonly #onCancel = () => this.#session.cancel();

  // A press during a tag drag is part of that drag.
  pointerDown(e: PointerEvent): void {
    this.#session.pointerDown(tagDrag().dragging ? null : pressedCard(e.target), e.button, pointOf(e));
  }

  // Adds the window listeners (the release and the click in the capture phase, ahead of every
  // other handler); answers the function that removes them and ends a drag.
  listen(): () => void {
    const added: [string, EventListener, boolean][] = [
      ['pointermove', this.#onMove as EventListener, false],
      ['pointerup', this.#onUp as EventListener, true],
      ['click', this.#onClick as EventListener, true],
      ['pointercancel', this.#onCancel, false],
    ];
    for (const [name, fn, capture] of added) window.addEventListener(name, fn, capture);
    return () => {
      for (const [name, fn, capture] of added) window.removeEventListener(name, fn, capture);
      this.#session.cancel();
      this.#tagHover.clear();
    };
  }
}
