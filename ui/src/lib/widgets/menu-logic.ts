// The decisions of the context menu that need no page: where a card goes, which item the
// arrow keys reach, how streamed batches build a submenu, and when "create" is offered.
import type { MenuItem } from '../stores/context-menu';

export const EDGE_MARGIN = 8;
export const SUBMENU_GAP = 4;
export const SUBMENU_GAP_AUTO = 1;
export const RESET_ID = '__RESET__';

export interface Size {
  width: number;
  height: number;
}

// A card opened at (x, y) moved inside the viewport, 8 px from every edge.
export function placeMenu(x: number, y: number, card: Size, viewport: Size): { x: number; y: number } {
  let nx = x;
  let ny = y;
  if (nx + card.width + EDGE_MARGIN > viewport.width) nx = viewport.width - card.width - EDGE_MARGIN;
  if (ny + card.height + EDGE_MARGIN > viewport.height) ny = viewport.height - card.height - EDGE_MARGIN;
  return { x: Math.max(EDGE_MARGIN, nx), y: Math.max(EDGE_MARGIN, ny) };
}

export interface Anchor {
  left: number;
  right: number;
  top: number;
}

// A submenu beside the menu (or the click point in auto-open mode): right when it fits, else
// left, else on the roomier side against the margin; vertically beside the hovered item.
export function placeSubmenu(
  anchor: Anchor,
  card: Size,
  viewport: Size,
  opts: { auto: boolean; itemTop: number; menuHeight: number | null },
): { x: number; y: number; opensLeft: boolean } {
  const gap = opts.auto ? SUBMENU_GAP_AUTO : SUBMENU_GAP;
  const spaceRight = viewport.width - anchor.right - EDGE_MARGIN;
  const spaceLeft = anchor.left - EDGE_MARGIN;
  let x: number;
  let opensLeft = false;
  if (card.width + gap <= spaceRight) x = anchor.right + gap;
  else if (card.width + gap <= spaceLeft) {
    x = anchor.left - card.width - gap;
    opensLeft = true;
  } else if (spaceRight >= spaceLeft) x = viewport.width - card.width - EDGE_MARGIN;
  else {
    x = EDGE_MARGIN;
    opensLeft = true;
  }
  let y = opts.menuHeight !== null && card.height < opts.menuHeight ? opts.itemTop - 16 : anchor.top;
  x = Math.min(Math.max(x, EDGE_MARGIN), viewport.width - card.width - EDGE_MARGIN);
  y = Math.min(Math.max(y, EDGE_MARGIN), viewport.height - card.height - EDGE_MARGIN);
  return { x, y, opensLeft };
}

// What a submenu is placed against: the menu's card, or the click point itself when the menu
// opened straight into a submenu (its card is then hidden) or has no card yet. Only a card
// lets a short submenu line up with its item.
export function submenuAnchor(
  auto: boolean,
  clickPoint: { x: number; y: number },
  menuRect: { left: number; right: number; top: number; height: number } | null,
): { anchor: Anchor; menuHeight: number | null } {
  if (auto || !menuRect)
    return { anchor: { left: clickPoint.x, right: clickPoint.x, top: clickPoint.y }, menuHeight: null };
  return { anchor: { left: menuRect.left, right: menuRect.right, top: menuRect.top }, menuHeight: menuRect.height };
}

export function isSelectable(item: MenuItem): boolean {
  return !item.disabled && !item.isSeparator;
}

// The next highlighted index for Arrow Down (+1) or Up (-1), wrapping over separators and
// disabled items; -1 when nothing can be highlighted.
export function moveHighlight(items: MenuItem[], current: number, direction: 1 | -1): number {
  const n = items.length;
  if (n === 0) return -1;
  let i = current;
  if (i < 0) i = direction === 1 ? -1 : n;
  for (let step = 0; step < n; step++) {
    i = (((i + direction) % n) + n) % n;
    if (isSelectable(items[i])) return i;
  }
  return -1;
}

// Builds a streamed submenu: batches add up, and a batch starting with the reset marker is
// dropped and makes the next batch replace the list.
export class StreamedList {
  items: MenuItem[] = [];
  #replaceNext = false;

  push(batch: MenuItem[]): MenuItem[] {
    if (batch.length > 0 && batch[0].id === RESET_ID) {
      this.#replaceNext = true;
      return this.items;
    }
    this.items = this.#replaceNext ? [...batch] : [...this.items, ...batch];
    this.#replaceNext = false;
    return this.items;
  }
}

export function hasSubmenu(item: MenuItem): boolean {
  return !!(item.submenu || item.loadSubmenu || item.loadSubmenuStreaming || item.customSubmenu);
}

// Creating is offered for a non-empty name that no listed item already carries (any case).
export function canOfferCreate(owner: MenuItem | null, text: string, listed: MenuItem[]): boolean {
  if (!owner?.canCreateNew || !owner.onCreateNew) return false;
  const name = text.trim();
  if (!name) return false;
  const lower = name.toLowerCase();
  return !listed.some((i) => (i.label ?? '').toLowerCase() === lower);
}

export function isBlankSeparator(item: MenuItem): boolean {
  return !!item.isSeparator || !(item.label ?? '').trim();
}

