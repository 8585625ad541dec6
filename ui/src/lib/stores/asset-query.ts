// The gallery's sort and filter state, and what it means for the core's page requests.
// The active sort and each sort's direction are kept in local storage; the type filter and the
// random seed start afresh with every page.
import { derived, get, readonly, writable, type Readable, type Writable } from 'svelte/store';
import { pageClock, type Clock } from '../core/clock';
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

export const isAllTypes = (types: ReadonlySet<string>): boolean => types.size === 1 && types.has(ALL_TYPES);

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

export interface SortState {
  active: AssetSortType;
  directions: Record<AssetSortType, SortDirection>;
  seed: number;
  dice: number;
}

// A sort button's click. The active button flips its own direction (each type keeps its
// own); another becomes active with the direction it had. "Random" draws a new seed each
// time, always a different one, and steps the dice while it stays active.
export function nextSort(state: SortState, type: AssetSortType, now: number): SortState {
  if (type === 'random') {
    const seed = now === state.seed ? now + 1 : now;
    return { ...state, active: 'random', seed, dice: state.active === 'random' ? (state.dice + 1) % 4 : 0 };
  }
  if (state.active !== type) return { ...state, active: type };
  const flipped: SortDirection = state.directions[type] === 'reverse' ? 'forward' : 'reverse';
  return { ...state, directions: { ...state.directions, [type]: flipped } };
}

// A type entry's click: "All Types" alone or one or more real types, never an empty set.
export function nextTypes(selected: ReadonlySet<string>, type: string): ReadonlySet<string> {
  if (type === ALL_TYPES) return isAllTypes(selected) ? selected : new Set([ALL_TYPES]);
  const next = new Set(selected);
  next.delete(ALL_TYPES);
  if (selected.has(type)) next.delete(type);
  else next.add(type);
  return next.size ? next : new Set([ALL_TYPES]);
}

type SortStorage = Pick<Storage, 'getItem' | 'setItem'>;

export interface AssetQuerySources {
  // The sidebar's search text: a search that begins resets the type filter.
  search: Readable<string>;
  // Where the sort is kept; the page's local storage unless given (none when it is out of reach).
  storage?: () => SortStorage | undefined;
  // The first random seed and the delayed save; the page's clock unless given.
  clock?: Pick<Clock, 'now' | 'setTimeout' | 'clearTimeout'>;
}

const pageStorage = (): SortStorage | undefined => globalThis.localStorage;

// The sort, the type filter and the random seed the grid asks its pages with. Views read the
// stores; a click goes through `chooseSort` or `chooseType`, which change each store at most
// once and save the sort half a second after the last change.
export class AssetQuery {
  readonly #storage: () => SortStorage | undefined;
  readonly #clock: Pick<Clock, 'now' | 'setTimeout' | 'clearTimeout'>;
  readonly #activeSortType = writable<AssetSortType>('name');
  readonly #sortDirections = writable<Record<AssetSortType, SortDirection>>(allForward());
  readonly #randomSeed: Writable<number>;
  readonly #diceVariant = writable<number>(0);
  readonly #selectedAssetTypes = writable<ReadonlySet<string>>(new Set([ALL_TYPES]));
  #lastSearch = '';
  // A timer of its own: the stores reach core/ and repo/, not the widgets' timer holder.
  #saveTimer: unknown = null;

  readonly activeSortType: Readable<AssetSortType> = readonly(this.#activeSortType);
  readonly sortDirections: Readable<Record<AssetSortType, SortDirection>> = readonly(this.#sortDirections);
  readonly randomSeed: Readable<number>;
  readonly diceVariant: Readable<number> = readonly(this.#diceVariant);
  readonly selectedAssetTypes: Readable<ReadonlySet<string>> = readonly(this.#selectedAssetTypes);
  readonly backendSort: Readable<AssetQueryState['sort']>;
  readonly backendFilters: Readable<PageFilter>;
  // What the grid's page requests carry.
  readonly state: Readable<AssetQueryState>;

  constructor(sources: AssetQuerySources) {
    this.#storage = sources.storage ?? pageStorage;
    this.#clock = sources.clock ?? pageClock;
    this.#randomSeed = writable(this.#clock.now());
    this.randomSeed = readonly(this.#randomSeed);
    this.backendSort = derived([this.#activeSortType, this.#sortDirections], ([type, dirs]) =>
      backendSortOf(type, dirs),
    );
    this.backendFilters = derived([this.#selectedAssetTypes, sources.search], ([types, search]) =>
      backendFiltersOf(types, search),
    );
    this.state = derived([this.backendSort, this.backendFilters, this.#randomSeed], ([sort, filter, seed]) => ({
      sort,
      filter: sort.key === 'random' ? { ...filter, randomSeed: seed } : filter,
    }));
    sources.search.subscribe((text) => {
      if (this.#lastSearch.trim() === '' && text.trim() !== '' && !isAllTypes(get(this.#selectedAssetTypes)))
        this.#selectedAssetTypes.set(new Set([ALL_TYPES]));
      this.#lastSearch = text;
    });
  }

  get sort(): SortState {
    return {
      active: get(this.#activeSortType),
      directions: get(this.#sortDirections),
      seed: get(this.#randomSeed),
      dice: get(this.#diceVariant),
    };
  }

  // Sets the parts of the sort that differ, the active type last, so that the page query
  // changes once and never through a passing state.
  setSort = (next: Partial<SortState>): void => {
    const before = this.sort;
    const after = { ...before, ...next };
    if (after.directions !== before.directions) this.#sortDirections.set(after.directions);
    if (after.seed !== before.seed) this.#randomSeed.set(after.seed);
    if (after.dice !== before.dice) this.#diceVariant.set(after.dice);
    if (after.active !== before.active) this.#activeSortType.set(after.active);
  };

  setTypes = (types: ReadonlySet<string>): void => {
    if (types !== get(this.#selectedAssetTypes)) this.#selectedAssetTypes.set(types);
  };

  // A sort button's click, saved.
  chooseSort = (type: AssetSortType, now: number = this.#clock.now()): void => {
    this.setSort(nextSort(this.sort, type, now));
    this.save();
  };

  // A type entry's click, saved with the sort.
  chooseType = (type: string): void => {
    this.setTypes(nextTypes(get(this.#selectedAssetTypes), type));
    this.save();
  };

  // The stored sort, read before the grid asks for its first page; a record that cannot be
  // read leaves the sort as it is.
  load = (): void => {
    let text: string | null = null;
    try {
      text = this.#storage()?.getItem(SORT_STATE_KEY) ?? null;
    } catch (e) {
      console.warn('Failed to load sort state', e);
    }
    const state = parseSortState(text);
    if (!state) return;
    this.setSort({ active: state.activeSortType, directions: state.sortDirections });
  };

  // Writes the whole record once, SORT_SAVE_DELAY_MS after the last call.
  save = (): void => {
    if (this.#saveTimer !== null) this.#clock.clearTimeout(this.#saveTimer);
    this.#saveTimer = this.#clock.setTimeout(() => {
      this.#saveTimer = null;
      try {
        this.#storage()?.setItem(
          SORT_STATE_KEY,
          JSON.stringify({ activeSortType: get(this.#activeSortType), sortDirections: get(this.#sortDirections) }),
        );
      } catch (e) {
        console.warn('Failed to save sort state', e);
      }
    }, SORT_SAVE_DELAY_MS);
  };
}

// The page's one sort and filter state, over the sidebar's search.
export const assetQuery = new AssetQuery({ search: searchQuery });
