// Tags carried from the Tags panel onto the gallery's cards. Both sides read the same window
// flags: the panel raises them when a drag starts, the gallery marks a drop it consumed, and
// the panel clears what is left when the release reaches it.

interface TagDragWindow {
  __ovDraggingTags?: boolean;
  __ovDraggedTagIds?: number[];
  __ovDropHandled?: boolean;
}

const flags = (): TagDragWindow => globalThis as TagDragWindow;

export function tagDrag(): { dragging: boolean; ids: number[]; handled: boolean } {
  const w = flags();
  return {
    dragging: w.__ovDraggingTags === true,
    ids: [...(w.__ovDraggedTagIds ?? [])],
    handled: w.__ovDropHandled === true,
  };
}

export function startTagDrag(ids: number[]): void {
  const w = flags();
  w.__ovDraggingTags = true;
  w.__ovDraggedTagIds = [...ids];
  w.__ovDropHandled = false;
}

export function markTagDropHandled(): void {
  flags().__ovDropHandled = true;
}

// Ends the drag; whether the drop was handled stays readable until it is reset.
export function clearTagDrag(): void {
  const w = flags();
  w.__ovDraggingTags = false;
  w.__ovDraggedTagIds = [];
}

export function resetTagDropHandled(): void {
  flags().__ovDropHandled = false;
}
