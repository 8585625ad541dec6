// The plain rules of dragging rows in the collections tree: which rows a press drags, where
// over a row a drop lands, where the lifted rows are drawn, how fast the sidebar scrolls near
// its edges, and in which order the dragged rows are moved.
import type { TargetZone } from '../../stores/collections/tree-ops';

export const DRAG_THRESHOLD_PX = 5;
export const COLLAPSE_ABOVE_DESCENDANTS = 5;
export const HOVER_EXPAND_MS = 500;
export const HIT_TEST_INTERVAL_MS = 16;
export const AUTO_SCROLL_EDGE_PX = 50;
export const AUTO_SCROLL_MAX_PX = 20;
export const LIFTED_MARGIN_PX = 10;

interface ParentLink {
  id: string;
  parentId: string | null;
}

// "before" in the top quarter of the row, "after" in the bottom quarter, "inside" between.
export function dropZone(pointerY: number, rowTop: number, rowHeight: number): TargetZone {
  const at = (pointerY - rowTop) / (rowHeight || 1);
  if (at < 0.25) return 'before';
  if (at > 0.75) return 'after';
  return 'inside';
}

export function movedFarEnough(fromX: number, fromY: number, x: number, y: number): boolean {
  return Math.hypot(x - fromX, y - fromY) >= DRAG_THRESHOLD_PX;
}

// The rows a press on `pressedId` drags: the whole selection in visible order when the pressed
// row is part of a selection of several, else the pressed row; a row whose ancestor is also
// dragged is left out, since it travels inside that ancestor.
export function draggedSet(
  pressedId: string,
  selected: readonly string[],
  visibleOrder: readonly string[],
  nodes: readonly ParentLink[],
): string[] {
  const known = new Set(nodes.map((n) => n.id));
  const chosen = new Set(selected);
  const ids =
    selected.length > 1 && chosen.has(pressedId)
      ? [
          ...visibleOrder.filter((id) => chosen.has(id)),
          ...selected.filter((id) => known.has(id) && !visibleOrder.includes(id)),
        ].filter((id) => known.has(id))
      : [pressedId];
  const parentOf = new Map(nodes.map((n) => [n.id, n.parentId]));
  const inSet = new Set(ids);
  const hasDraggedAncestor = (id: string): boolean => {
    const seen = new Set<string>([id]);
    for (let p = parentOf.get(id) ?? null; p !== null && !seen.has(p); p = parentOf.get(p) ?? null) {
      if (inSet.has(p)) return true;
      seen.add(p);
    }
    return false;
  };
  const topMost = ids.filter((id) => !hasDraggedAncestor(id));
  return topMost.length > 0 ? topMost : [pressedId];
}

// The visible rows that are lifted with a drag: every dragged row and the visible rows below
// it, in visible order, the pressed row first.
export function liftedRows(pressedId: string, dragged: readonly string[], visible: readonly ParentLink[]): string[] {
  const parentOf = new Map(visible.map((n) => [n.id, n.parentId]));
  const roots = new Set(dragged);
  const under = (id: string): boolean => {
    const seen = new Set<string>();
    for (let cur: string | null = id; cur !== null && !seen.has(cur); cur = parentOf.get(cur) ?? null) {
      if (roots.has(cur)) return true;
      seen.add(cur);
    }
    return false;
  };
  const rows = visible.filter((n) => under(n.id)).map((n) => n.id);
  return [pressedId, ...rows.filter((id) => id !== pressedId)];
}

// The top of the pressed row while it follows the pointer, kept 10 px inside the window.
export function liftedTop(pointerY: number, offsetY: number, rowHeight: number, windowHeight: number): number {
  const top = pointerY - offsetY;
  const max = windowHeight - rowHeight - LIFTED_MARGIN_PX;
  return Math.max(LIFTED_MARGIN_PX, Math.min(top, max));
}

// Pixels to scroll this frame: negative towards the top, positive towards the bottom, faster
// the closer the pointer is to the edge; 0 outside the edge bands or when the area cannot
// scroll that way.
export function autoScrollStep(
  pointerY: number,
  area: { top: number; bottom: number; scrollTop: number; scrollHeight: number; clientHeight: number },
): number {
  const fromTop = pointerY - area.top;
  const fromBottom = area.bottom - pointerY;
  const speed = (distance: number) => (1 - Math.max(0, distance) / AUTO_SCROLL_EDGE_PX) * AUTO_SCROLL_MAX_PX;
  if (fromTop < AUTO_SCROLL_EDGE_PX && area.scrollTop > 0) return -speed(fromTop);
  if (fromBottom < AUTO_SCROLL_EDGE_PX && area.scrollTop + area.clientHeight < area.scrollHeight)
    return speed(fromBottom);
  return 0;
}

// The dragged rows in the order they are moved: "after" a row takes them last first, so that
// they end behind it in their previous order; the target never moves onto itself.
export function moveOrder(dragged: readonly string[], targetId: string, zone: TargetZone): string[] {
  const ids = dragged.filter((id) => id !== targetId);
  return zone === 'after' ? ids.reverse() : ids;
}
