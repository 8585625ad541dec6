// Whether a card's name is wider than the box it is drawn in: measured once the mouse has
// rested on the card for a moment, kept per card id so that the card can run the name as a
// marquee, and forgotten when a new first page replaces the cards.

export const NAME_CHECK_DELAY_MS = 50;

export type NameOwner = 'asset' | 'folder';
export type NameOverflowMap = ReadonlyMap<number | string, boolean>;

export interface NameWidths {
  // The drawn name (class "name-content").
  text: number;
  // The room inside its box (class "name-text"), padding taken off.
  box: number;
}

// Sub-pixel differences between a fractional text width and a whole-pixel box do not count.
const TOLERANCE_PX = 0.5;

export function nameOverflows(w: NameWidths): boolean {
  return w.box > 0 && w.text - w.box > TOLERANCE_PX;
}

// The map with `id` set; the same map when nothing changes, so that no card redraws.
export function withNameOverflow(map: NameOverflowMap, id: number | string, overflows: boolean): NameOverflowMap {
  if (map.get(id) === overflows) return map;
  const next = new Map(map);
  next.set(id, overflows);
  return next;
}

const ATTRIBUTE: Record<NameOwner, string> = { asset: 'data-asset-name-id', folder: 'data-folder-name-id' };

// Reads the widths from the page; null when the card is not drawn (scrolled away meanwhile).
export function measureName(root: ParentNode, owner: NameOwner, id: number | string): NameWidths | null {
  const marked = root.querySelector<HTMLElement>(`[${ATTRIBUTE[owner]}="${CSS.escape(String(id))}"]`);
  const box = marked?.classList.contains('name-text') ? marked : marked?.querySelector<HTMLElement>('.name-text');
  const text = box?.querySelector<HTMLElement>('.name-content');
  if (!box || !text) return null;
  const style = getComputedStyle(box);
  const padding = (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0);
  return { text: text.getBoundingClientRect().width, box: box.clientWidth - padding };
}
