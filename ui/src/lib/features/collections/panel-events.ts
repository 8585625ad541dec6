// What the collections panel hears while it is mounted: the sidebar's and the tree's window
// events, the document's keys and clicks that end its editors, and presses on its empty space.
import { pageClock, type Clock } from '../../core/clock';
import { on as onWindowEvent, type WindowEvents } from '../../core/window-events';
import type { SelectionRequest } from '../../stores/collections.svelte';
import type { CollectionSortState } from '../../stores/collections/edit-ops';
import {
  clickEndsRename,
  f2Renames,
  pressClears,
  rowClickOutcome,
  selectionFromRow,
  type NewRowState,
  type RenameState,
} from './collections-panel';

interface Editor<S> {
  subscribe(run: (value: S) => void): () => void;
}

export interface PanelSources {
  doc: EventTarget;
  // The open new-collection row's element.
  newRowElement: () => Element | null | undefined;
  newRow: Editor<NewRowState> & { open(): void; commit(): Promise<void>; cancel(): void };
  rename: Editor<RenameState | null> & {
    start(id: string, name: string): void;
    commit(id: string, text: string): Promise<void>;
    cancel(): void;
  };
  // The rename box's text as the user has typed it.
  renameText: () => string;
  selected: () => readonly string[];
  activeId: () => string | null;
  nameOf: (id: string) => string;
  applySelection: (request: SelectionRequest) => void;
  clearSelection: () => void;
  // Ends a search, when there is one.
  endSearch: () => void;
  setSort: (sort: CollectionSortState) => void;
  onWindow?: typeof onWindowEvent;
}

// Starts hearing; answers the function that stops every listener.
export function listenToPanel(src: PanelSources): () => void {
  const onWindow = src.onWindow ?? onWindowEvent;
  let gridHasSelection = false;
  let row: NewRowState = { open: false, text: '' };
  let renaming: RenameState | null = null;
  const stops = [src.newRow.subscribe((s) => (row = s)), src.rename.subscribe((s) => (renaming = s))];

  const onSelect = (detail: WindowEvents['select']) => {
    const request = selectionFromRow(detail);
    if (!request) return;
    src.endSearch();
    src.applySelection(request);
  };

  const onKey = (event: Event) => {
    const e = event as KeyboardEvent;
    if (e.key === 'F2') {
      const id = f2Renames({
        newRowOpen: row.open,
        renaming: renaming !== null,
        gridHasSelection,
        selected: src.selected(),
      });
      if (!id) return;
      e.preventDefault();
      src.rename.start(id, src.nameOf(id));
    } else if (e.key === 'Escape') {
      if (renaming) src.rename.cancel();
      else if (row.open) src.newRow.cancel();
    } else if (e.key === 'Enter' && row.open) {
      void src.newRow.commit();
    }
  };

  const onClick = (event: Event) => {
    if (row.open) {
      const outcome = rowClickOutcome(event.target, src.newRowElement(), row.text);
      if (outcome === 'commit') void src.newRow.commit();
      else if (outcome === 'cancel') src.newRow.cancel();
    }
    if (renaming && clickEndsRename(event.target)) void src.rename.commit(renaming.id, src.renameText());
  };

  src.doc.addEventListener('keydown', onKey);
  src.doc.addEventListener('click', onClick);
  stops.push(
    onWindow('createCollection', () => src.newRow.open()),
    onWindow('sortCollections', (d) => {
      src.setSort({ sortBy: d.sortBy, sortDirection: d.sortDirection });
      console.log('[CollectionsPanel] 📝 Оновлено collectionSortState', d);
    }),
    onWindow('select', onSelect),
    onWindow('assetGridSelectionChanged', (d) => (gridHasSelection = !!d?.hasSelection)),
  );
  return () => {
    src.doc.removeEventListener('keydown', onKey);
    src.doc.removeEventListener('click', onClick);
    stops.forEach((stop) => stop());
  };
}

// A press inside the panel, heard before its rows and controls hear it.
export function pressOnPanel(src: Pick<PanelSources, 'selected' | 'activeId' | 'clearSelection'>) {
  return (event: Event) => {
    if (pressClears(event.target, src.selected().length, src.activeId())) src.clearSelection();
  };
}

// Focus for a box that has just been asked for: on the next frame, or 50 ms later when it is
// not drawn yet.
export function focusSoon(
  box: () => HTMLElement | null | undefined,
  clock: Pick<Clock, 'frame' | 'setTimeout'> = pageClock,
): void {
  clock.frame(() => {
    const el = box();
    if (el) el.focus();
    else clock.setTimeout(() => box()?.focus(), 50);
  });
}
