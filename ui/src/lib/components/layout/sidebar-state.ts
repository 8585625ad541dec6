// The sidebar's stored state: collapsed flag, width and the collections' sort choice.
import type { CycleCategory } from '../../utils/cycle-label';

export const COLLAPSED_KEY = 'ov_sidebar_collapsed';
export const WIDTH_KEY = 'ov_sidebar_width';
export const SORT_KEY = 'ov_collections_sort';
export const MIN_WIDTH = 150;
export const MAX_WIDTH = 400;

export const SORT_CATEGORIES: CycleCategory[] = [
  { key: 'custom', states: ['custom'], labels: ['Custom'], isCustom: true },
  { key: 'alpha', states: ['az', 'za'], labels: ['A-Z', 'Z-A'] },
  { key: 'date', states: ['newest', 'oldest'], labels: ['New', 'Old'] },
  { key: 'count', states: ['most', 'few'], labels: ['Most', 'Few'] },
  { key: 'color', states: ['color', 'color-reverse'], labels: ['Color Fo', 'Color Re'] },
];

const DESCENDING = new Set(['newest', 'az', 'most', 'color']);

export interface SortChoice {
  sortBy: string;
  sortDirection: 'asc' | 'desc';
  categoryIndex: number;
  stateIndex: number;
}

export function choiceAt(categoryIndex: number, stateIndex: number): SortChoice {
  const c = SORT_CATEGORIES[categoryIndex] ?? SORT_CATEGORIES[2];
  const si = stateIndex >= 0 && stateIndex < c.states.length ? stateIndex : 0;
  const sortBy = c.states[si];
  return { sortBy, sortDirection: DESCENDING.has(sortBy) ? 'desc' : 'asc', categoryIndex, stateIndex };
}

// The sort choice at mount: none stored gives "New"; an unreadable text gives nothing to
// announce (null) and the control stays at "New".
export function storedSortChoice(text: string | null): SortChoice | null {
  if (text === null) return choiceAt(2, 0);
  let saved: { sortBy?: unknown; categoryIndex?: unknown; stateIndex?: unknown };
  try {
    saved = JSON.parse(text);
  } catch (e) {
    console.warn('[Sidebar] Failed to parse sort state:', e);
    return null;
  }
  if (typeof saved?.categoryIndex === 'number' && typeof saved?.stateIndex === 'number')
    return choiceAt(saved.categoryIndex, saved.stateIndex);
  const sortBy = typeof saved?.sortBy === 'string' ? saved.sortBy : 'newest';
  for (let ci = 0; ci < SORT_CATEGORIES.length; ci++) {
    const si = SORT_CATEGORIES[ci].states.indexOf(sortBy);
    if (si >= 0) return choiceAt(ci, si);
  }
  return choiceAt(2, 0);
}

export function clampWidth(w: number): number {
  return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, w));
}
