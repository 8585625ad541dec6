import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pageClock } from '../core/clock';
import { ALL_TYPES, SORT_STATE_KEY, AssetQuery, backendFiltersOf, backendSortOf, parseSortState } from './asset-query';

const forward = {
  name: 'forward',
  date: 'forward',
  weight: 'forward',
  polycount: 'forward',
  random: 'forward',
} as const;

// A fresh state over a search of its own; `storage` is what the case hands it (a stand-in,
// or a store that refuses), and its timers are the page's, which the cases fake.
const searchQuery = writable('');
let storage: Partial<Storage> | undefined;
let query: AssetQuery;
let activeSortType: AssetQuery['activeSortType'];
let assetQueryState: AssetQuery['state'];
let selectedAssetTypes: AssetQuery['selectedAssetTypes'];

beforeEach(() => {
  searchQuery.set('');
  storage = undefined;
  query = new AssetQuery({
    search: searchQuery,
    storage: () => storage as Storage | undefined,
    clock: { ...pageClock, now: () => 77 },
  });
  ({ activeSortType, selectedAssetTypes } = query);
  assetQueryState = query.state;
});
const saveSortAndFilterState = (s: Partial<Storage>) => {
  storage = s;
  query.save();
};
const loadSortAndFilterState = (s: Partial<Storage>) => {
  storage = s;
  query.load();
};
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('backend sort and filters', () => {
  it.each([
    ['name', 'forward', { key: 'name', dir: 'asc' }],
    ['name', 'reverse', { key: 'name', dir: 'desc' }],
    ['weight', 'forward', { key: 'size', dir: 'asc' }],
    ['date', 'reverse', { key: 'mtime', dir: 'desc' }],
    ['polycount', 'forward', { key: 'polyCount', dir: 'asc' }],
    ['random', 'forward', { key: 'random', dir: 'asc' }],
    ['rating', 'reverse', { key: 'name', dir: 'desc' }],
  ])('%s %s → %j', (type, dir, expected) => {
    expect(backendSortOf(type, { [type]: dir as 'forward' | 'reverse' })).toEqual(expected);
  });

  it.each([
    [[ALL_TYPES], '', {}],
    [[ALL_TYPES], '  ', {}],
    [['Texture2D', 'StaticMesh'], ' rock ', { types: ['Texture2D', 'StaticMesh'], search: 'rock' }],
  ])('types %j and search %j → %j', (types, search, expected) => {
    expect(backendFiltersOf(new Set(types), search)).toEqual(expected);
  });

  it('sends the seed only while the random sort is active', () => {
    expect(get(query.randomSeed)).toBe(77);
    expect(get(assetQueryState).filter).toEqual({});
    query.setSort({ active: 'random' });
    expect(get(assetQueryState)).toEqual({ sort: { key: 'random', dir: 'asc' }, filter: { randomSeed: 77 } });
  });
});

describe('search and the type filter', () => {
  it('resets the types when a search begins, not while it goes on', () => {
    query.setTypes(new Set(['Mesh']));
    searchQuery.set('r');
    expect([...get(selectedAssetTypes)]).toEqual([ALL_TYPES]);
    query.setTypes(new Set(['Mesh']));
    searchQuery.set('ro');
    expect([...get(selectedAssetTypes)]).toEqual(['Mesh']);
  });

  it('leaves an unrestricted filter untouched, so that nothing reloads', () => {
    const before = get(selectedAssetTypes);
    searchQuery.set('r');
    expect(get(selectedAssetTypes)).toBe(before);
  });
});

describe('stored sort state', () => {
  it.each([
    [null, null],
    ['{broken', null],
    ['{}', { activeSortType: 'name', sortDirections: forward }],
    [
      '{"activeSortType":"weight","sortDirections":{"weight":"reverse","name":"sideways","bogus":"reverse"}}',
      { activeSortType: 'weight', sortDirections: { ...forward, weight: 'reverse' } },
    ],
    ['{"activeSortType":"rating"}', { activeSortType: 'name', sortDirections: forward }],
  ])('%s → %j', (text, expected) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(parseSortState(text)).toEqual(expected);
  });

  it('writes the whole record once, 500 ms after the last change', () => {
    vi.useFakeTimers();
    const setItem = vi.fn();
    saveSortAndFilterState({ setItem });
    query.setSort({ active: 'date' });
    vi.advanceTimersByTime(400);
    saveSortAndFilterState({ setItem });
    vi.advanceTimersByTime(499);
    expect(setItem).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(setItem.mock.calls).toEqual([
      [SORT_STATE_KEY, JSON.stringify({ activeSortType: 'date', sortDirections: forward })],
    ]);
  });

  it('logs a failed read or write and keeps the state', () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    loadSortAndFilterState({
      getItem: () => {
        throw new Error('denied');
      },
    });
    saveSortAndFilterState({
      setItem: () => {
        throw new Error('quota');
      },
    });
    vi.advanceTimersByTime(500);
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['Failed to load sort state', 'Failed to save sort state']);
    expect(get(activeSortType)).toBe('name');
  });
});
