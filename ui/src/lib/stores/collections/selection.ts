// The collection multi-selection as a pure step: a click (with its modifiers) on a tree or
// system node turns one selection state into the next, and says which collection becomes
// active. The store applies the result and writes local storage.
import { isSystemId } from '../../repo/collection-ids';

export interface NavigationHistory {
  previousActiveId: string | null;
  previousSelectedIds: string[];
}

export interface CollectionSelectionState {
  selected: string[];
  anchor: string | null;
  activeId: string | null;
  history: NavigationHistory | null;
}

export interface SelectionRequest {
  nodeId: string;
  isSystem?: boolean;
  forceSingle?: boolean;
  modifiers?: { ctrlKey?: boolean; metaKey?: boolean; shiftKey?: boolean };
  visibleOrder?: readonly string[];
}

export interface SelectionStep {
  selected: string[];
  anchor: string | null;
  history: NavigationHistory | null;
  // The collection to activate, or null to leave the active one; `cleared` when the step
  // empties the selection (without resetting the active collection).
  activate: string | null;
  cleared: boolean;
}

// What a branch chosen as a whole remembers of the view before it, or null when the history
// already goes back from the active collection and stays as it is.
export function historyBeforeBranch(
  history: NavigationHistory | null,
  activeId: string | null,
  selected: readonly string[],
): NavigationHistory | null {
  return history?.previousActiveId === activeId
    ? null
    : { previousActiveId: activeId, previousSelectedIds: [...selected] };
}

export function nextCollectionSelection(state: CollectionSelectionState, req: SelectionRequest): SelectionStep {
  const toggle = !!(req.modifiers?.ctrlKey || req.modifiers?.metaKey);
  const shift = !!req.modifiers?.shiftKey;
  const visible = [...new Set(req.visibleOrder ?? [])].filter((id) => !isSystemId(id));
  const id = req.nodeId;

  if (req.isSystem || req.forceSingle) {
    const selected = req.isSystem ? [] : [id];
    return { selected, anchor: req.isSystem ? null : id, history: null, activate: id, cleared: req.isSystem === true };
  }

  let selected: string[];
  let anchor = state.anchor;
  if (shift && visible.length) {
    const last = state.selected[state.selected.length - 1];
    const start = anchor && visible.includes(anchor) ? anchor : last && visible.includes(last) ? last : id;
    const a = visible.indexOf(start);
    const b = visible.indexOf(id);
    if (a < 0 || b < 0) {
      selected = [id];
      anchor = id;
    } else {
      const range = visible.slice(Math.min(a, b), Math.max(a, b) + 1);
      selected = toggle ? [...state.selected, ...range.filter((r) => !state.selected.includes(r))] : range;
    }
  } else if (toggle) {
    if (state.selected.includes(id)) selected = state.selected.filter((s) => s !== id);
    else {
      selected = [...state.selected, id];
      anchor = id;
    }
  } else {
    selected = [id];
    anchor = id;
  }
  if (anchor !== null && !selected.includes(anchor)) anchor = selected[selected.length - 1] ?? null;

  let history = state.history;
  if (selected.length > 1 && state.selected.length <= 1) {
    if (history?.previousActiveId !== state.activeId)
      history = { previousActiveId: state.activeId, previousSelectedIds: [...state.selected] };
  } else if (selected.length <= 1) history = null;

  if (!selected.length) return { selected, anchor: null, history: null, activate: null, cleared: true };
  return {
    selected,
    anchor,
    history,
    activate: selected.includes(id) ? id : selected[selected.length - 1],
    cleared: false,
  };
}
