// The decisions of the context menu that need no page: where a card goes, which item the
// arrow keys reach, how streamed batches build a submenu, and when "create" is offered.
import type { MenuItem } from '../../stores/context-menu';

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
  private replaceNext = false;

  push(batch: MenuItem[]): MenuItem[] {
    if (batch.length > 0 && batch[0].id === RESET_ID) {
      this.replaceNext = true;
      return this.items;
    }
    this.items = this.replaceNext ? [...batch] : [...this.items, ...batch];
    this.replaceNext = false;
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
