// Dragging gallery cards: a press on an asset or folder card becomes a drag once the pointer
// moved more than 5 px with the button held; the ghost follows the pointer, the element under
// it is resolved to a drop target (a tree row or system entry, a folder card, and during a tag
// drag an asset card or the Tags panel), and the release hands the last target to the drop.
// The page's side (hit-testing, the ghost element, highlights, the tree's stores, timers) is
// given by `DragPage`.
import type { Clock } from '../../../core/clock';
import { Timers, type TimerSlot } from '../../../widgets/timers';
import type { GridSelection } from '../grid-selection';
import type { TargetType, TargetZone } from './drop-rules';
import { GHOST_OFFSET_PX } from '../../../widgets/drag-ghost';

export const DRAG_THRESHOLD_PX = 5;
export const EXPAND_DELAY_MS = 500;
// Of a tree row's height, the top and bottom parts that place a dragged folder before or
// after the row rather than inside it.
export const EDGE_ZONE = 0.25;

export const ghostText = (n: number): string => `${n} ${n === 1 ? 'item' : 'items'}`;

export interface Point {
  x: number;
  y: number;
}

// What the hover reads of an element (a DOM element in the page).
export interface HitElement {
  closest(selector: string): HitElement | null;
  getAttribute(name: string): string | null;
  getBoundingClientRect(): { top: number; height: number };
}

export interface HoverTarget {
  element: HitElement;
  id: string;
  type: TargetType;
  zone: TargetZone;
  // Whether the element is drawn as the drop target.
  highlight: boolean;
}

export type DragKind = 'items' | 'tags';

// Before, inside or after a tree row, by where the pointer is on it.
export function zoneAt(rect: { top: number; height: number }, y: number): TargetZone {
  const part = rect.height > 0 ? (y - rect.top) / rect.height : 0.5;
  if (part < EDGE_ZONE) return 'before';
  if (part > 1 - EDGE_ZONE) return 'after';
  return 'inside';
}

// The drop target under the pointer. Tree rows and system entries take both kinds of drag;
// a tag drag also takes asset cards and the Tags panel (and folder cards, which consume the
// drop without a highlight), an item drag also takes folder cards.
export function hoverTarget(
  hit: HitElement | null,
  y: number,
  kind: DragKind,
  foldersDragged: boolean,
): HoverTarget | null {
  if (!hit) return null;
  const node = hit.closest('[data-node-id]');
  if (node) {
    const id = node.getAttribute('data-node-id') || node.getAttribute('data-collection-id');
    if (!id) return null;
    const zone = kind === 'items' && foldersDragged ? zoneAt(node.getBoundingClientRect(), y) : 'inside';
    return { element: node, id, type: 'sidebar-collection', zone, highlight: true };
  }
  const folder = hit.closest('.folder-card[data-folder-id]');
  if (kind === 'tags') {
    const panel = hit.closest('.tags-panel');
    if (panel) return { element: panel, id: '', type: 'tags-panel', zone: 'inside', highlight: false };
    const card = hit.closest('.card[data-asset-id]');
    const assetId = card?.getAttribute('data-asset-id');
    if (card && assetId) return { element: card, id: assetId, type: 'asset-card', zone: 'inside', highlight: true };
    const folderId = folder?.getAttribute('data-folder-id');
    if (folder && folderId)
      return { element: folder, id: folderId, type: 'gallery-folder', zone: 'inside', highlight: false };
    return null;
  }
  const folderId = folder?.getAttribute('data-folder-id');
  if (folder && folderId)
    return { element: folder, id: folderId, type: 'gallery-folder', zone: 'inside', highlight: true };
  return null;
}

export type PressedCard = { kind: 'asset'; id: number } | { kind: 'folder'; id: string };

export interface DraggedSet {
  assets: number[];
  folders: string[];
  // Whether the drop resolves the whole request (select-all).
  selectAll: boolean;
  // The count the ghost shows.
  count: number;
  // The selection to apply when the pressed card was not selected (it is dragged alone).
  select: PressedCard | null;
}

const isSelected = (s: GridSelection, card: PressedCard): boolean =>
  card.kind === 'folder' ? s.folders.has(card.id) : s.selectAll ? !s.deselected.has(card.id) : s.assets.has(card.id);

// What a drag from `card` carries: the selection when the card is part of it (with select-all,
// the explicit selection plus the pressed asset; the drop resolves the rest), else the card
// alone, which then becomes the selection.
export function draggedSet(s: GridSelection, card: PressedCard, effectiveAssetCount: number): DraggedSet {
  if (!isSelected(s, card)) {
    return card.kind === 'asset'
      ? { assets: [card.id], folders: [], selectAll: false, count: 1, select: card }
      : { assets: [], folders: [card.id], selectAll: false, count: 1, select: card };
  }
  const folders = [...s.folders];
  const assets = [...s.assets].filter((id) => !s.deselected.has(id));
  if (card.kind === 'asset' && !assets.includes(card.id)) assets.push(card.id);
  const count = s.selectAll ? effectiveAssetCount + folders.length : assets.length + folders.length;
  return { assets, folders, selectAll: s.selectAll, count, select: null };
}

