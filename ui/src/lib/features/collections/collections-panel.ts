// The collections panel's decisions: what a press on its empty space clears, when F2 renames,
// how a row choice becomes a selection, and the two inline editors (the new-collection row and
// the rename of a tree row).
import { get, writable, type Readable } from 'svelte/store';
import type { WindowEvents } from '../../core/window-events';
import { isSystemId } from '../../repo/collection-ids';
import type { SelectionRequest } from '../../stores/collections.svelte';

const INTERACTIVE =
  'button, input, textarea, select, [contenteditable=""], [contenteditable="true"], [data-sidebar-interactive]';
const ROW = '[role="treeitem"], [data-node-id], [data-collection-row]';

const asElement = (target: EventTarget | null): Element | null =>
  target && typeof (target as Element).closest === 'function' ? (target as Element) : null;

// A press inside the panel that is on none of its rows or controls clears the selection and
// the active collection, when there is one of them to clear.
export function pressClears(target: EventTarget | null, selectedCount: number, activeId: string | null): boolean {
  const el = asElement(target);
  if (el && (el.closest(ROW) || el.closest(INTERACTIVE) || (el as HTMLElement).isContentEditable)) return false;
  return selectedCount > 0 || activeId !== null;
}

export interface RenameGate {
  newRowOpen: boolean;
  renaming: boolean;
  gridHasSelection: boolean;
  selected: readonly string[];
}

// F2 renames the one selected user collection, unless an editor is open or the grid holds
// a selection (F2 then belongs to the cards).
export function f2Renames(gate: RenameGate): string | null {
  if (gate.newRowOpen || gate.renaming || gate.gridHasSelection || gate.selected.length !== 1) return null;
  const id = gate.selected[0];
  return isSystemId(id) ? null : id;
}

// A row choice from the tree as a selection request; null for one without a node.
export function selectionFromRow(detail: WindowEvents['select'] | null | undefined): SelectionRequest | null {
  if (!detail?.nodeId) return null;
  const request: SelectionRequest = {
    nodeId: detail.nodeId,
    isSystem: isSystemId(detail.nodeId),
    modifiers: {
      ctrlKey: !!detail.modifiers?.ctrlKey,
      metaKey: !!detail.modifiers?.metaKey,
      shiftKey: !!detail.modifiers?.shiftKey,
    },
    visibleOrder: (detail.visibleOrder ?? []).filter((id) => !isSystemId(id)),
  };
  if (detail.forceSingle) request.forceSingle = true;
  return request;
}

// What a click somewhere in the page does to the open new-collection row. The controls that
// open it (marked `data-new-collection`) and the menus leave it as it is.
export function rowClickOutcome(
  target: EventTarget | null,
  row: Element | null | undefined,
  text: string,
): 'commit' | 'cancel' | 'none' {
  const el = asElement(target);
  if (!el || !el.isConnected || row?.contains(el)) return 'none';
  if (el.closest('[aria-label="Create new collection"], [data-new-collection], .cm-layer, .cm-card, [role="menu"]'))
    return 'none';
  return text.trim() ? 'commit' : 'cancel';
}

// Whether a click ends a rename: anywhere but a text box.
export function clickEndsRename(target: EventTarget | null): boolean {
  const el = asElement(target);
  return !el?.closest('input, textarea');
}

export interface NewRowState {
  open: boolean;
  text: string;
}

// The inline row that names a new top-level collection. One commit at a time; a blank name
// closes the row without creating; the new collection is selected alone (unless the creation
// answers no collection to select); a failure keeps the row open with its text.
export class NewCollectionRow {
  readonly #createCollection: (name: string) => Promise<{ id: string } | null>;
  readonly #selectAlone: (id: string) => void;
  readonly #state = writable<NewRowState>({ open: false, text: '' });
  #committing = false;

  // The panel spreads the row into one with its own `open`, so every member is an own field.
  readonly subscribe: Readable<NewRowState>['subscribe'] = this.#state.subscribe;

  constructor(src: {
    createCollection: (name: string) => Promise<{ id: string } | null>;
    selectAlone: (id: string) => void;
  }) {
    this.#createCollection = src.createCollection;
    this.#selectAlone = src.selectAlone;
  }

  open = (): void => this.#state.set({ open: true, text: '' });

  setText = (text: string): void => this.#state.update((s) => ({ ...s, text }));

  cancel = (): void => this.#state.set({ open: false, text: '' });

  commit = async (): Promise<void> => {
    const { open, text } = get(this.#state);
    if (!open || this.#committing) return;
    const name = text.trim();
    if (!name) {
      this.cancel();
      return;
    }
    this.#committing = true;
    try {
      const created = await this.#createCollection(name);
      this.cancel();
      if (created) this.#selectAlone(created.id);
    } catch (e) {
      console.error('Failed to create collection:', e);
    } finally {
      this.#committing = false;
    }
  };
}

export interface RenameState {
  id: string;
  name: string;
}

// The rename of one tree row: the tree shows the box, the panel commits what it hands back.
// A blank name ends the rename without change; a failure keeps the box.
export class CollectionRename {
  readonly #rename: (id: string, name: string) => Promise<void>;
  readonly #state = writable<RenameState | null>(null);
  #pending = false;

  // The panel spreads the rename into one with its own `start`, so every member is an own field.
  readonly subscribe: Readable<RenameState | null>['subscribe'] = this.#state.subscribe;

  constructor(src: { rename: (id: string, name: string) => Promise<void> }) {
    this.#rename = src.rename;
  }

  start = (id: string, name: string): void => this.#state.set({ id, name });

  cancel = (): void => this.#state.set(null);

  commit = async (id: string, text: string): Promise<void> => {
    const current = get(this.#state);
    if (!current || current.id !== id || this.#pending) return;
    const name = String(text ?? '').trim();
    if (!name) {
      this.#state.set(null);
      return;
    }
    this.#pending = true;
    try {
      await this.#rename(id, name);
      this.#state.set(null);
    } catch (e) {
      console.error('Failed to rename collection:', e);
    } finally {
      this.#pending = false;
    }
  };
}
