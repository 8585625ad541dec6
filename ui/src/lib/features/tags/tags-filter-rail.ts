// The Tags panel's hover rail: the cycling sort label (name, count, date, each with two
// states) and the type and deleted-view toggles.
import type { CycleCategory, CyclePosition } from '../../widgets/cycle-label';
import { TAG_TYPES, directionFor, type SortBy, type SortDirection } from './tags-logic';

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