// The items a submenu shows for a search text; inline children keep their parent visible.
export function filterItems(items: MenuItem[], text: string): MenuItem[] {
  const q = text.trim().toLowerCase();
  if (!q) return items;
  const matches = (i: MenuItem) => (i.label ?? '').toLowerCase().includes(q);
  return items.filter((i) => matches(i) || (i.inlineChildren ?? []).some(matches));
}

// The estimated submenu size before it has been measured.
export function estimateSubmenu(itemCount: number): Size {
  return { width: 220, height: Math.min(360, itemCount * 36 + (itemCount >= 2 ? 50 : 0) + 16) };
}

// The inline children a submenu row shows for a search text: all of them while the row's own
// label matches (or there is no text), else those that match.
export function inlineChildrenShown(row: MenuItem, text: string): MenuItem[] {
  const q = text.trim().toLowerCase();
  const children = row.inlineChildren ?? [];
  if (!q || (row.label ?? '').toLowerCase().includes(q)) return children;
  return children.filter((k) => (k.label ?? '').toLowerCase().includes(q));
}

// The set of unfolded inline rows with `index` folded or unfolded.
export function toggled(set: ReadonlySet<number>, index: number): Set<number> {
  const next = new Set(set);
  if (next.has(index)) next.delete(index);
  else next.add(index);
  return next;
}

// A submenu shows while an item owns it and it has something to show: items, a custom body,
// a create box, or the wait for its items.
export function submenuShown(
  ownerIndex: number,
  owner: MenuItem | null,
  itemCount: number,
  custom: boolean,
  loading: boolean,
): boolean {
  return ownerIndex >= 0 && (itemCount > 0 || custom || !!owner?.canCreateNew || loading);
}

// The search box shows for two items or more, or where a new entry can be made.
export function showsSearch(owner: MenuItem | null, itemCount: number): boolean {
  return itemCount >= 2 || !!owner?.canCreateNew;
}

// What the close delay does once it is over: a menu opened straight into its submenu closes
// when the pointer is not on the submenu; otherwise the submenu goes when the pointer is on
// neither card, or gives way to the item now hovered.
export function afterCloseDelay(s: {
  auto: boolean;
  onMain: boolean;
  onSub: boolean;
  hovered: number;
  subOwner: number;
}): 'close' | 'reset' | 'switch' | 'keep' {
  if (s.auto) return s.onSub ? 'keep' : 'close';
  if (!s.onMain && !s.onSub) return 'reset';
  if (s.onMain && s.hovered >= 0 && s.hovered !== s.subOwner) return 'switch';
  return 'keep';
}

// A key on the open menu: Escape closes (in the search box only once its text is empty), the
// arrows move the highlight, Enter or Space (outside the search box) picks the highlighted item.
export function menuKey(key: string, inSearch: boolean, searchText: string): 'close' | 'down' | 'up' | 'pick' | null {
  if (key === 'Escape') return inSearch && searchText ? null : 'close';
  if (key === 'ArrowDown') return 'down';
  if (key === 'ArrowUp') return 'up';
  if ((key === 'Enter' || key === ' ') && !inSearch) return 'pick';
  return null;
}

// A key in the submenu's search box: Enter creates, Escape clears a non-empty text.
export function searchKey(key: string, searchText: string): 'create' | 'clear' | null {
  if (key === 'Enter') return 'create';
  if (key === 'Escape' && searchText) return 'clear';
  return null;
}

// What hovering item `index` does: nothing (no such item, not selectable, or its submenu
// already shows), highlight it (it has no submenu), or open its submenu.
export function hoverAction(
  item: MenuItem | undefined,
  index: number,
  openOwner: number,
  openHasContent: boolean,
): 'ignore' | 'highlight' | 'open' {
  if (!item || !isSelectable(item)) return 'ignore';
  if (openOwner === index && (openHasContent || item.canCreateNew)) return 'ignore';
  return hasSubmenu(item) ? 'open' : 'highlight';
}

// The items of a fixed, loaded or streamed submenu. A streamed one reports each batch as it
// arrives through `shown`, which answers false once the submenu is no longer wanted; then this
// answers null. A failed load logs and answers no items, a failed stream one disabled row.
export async function submenuItems(item: MenuItem, shown: (items: MenuItem[]) => boolean): Promise<MenuItem[] | null> {
  if (item.submenu) return item.submenu;
  if (item.loadSubmenu) {
    try {
      return await item.loadSubmenu();
    } catch (e) {
      console.error('[ContextMenu] Failed to load submenu:', e);
      return [];
    }
  }
  if (!item.loadSubmenuStreaming) return [];
  const streamed = new StreamedList();
  try {
    for await (const batch of item.loadSubmenuStreaming()) {
      if (!shown(streamed.push(batch))) return null;
    }
    return streamed.items;
  } catch (e) {
    console.error('[ContextMenu] Failed to load streaming submenu:', e);
    return [{ label: 'Failed to load projects', disabled: true }];
  }
}

// A loaded submenu stays when it lists something or offers to create an entry.
export function keepsSubmenu(owner: MenuItem, itemCount: number): boolean {
  return itemCount > 0 || !!owner.canCreateNew;
}