export interface DragPage {
  // Only the UE Library workspace drags cards.
  enabled: () => boolean;
  // The dragged set at the threshold move (the page selects a card dragged alone).
  pick: (card: PressedCard) => DraggedSet;
  hitAt: (p: Point) => HitElement | null;
  showGhost: (text: string, at: Point) => void;
  moveGhost: (at: Point) => void;
  removeGhost: () => void;
  markDragged: (set: DraggedSet | null) => void;
  setHighlight: (element: HitElement, on: boolean) => void;
  setDragOver: (v: { targetId: string | null; zone: TargetZone | null }) => void;
  expand: (id: string) => void;
  // The timer that opens a row held under the pointer.
  clock: Pick<Clock, 'setTimeout' | 'clearTimeout'>;
}

// The hover of one drag (cards or tags): the current target with its highlight, the tree's
// drop mark and the timer that opens a row held under the pointer for 500 ms.
export class DragHover {
  target: HoverTarget | null = null;
  readonly #expand: TimerSlot;
  readonly #p: DragPage;

  constructor(page: DragPage) {
    this.#p = page;
    this.#expand = new Timers(page.clock).slot();
  }

  update(at: Point, kind: DragKind, foldersDragged: boolean): HoverTarget | null {
    const next = hoverTarget(this.#p.hitAt(at), at.y, kind, foldersDragged);
    const prev = this.target;
    if (prev && next && prev.element === next.element && prev.type === next.type) {
      if (next.type === 'sidebar-collection' && next.zone !== prev.zone)
        this.#p.setDragOver({ targetId: next.id, zone: next.zone });
      this.target = next;
      return next;
    }
    this.clear();
    this.target = next;
    if (!next) return null;
    if (next.highlight) this.#p.setHighlight(next.element, true);
    if (next.type === 'sidebar-collection') {
      this.#p.setDragOver({ targetId: next.id, zone: next.zone });
      const id = next.id;
      this.#expand.start(EXPAND_DELAY_MS, () => this.#p.expand(id));
    }
    return next;
  }

  clear(): void {
    const prev = this.target;
    this.target = null;
    this.#expand.cancel();
    if (!prev) return;
    if (prev.highlight) this.#p.setHighlight(prev.element, false);
    if (prev.type === 'sidebar-collection') this.#p.setDragOver({ targetId: null, zone: null });
  }
}

export interface DragEnd {
  set: DraggedSet;
  target: HoverTarget | null;
}

// One card drag at a time, from the press to the release.
export class CardDragSession {
  #press: { card: PressedCard; start: Point } | null = null;
  #set: DraggedSet | null = null;
  #swallowClick = false;
  readonly hover: DragHover;
  readonly #p: DragPage;

  constructor(page: DragPage) {
    this.#p = page;
    this.hover = new DragHover(page);
  }

  get dragging(): boolean {
    return this.#set !== null;
  }

  // A press on a card with the primary or secondary button.
  pointerDown(card: PressedCard | null, button: number, at: Point): void {
    this.#swallowClick = false;
    if (!card || (button !== 0 && button !== 2) || !this.#p.enabled()) return;
    this.#press = { card, start: at };
  }

  pointerMove(at: Point, buttons: number): void {
    const press = this.#press;
    if (!press) return;
    if (buttons === 0) {
      this.cancel();
      return;
    }
    if (!this.#set) {
      if (Math.abs(at.x - press.start.x) <= DRAG_THRESHOLD_PX && Math.abs(at.y - press.start.y) <= DRAG_THRESHOLD_PX)
        return;
      this.#set = this.#p.pick(press.card);
      this.#p.showGhost(ghostText(this.#set.count), ghostAt(at));
      this.#p.markDragged(this.#set);
    } else this.#p.moveGhost(ghostAt(at));
    this.hover.update(at, 'items', this.#set.folders.length > 0);
  }

  // The release: answers the dragged set and the target under the release point when a drag
  // was under way (the page then drops), null after a plain press.
  release(at: Point): DragEnd | null {
    const set = this.#set;
    if (!set) {
      this.#press = null;
      return null;
    }
    const target = this.hover.update(at, 'items', set.folders.length > 0);
    this.cancel();
    this.#swallowClick = true;
    return { set, target };
  }

  // Ends the drag without a drop: the ghost, the highlight, the tree's mark and the cards'
  // look are restored.
  cancel(): void {
    this.#press = null;
    this.hover.clear();
    if (!this.#set) return;
    this.#set = null;
    this.#p.removeGhost();
    this.#p.markDragged(null);
  }

  // Whether a click is the one that ends a drag (and is swallowed).
  takeClick(): boolean {
    const swallow = this.#swallowClick;
    this.#swallowClick = false;
    return swallow;
  }
}

const ghostAt = (p: Point): Point => ({ x: p.x + GHOST_OFFSET_PX, y: p.y + GHOST_OFFSET_PX });
