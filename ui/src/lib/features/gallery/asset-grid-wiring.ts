// The gallery grid's ties to the rest of the page: the "Selection Too Large" message,
// restoring the collection selection on Move Back, and the teardown of its window listeners
// when the dock container goes.
import { activeCollectionId, navigationHistoryStore, selectedCollectionIds, type NavigationHistory } from '../../stores/collections';
import { confirmDialog } from '../../stores/confirm-dialog';

export interface GlContainerLike {
  on?: (event: string, listener: () => void) => unknown;
}

export function showTooLarge(title: string, message: string): void {
  confirmDialog.open({ title, message, buttons: [{ label: 'OK', variant: 'primary', autoClose: true }] });
}

export function restoreNavigation(h: NavigationHistory): void {
  selectedCollectionIds.set([...h.previousSelectedIds]);
  activeCollectionId.set(h.previousActiveId);
  navigationHistoryStore.set(null);
}

export interface TeardownParts {
  listeners: [string, EventListener][];
  stops: (() => void)[];
  glContainer?: GlContainerLike;
  cleanup: () => void;
}

// Adds the window listeners; the answered function (called once, by whichever comes first of
// the container's "destroy", the Gallery tab closing or the component going) removes them and
// runs the clean-up.
export function gridTeardown(p: TeardownParts): () => void {
  let done = false;
  for (const [name, fn] of p.listeners) window.addEventListener(name, fn);
  const teardown = () => {
    if (done) return;
    done = true;
    for (const [name, fn] of p.listeners) window.removeEventListener(name, fn);
    p.stops.forEach((stop) => stop());
    p.cleanup();
  };
  p.glContainer?.on?.('destroy', teardown);
  return teardown;
}
