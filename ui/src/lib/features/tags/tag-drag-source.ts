// Dragging tags out of the Tags panel: a press on a chip followed by a move of more than 5 px
// raises the shared tag-drag flags, shows a ghost with the count, dims the dragged chips and,
// while the pointer rests on the "Gallery" or "Tags" tab header, brings that panel to the
// front so that tags can be carried to a hidden gallery. The gallery takes the drop.
import { readonly as readOnly, writable, type Readable } from 'svelte/store';
import { clearTagDrag, markTagDropHandled, resetTagDropHandled, startTagDrag, tagDrag } from '../../core/tag-drag';
import { animationClock, type Clock } from '../../core/clock';
import type { Modifiers, TagItem } from './tags-logic';
import { DragGhost, GHOST_OFFSET_PX } from '../../widgets/drag-ghost';

export const DRAG_THRESHOLD_PX = 5;
export const TAB_CHECK_MS = 200;
export const CLICK_GUARD_MS = 100;

// ---- rules ----

// What a drag from the pressed chip carries: the selection when the chip is part of a
// selection of several (in click order), else the chip alone, which a plain press also makes
// the only selection (`select`; null leaves the selection as it is).
export function dragSet(
  order: readonly TagItem[],
  selected: ReadonlySet<number>,
  pressedId: number,
  mods: Modifiers,
): { ids: number[]; select: Set<number> | null } {
  if (selected.has(pressedId) && selected.size > 1) {
    const listed = order.filter((t) => selected.has(t.id)).map((t) => t.id);
    const rest = [...selected].filter((id) => !listed.includes(id));
    return { ids: [...listed, ...rest], select: null };
  }
  return { ids: [pressedId], select: mods.shift || mods.toggle ? null : new Set([pressedId]) };
}

export const ghostText = (count: number): string => `${count} ${count === 1 ? 'tag' : 'tags'}`;

export function movedBeyond(from: { x: number; y: number }, x: number, y: number, limit = DRAG_THRESHOLD_PX): boolean {
  return Math.hypot(x - from.x, y - from.y) > limit;
}

const FRONT_PANELS: Readonly<Record<string, string>> = { Gallery: 'GalleryPanel', Tags: 'TagsPanel' };

// The panel a tab header brings to the front while tags are dragged over it.
export function panelForTab(title: string | null | undefined): { type: string; title: string } | null {
  const t = (title ?? '').trim();
  return Object.hasOwn(FRONT_PANELS, t) ? { type: FRONT_PANELS[t], title: t } : null;
}

// The release: over the Tags panel the drag is cancelled and counts as handled; elsewhere the
// flags go unless the gallery took the drop.
export function releaseAction(overPanel: boolean, handledByGallery: boolean): { clear: boolean; markHandled: boolean } {
  if (overPanel) return { clear: true, markHandled: true };
  return { clear: !handledByGallery, markHandled: false };
}

// ---- the drag on the page ----

export interface TagDragHost {
  root: () => HTMLElement | undefined;
  order: () => readonly TagItem[];
  selected: () => ReadonlySet<number>;
  select: (ids: Set<number>) => void;
  deletedView: () => boolean;
  openTab: (type: string, title: string) => void;
}

interface Press {
  id: number;
  x: number;
  y: number;
  mods: Modifiers;
}

function tabTitleAt(x: number, y: number): string | null {
  const el = document.elementFromPoint(x, y);
  const tab = el?.closest('.lm_tab');
  if (!tab) return null;
  return (tab.querySelector('.lm_title')?.textContent ?? tab.getAttribute('title') ?? '').trim();
}

// One panel's tag drag: the press, the ghost, the tab timer and the click guard are its own.
export class TagDragSource {
  readonly #host: TagDragHost;
  readonly #dragged = writable<ReadonlySet<number>>(new Set());
  readonly dragged: Readable<ReadonlySet<number>> = readOnly(this.#dragged);
  readonly #ghost = new DragGhost();
  #press: Press | null = null;
  #dragging = false;
  #pointer = { x: 0, y: 0 };
  readonly #clock: Pick<Clock, 'now' | 'setInterval' | 'clearInterval'>;
  // An interval, the drag's alone: the widgets' holder keeps one-shot timers.
  #tabTimer: unknown = null;
  #guardUntil = 0;

  // The click guard reads the time since the page loaded, which a change of the system's
  // clock never moves.
  constructor(host: TagDragHost, clock: Pick<Clock, 'now' | 'setInterval' | 'clearInterval'> = animationClock) {
    this.#host = host;
    this.#clock = clock;
  }

  #place(x: number, y: number): void {
    this.#ghost.move({ x: x + GHOST_OFFSET_PX, y: y + GHOST_OFFSET_PX });
  }

  #bringTabToFront(): void {
    const target = panelForTab(tabTitleAt(this.#pointer.x, this.#pointer.y));
    if (target) this.#host.openTab(target.type, target.title);
  }

  #begin(p: Press): void {
    const host = this.#host;
    const r = dragSet(host.order(), host.selected(), p.id, p.mods);
    if (r.select) host.select(r.select);
    this.#dragging = true;
    startTagDrag(r.ids);
    this.#dragged.set(new Set(r.ids));
    this.#ghost.show(ghostText(r.ids.length), {
      x: this.#pointer.x + GHOST_OFFSET_PX,
      y: this.#pointer.y + GHOST_OFFSET_PX,
    });
    document.body.classList.add('dragging-items');
    this.#tabTimer = this.#clock.setInterval(() => this.#bringTabToFront(), TAB_CHECK_MS);
  }

  #undo(): void {
    this.#ghost.remove();
    this.#dragged.set(new Set());
    document.body.classList.remove('dragging-items');
    if (this.#tabTimer !== null) this.#clock.clearInterval(this.#tabTimer);
    this.#tabTimer = null;
  }

  // A press on a chip: remembered until the pointer moves far enough or is released.
  press(e: PointerEvent, tagId: number): void {
    if (e.button !== 0 || this.#host.deletedView()) return;
    this.#press = {
      id: tagId,
      x: e.clientX,
      y: e.clientY,
      mods: { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey },
    };
  }

  move(e: PointerEvent): void {
    this.#pointer = { x: e.clientX, y: e.clientY };
    if (this.#dragging) this.#place(this.#pointer.x, this.#pointer.y);
    else if (this.#press && movedBeyond(this.#press, e.clientX, e.clientY)) this.#begin(this.#press);
  }

  release(e: PointerEvent): void {
    const wasDragging = this.#dragging;
    this.#press = null;
    if (!wasDragging) return;
    this.#dragging = false;
    const root = this.#host.root();
    const r = releaseAction(!!root && root.contains(e.target as Node | null), tagDrag().handled);
    this.#undo();
    if (r.clear) clearTagDrag();
    if (r.markHandled) markTagDropHandled();
    resetTagDropHandled();
    this.#guardUntil = this.#clock.now() + CLICK_GUARD_MS;
  }

  // Clicks right after a drag belong to the drag.
  swallowsClick(): boolean {
    return this.#clock.now() < this.#guardUntil;
  }

  get active(): boolean {
    return this.#dragging;
  }

  destroy(): void {
    if (this.#dragging) clearTagDrag();
    this.#dragging = false;
    this.#press = null;
    this.#undo();
  }
}

// The dock's own way of bringing a panel to the front.
export function dockOpenTab(type: string, title: string): void {
  (
    globalThis as { __ovDockInstance?: { openTab(type: string, title: string): boolean } | null }
  ).__ovDockInstance?.openTab(type, title);
}
