// The Tags panel's hover rail: a trigger that opens the sort and filter panel after a short
// hover, the cycling sort label (name, count, date, each with two states) and the type and
// deleted-view toggles.
import { writable, type Readable } from 'svelte/store';
import type { CycleCategory, CyclePosition } from '../../widgets/cycle-label';
import { TAG_TYPES, directionFor, type SortBy, type SortDirection } from './tags-logic';

export const RAIL_HOVER_MS = 150;

export const SORT_CATEGORIES: CycleCategory[] = [
  { key: 'name', states: ['az', 'za'], labels: ['A-Z', 'Z-A'] },
  { key: 'count', states: ['most', 'few'], labels: ['Most', 'Few'] },
  { key: 'date', states: ['newest', 'oldest'], labels: ['New', 'Old'] },
];

// Where the label starts: the category and state of the saved sort, else name "A-Z".
export function sortPosition(sortBy: string | null | undefined): CyclePosition {
  for (let c = 0; c < SORT_CATEGORIES.length; c++) {
    const s = SORT_CATEGORIES[c].states.indexOf(sortBy ?? '');
    if (s >= 0) return { categoryIndex: c, stateIndex: s };
  }
  return { categoryIndex: 0, stateIndex: 0 };
}

export function sortAt(p: CyclePosition): SortBy {
  const c = SORT_CATEGORIES[p.categoryIndex] ?? SORT_CATEGORIES[0];
  return (c.states[p.stateIndex] ?? c.states[0]) as SortBy;
}

// The direction reported with a sort: the saved one when the panel passed it, else the sort's own.
export function reportedDirection(sortBy: SortBy, initial: SortDirection | null | undefined): SortDirection {
  return initial ?? directionFor(sortBy);
}

export function toggleDeleted(filters: ReadonlySet<string>): Set<string> {
  const next = new Set(filters);
  if (next.has('deleted')) next.delete('deleted');
  else next.add('deleted');
  return next;
}

// The types are narrowed (the trigger stays shown and marked).
export const narrowed = (filters: ReadonlySet<string>): boolean => !TAG_TYPES.every((t) => filters.has(t));

export interface RailSources {
  isResizing?: () => boolean;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

export function pageIsResizing(): boolean {
  const body = globalThis.document?.body;
  return !!body && (body.classList.contains('ov-live-resizing') || body.classList.contains('sidebar-resizing'));
}

// Open and hover state of the one rail: hovering the trigger opens the panel after 150 ms,
// entering the panel keeps it open, leaving either closes it; nothing opens during a resize.
export function createTagsRail(sources: RailSources = {}) {
  const isResizing = sources.isResizing ?? pageIsResizing;
  const setTimer = sources.setTimer ?? ((run: () => void, ms: number) => setTimeout(run, ms));
  const clearTimer = sources.clearTimer ?? ((t: unknown) => clearTimeout(t as ReturnType<typeof setTimeout>));
  const state = writable({ open: false, hovered: false });
  let pending: unknown = null;
  const cancel = () => {
    if (pending !== null) clearTimer(pending);
    pending = null;
  };
  return {
    state: { subscribe: state.subscribe } as Readable<{ open: boolean; hovered: boolean }>,
    enterTrigger(): void {
      state.update((s) => ({ ...s, hovered: true }));
      cancel();
      if (isResizing()) return;
      pending = setTimer(() => {
        pending = null;
        state.update((s) => ({ ...s, open: true }));
      }, RAIL_HOVER_MS);
    },
    enterPanel(): void {
      cancel();
      if (!isResizing()) state.update((s) => ({ ...s, open: true }));
    },
    leave(): void {
      cancel();
      state.set({ open: false, hovered: false });
    },
    destroy: cancel,
  };
}
