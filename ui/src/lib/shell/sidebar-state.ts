// The sidebar's stored state (collapsed flag, width and the collections' sort choice) and its
// decisions: which key folds it, where its menu opens, what a resize keeps.
import { animationClock, type Clock } from '../core/clock';
import { dispatch } from '../core/window-events';
import { collectionsStore } from '../stores/collections.svelte';
import { projectCollectionsStore } from '../stores/project-collections.svelte';
import type { MenuItem } from '../stores/context-menu';
import type { CycleCategory } from '../widgets/cycle-label';
const { projectTree } = projectCollectionsStore;
const { collapseAll, expandAll } = collectionsStore;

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

// The stored collapsed flag; null (keep the sidebar as it is) when absent or unreadable.
export function storedCollapsed(text: string | null): boolean | null {
  if (text === null) return null;
  try {
    return JSON.parse(text) === true;
  } catch {
    return null;
  }
}

// The stored width in pixels; null when absent or not a number.
export function storedWidth(text: string | null): number | null {
  if (text === null) return null;
  const w = Number.parseInt(text, 10);
  return Number.isFinite(w) ? w : null;
}

// The width a resizer notice asks for, stored; null for none (or zero), which stores nothing.
export function keepResizedWidth(
  detail: { width: number } | null | undefined,
  storage: Pick<Storage, 'setItem'>,
): number | null {
  const w = detail?.width;
  if (!w) return null;
  storage.setItem(WIDTH_KEY, String(Math.round(w)));
  return w;
}

// Tab folds and unfolds the sidebar, except while the user types.
export function isCollapseKey(e: Pick<KeyboardEvent, 'key' | 'target'>): boolean {
  if (e.key !== 'Tab') return false;
  const t = e.target as HTMLElement | null;
  return !(t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable));
}

// The sidebar's own menu opens on its background, not on its controls or rows.
export function opensSidebarMenu(target: EventTarget | null): boolean {
  return !(target as Element).closest('button, input, [data-collection-row], [data-system-entry]');
}

// "Expand All" and "Collapse All" act on the tree the sidebar shows: the project tree in the
// Projects workspace, the asset collections' tree otherwise.
export function sidebarMenu(projects = false): MenuItem[] {
  const tree = projects ? projectTree : { expandAll, collapseAll };
  return [
    { label: 'Create New Collection', action: () => dispatch('createCollection') },
    { isSeparator: true },
    { label: 'Expand All', action: tree.expandAll },
    { label: 'Collapse All', action: tree.collapseAll },
  ];
}

export function announceSort(categoryIndex: number, stateIndex: number): void {
  const c = choiceAt(categoryIndex, stateIndex);
  dispatch('sortCollections', { sortBy: c.sortBy, sortDirection: c.sortDirection });
}

export function saveSort(storage: Pick<Storage, 'setItem'>, categoryIndex: number, stateIndex: number): void {
  storage.setItem(SORT_KEY, JSON.stringify(choiceAt(categoryIndex, stateIndex)));
}

// The stored sort choice, announced to the collections panel; null when it is unreadable.
export function restoreSort(text: string | null): SortChoice | null {
  const choice = storedSortChoice(text);
  if (choice) announceSort(choice.categoryIndex, choice.stateIndex);
  return choice;
}

// Dragging the resizer: the sidebar's new width at most once a frame (16 ms), then the end.
// Answers the function that ends the drag early.
export function startWidthDrag(
  e: MouseEvent,
  startWidth: number,
  onresize: (detail: { width: number }) => void,
  onresizeEnd: () => void,
  clock: Pick<Clock, 'now'> = animationClock,
): () => void {
  const startX = e.clientX;
  let last = 0;
  const body = document.body;
  body.classList.add('sidebar-resizing');
  body.style.cursor = 'col-resize';
  body.style.userSelect = 'none';
  const move = (m: MouseEvent) => {
    const now = clock.now();
    if (now - last < 16) return;
    last = now;
    onresize({ width: clampWidth(startWidth + (m.clientX - startX)) });
  };
  const stop = () => {
    document.removeEventListener('mousemove', move);
    document.removeEventListener('mouseup', up);
    body.style.cursor = '';
    body.style.userSelect = '';
    body.classList.remove('sidebar-resizing');
  };
  const up = () => {
    stop();
    onresizeEnd();
  };
  document.addEventListener('mousemove', move);
  document.addEventListener('mouseup', up);
  return stop;
}
