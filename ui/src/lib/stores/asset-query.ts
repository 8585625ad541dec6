// The gallery's sort and filter state, and what it means for the core's page requests.
// The active sort and each sort's direction are kept in local storage; the type filter and the
// random seed start afresh with every page.
import { derived, get, writable, type Readable } from 'svelte/store';
import type { PageFilter } from '../repo/core-repo';
import { searchQuery } from './search';

export type AssetSortType = 'name' | 'date' | 'weight' | 'polycount' | 'random';
export type SortDirection = 'forward' | 'reverse';

export const SORT_TYPES: readonly AssetSortType[] = ['name', 'date', 'weight', 'polycount', 'random'];
export const ALL_TYPES = 'All Types';
export const SORT_STATE_KEY = 'orlix-sort-state-v1';
export const SORT_SAVE_DELAY_MS = 500;

export interface AssetQueryState {
  sort: { key: string; dir: 'asc' | 'desc' };
  filter: PageFilter;
}

const BACKEND_FIELD: Record<AssetSortType, string> = {
  name: 'name',
  weight: 'size',
  date: 'mtime',
  polycount: 'polyCount',
  random: 'random',
};

const allForward = (): Record<AssetSortType, SortDirection> => ({
  name: 'forward',
  date: 'forward',
  weight: 'forward',
  polycount: 'forward',
  random: 'forward',
});

export const activeSortType = writable<AssetSortType>('name');
export const sortDirections = writable<Record<AssetSortType, SortDirection>>(allForward());
export const randomSeed = writable<number>(Date.now());
export const diceVariant = writable<number>(0);
export const selectedAssetTypes = writable<ReadonlySet<string>>(new Set([ALL_TYPES]));

export const isAllTypes = (types: ReadonlySet<string>): boolean => types.size === 1 && types.has(ALL_TYPES);

// A search that begins resets the type filter.
let lastSearch = '';
searchQuery.subscribe((text) => {
  if (lastSearch.trim() === '' && text.trim() !== '' && !isAllTypes(get(selectedAssetTypes)))
    selectedAssetTypes.set(new Set([ALL_TYPES]));
  lastSearch = text;
});

export function backendSortOf(
  type: string,
  directions: Partial<Record<string, SortDirection>>,
): AssetQueryState['sort'] {
  const key = BACKEND_FIELD[type as AssetSortType] ?? 'name';
  return { key, dir: directions[type] === 'reverse' ? 'desc' : 'asc' };
}

export function backendFiltersOf(types: ReadonlySet<string>, search: string): PageFilter {
  const out: PageFilter = {};
  const real = [...types].filter((t) => t !== ALL_TYPES);
  if (real.length) out.types = real;
  const trimmed = search.trim();
  if (trimmed) out.search = trimmed;
  return out;
}

export const backendSort: Readable<AssetQueryState['sort']> = derived(
  [activeSortType, sortDirections],
  ([type, dirs]) => backendSortOf(type, dirs),
);
export const backendFilters: Readable<PageFilter> = derived([selectedAssetTypes, searchQuery], ([types, search]) =>
  backendFiltersOf(types, search),
);
export const assetQueryState: Readable<AssetQueryState> = derived(
  [backendSort, backendFilters, randomSeed],
  ([sort, filter, seed]) => ({ sort, filter: sort.key === 'random' ? { ...filter, randomSeed: seed } : filter }),
);

// The stored record, read defensively: unknown sort types and directions fall back.
export function parseSortState(
  text: string | null,
): { activeSortType: AssetSortType; sortDirections: Record<AssetSortType, SortDirection> } | null {
  if (!text) return null;
  try {
    const v = JSON.parse(text) as { activeSortType?: unknown; sortDirections?: Record<string, unknown> };
    const type = SORT_TYPES.includes(v.activeSortType as AssetSortType) ? (v.activeSortType as AssetSortType) : 'name';
    const dirs = allForward();
    for (const t of SORT_TYPES) if (v.sortDirections?.[t] === 'reverse') dirs[t] = 'reverse';
    return { activeSortType: type, sortDirections: dirs };
  } catch (e) {
    console.warn('Failed to load sort state', e);
    return null;
  }
}

export function loadSortAndFilterState(storage: Pick<Storage, 'getItem'> | undefined = globalThis.localStorage): void {
  let text: string | null = null;
  try {
    text = storage?.getItem(SORT_STATE_KEY) ?? null;
  } catch (e) {
    console.warn('Failed to load sort state', e);
  }
  const state = parseSortState(text);
  if (!state) return;
  activeSortType.set(state.activeSortType);
  sortDirections.set(state.sortDirections);
}

let saveTimer: ReturnType<typeof setTimeout> | null = null;

export function saveSortAndFilterState(storage: Pick<Storage, 'setItem'> | undefined = globalThis.localStorage): void {
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    try {
      storage?.setItem(
        SORT_STATE_KEY,
        JSON.stringify({ activeSortType: get(activeSortType), sortDirections: get(sortDirections) }),
      );
    } catch (e) {
      console.warn('Failed to save sort state', e);
    }
  }, SORT_SAVE_DELAY_MS);
}
