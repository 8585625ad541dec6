// The project selection of the Projects workspace's grid: clicks with their keys, Select All,
// and Move Back through the project collections. Positions count in the shown, sorted project
// list; the folder cards before it are not counted.
import { isSystemProjectCollection } from '../../stores/project-collections.svelte';

export interface ProjectSelection {
  selected: readonly number[];
  // The position of the last plain click, or null.
  anchor: number | null;
}

export const NO_PROJECT_SELECTION: ProjectSelection = { selected: [], anchor: null };

export interface ClickKeys {
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
}

// Ctrl or Meta toggles the project and keeps the anchor; Shift with an anchor selects the run
// between the anchor and the click (the anchor stays); any other click selects the project
// alone and anchors there. An anchor past the end of a list that has shrunk counts from its
// last project.
export function clickProject(
  state: ProjectSelection,
  shownIds: readonly number[],
  position: number,
  keys: ClickKeys,
): ProjectSelection {
  const id = shownIds[position];
  if (id === undefined) return state;
  if (keys.ctrlKey || keys.metaKey) {
    const selected = state.selected.includes(id) ? state.selected.filter((s) => s !== id) : [...state.selected, id];
    return { selected, anchor: state.anchor };
  }
  if (keys.shiftKey && state.anchor !== null) {
    const from = Math.min(state.anchor, shownIds.length - 1);
    const [lo, hi] = from <= position ? [from, position] : [position, from];
    return { selected: shownIds.slice(lo, hi + 1), anchor: state.anchor };
  }
  return { selected: [id], anchor: position };
}

export const selectAllProjects = (shownIds: readonly number[]): ProjectSelection => ({
  selected: [...shownIds],
  anchor: null,
});

export type MoveBack = { kind: 'none' } | { kind: 'clear' } | { kind: 'activate'; id: string };

// Up one level from the active project collection: out of a system entry or a top-level
// collection to none, from a nested one to its parent.
export function projectMoveBack(
  activeId: string | null,
  collections: readonly { id: string; parentId: string | null }[],
): MoveBack {
  if (activeId === null) return { kind: 'none' };
  if (isSystemProjectCollection(activeId)) return { kind: 'clear' };
  const parent = collections.find((c) => c.id === activeId)?.parentId ?? null;
  return parent === null ? { kind: 'clear' } : { kind: 'activate', id: parent };
}
