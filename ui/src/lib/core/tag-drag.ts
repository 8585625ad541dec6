// The tag drag shared by the Tags panel (which starts it) and the gallery (which takes the
// drop): three flags on the window, so that either side reads what the other set. The side
// that consumes a release marks it handled; the handled mark stays readable until the next
// drag starts.
declare global {
  interface Window {
    __ovDraggingTags?: boolean;
    __ovDraggedTagIds?: number[];
    __ovDropHandled?: boolean;
  }
}

export function tagDrag(): { dragging: boolean; ids: number[]; handled: boolean } {
  return {
    dragging: window.__ovDraggingTags === true,
    ids: Array.isArray(window.__ovDraggedTagIds) ? [...window.__ovDraggedTagIds] : [],
    handled: window.__ovDropHandled === true,
  };
}

export function startTagDrag(ids: number[]): void {
  window.__ovDraggingTags = true;
  window.__ovDraggedTagIds = [...ids];
  window.__ovDropHandled = false;
}

export function markTagDropHandled(): void {
  window.__ovDropHandled = true;
}

export function clearTagDrag(): void {
  window.__ovDraggingTags = false;
  window.__ovDraggedTagIds = [];
}
