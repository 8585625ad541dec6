import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ALL_TYPES, AssetQuery, nextTypes, type AssetSortType } from '../../stores/asset-query';
import type { ReloadRequest } from '../../stores/signals';
import {
  assetSortButtons,
  createRails,
  projectSortButtons,
  TypeList,
  directionLabel,
  railsView,
  typeListNotice,
} from './filters';

const forward = {
  name: 'forward',
  date: 'forward',
  weight: 'forward',
  polycount: 'forward',
  random: 'forward',
} as const;

// A fresh sort and filter state for each case: Name active, every direction forward, seed 1.
let query: AssetQuery;
let activeSortType: AssetQuery['activeSortType'];
let assetQueryState: AssetQuery['state'];
let diceVariant: AssetQuery['diceVariant'];
let randomSeed: AssetQuery['randomSeed'];
let selectedAssetTypes: AssetQuery['selectedAssetTypes'];
let sortDirections: AssetQuery['sortDirections'];
let chooseSort: AssetQuery['chooseSort'];
let chooseType: AssetQuery['chooseType'];

beforeEach(() => {
  query = new AssetQuery({
    search: writable(''),
    storage: () => undefined,
    clock: { now: () => 1, setTimeout: () => null, clearTimeout: () => {} },
  });
  ({ activeSortType, diceVariant, randomSeed, selectedAssetTypes, sortDirections, chooseSort, chooseType } = query);
  assetQueryState = query.state;
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const label = () => directionLabel(get(activeSortType), get(sortDirections)[get(activeSortType)], get(diceVariant));

describe('sort buttons', () => {
  it.each<[string, AssetSortType[], { sort: { key: string; dir: string } }, ReturnType<typeof directionLabel>]>([
    ['Name twice', ['name'], { sort: { key: 'name', dir: 'desc' } }, { text: 'Z-A' }],
    ['Name twice, Date, Name', ['name', 'date', 'name'], { sort: { key: 'name', dir: 'desc' } }, { text: 'Z-A' }],
    ['Date twice', ['date', 'date'], { sort: { key: 'mtime', dir: 'desc' } }, { dateIcon: 'reverse' }],
    ['Weight', ['weight'], { sort: { key: 'size', dir: 'asc' } }, { text: 'Mb↓' }],
    ['Polycount twice', ['polycount', 'polycount'], { sort: { key: 'polyCount', dir: 'desc' } }, { text: 'HP-LP' }],
  ])('%s (Name active at first)', (_name, clicks, query, shown) => {
    clicks.forEach((t) => chooseSort(t, 5));
    expect(get(assetQueryState)).toMatchObject(query);
    expect(label()).toEqual(shown);
  });

  it('draws a new seed on every Random click and steps the dice while it stays active', () => {
    chooseSort('random', 100);
    expect([get(randomSeed), get(diceVariant)]).toEqual([100, 0]);
    chooseSort('random', 100); // the same millisecond still gives another seed
    expect([get(randomSeed), get(diceVariant)]).toEqual([101, 1]);
    expect(get(assetQueryState)).toEqual({ sort: { key: 'random', dir: 'asc' }, filter: { randomSeed: 101 } });
    chooseSort('random', 200);
    chooseSort('random', 300);
    chooseSort('random', 400);
    expect(get(diceVariant)).toBe(0);
    chooseSort('name', 500);
    chooseSort('random', 600);
    expect([get(randomSeed), get(diceVariant)]).toEqual([600, 0]);
  });

  it('changes the page query once per click, never through a passing state', () => {
    // The grid reloads whenever the query's JSON form changes.
    const changes: string[] = [];
    const stop = assetQueryState.subscribe((s) => {
      const json = JSON.stringify(s);
      if (changes.at(-1) !== json) changes.push(json);
    });
    chooseSort('random', 100);
    chooseSort('random', 200);
    chooseSort('name', 300);
    stop();
    expect(changes.map((c) => JSON.parse(c))).toEqual([
      { sort: { key: 'name', dir: 'asc' }, filter: {} },
      { sort: { key: 'random', dir: 'asc' }, filter: { randomSeed: 100 } },
      { sort: { key: 'random', dir: 'asc' }, filter: { randomSeed: 200 } },
      { sort: { key: 'name', dir: 'asc' }, filter: {} },
    ]);
  });
});

describe('type filter', () => {
  it.each([
    [[ALL_TYPES], 'Texture2D', ['Texture2D']],
    [['Texture2D'], 'StaticMesh', ['Texture2D', 'StaticMesh']],
    [['Texture2D', 'StaticMesh'], ALL_TYPES, [ALL_TYPES]],
    [['Texture2D'], 'Texture2D', [ALL_TYPES]],
    [['Texture2D', 'StaticMesh'], 'Texture2D', ['StaticMesh']],
  ])('%j then %s → %j', (before, click, after) => {
    expect([...nextTypes(new Set(before), click)]).toEqual(after);
  });

  it('keeps the same set when "All Types" is clicked again, and sends no types after it', () => {
    const all = get(selectedAssetTypes);
    chooseType(ALL_TYPES);
    expect(get(selectedAssetTypes)).toBe(all);
    chooseType('Texture2D');
    chooseType('StaticMesh');
    expect(get(assetQueryState).filter).toEqual({ types: ['Texture2D', 'StaticMesh'] });
    chooseType(ALL_TYPES);
    expect(get(assetQueryState).filter).toEqual({});
  });

  it.each([
    [{ types: [], loading: true }, 'Loading types...'],
    [{ types: [], loading: false }, 'No types found'],
    [{ types: ['Mesh'], loading: true }, null],
  ])('%j shows %j', (state, notice) => {
    expect(typeListNotice(state)).toBe(notice);
  });
});

describe('type list', () => {
  const signal = (id: number): ReloadRequest => ({ id, target: 'all', reason: '', ts: 0 });

  it('fetches on the next turn and again only for a newer reload signal', async () => {
    const reloads = writable<ReloadRequest | null>(signal(4));
    const fetchTypes = vi.fn(async () => ['Mesh', '', 'Texture2D']);
    let deferred: (() => void) | null = null;
    const list = new TypeList({ fetchTypes, reloads, clock: { setTimeout: (run) => (deferred = run) } });
    expect(fetchTypes).not.toHaveBeenCalled();
    expect(get(list.state)).toEqual({ types: [], loading: true });
    deferred!();
    await vi.waitFor(() => expect(get(list.state)).toEqual({ types: ['Mesh', 'Texture2D'], loading: false }));
    reloads.set(signal(4));
    reloads.set(signal(3));
    expect(fetchTypes).toHaveBeenCalledTimes(1);
    reloads.set(signal(5));
    expect(fetchTypes).toHaveBeenCalledTimes(2);
    list.destroy();
    reloads.set(signal(6));
    expect(fetchTypes).toHaveBeenCalledTimes(2);
  });

  it('keeps the last list when a fetch fails', async () => {
    const reloads = writable<ReloadRequest | null>(null);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fetchTypes = vi.fn().mockResolvedValueOnce(['Mesh']).mockRejectedValueOnce(new Error('busy'));
    const list = new TypeList({ fetchTypes, reloads, clock: { setTimeout: (run) => run() } });
    await vi.waitFor(() => expect(get(list.state).types).toEqual(['Mesh']));
    reloads.set(signal(1));
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('[Filters] Failed:', expect.any(Error)));
    expect(get(list.state)).toEqual({ types: ['Mesh'], loading: false });
  });
});

describe('hover rails', () => {
  it('opens a trigger 150 ms after the hover, a panel at once, and closes on leaving', () => {
    vi.useFakeTimers();
    const rails = createRails({ isResizing: () => false });
    rails.enterTrigger('sort');
    vi.advanceTimersByTime(149);
    expect(get(rails.state).open).toBeNull();
    vi.advanceTimersByTime(1);
    expect(get(rails.state).open).toBe('sort');
    rails.leave('sort');
    expect(get(rails.state)).toEqual({ open: null, hovered: null });
    rails.enterTrigger('filter');
    vi.advanceTimersByTime(100);
    rails.leave('filter');
    vi.advanceTimersByTime(500);
    expect(get(rails.state).open).toBeNull();
    rails.enterPanel('filter');
    expect(get(rails.state).open).toBe('filter');
  });

  it('opens nothing while the page is being resized', () => {
    vi.useFakeTimers();
    const rails = createRails({ isResizing: () => true });
    rails.enterTrigger('sort');
    vi.advanceTimersByTime(1000);
    rails.enterPanel('filter');
    expect(get(rails.state)).toEqual({ open: null, hovered: 'sort' });
  });

  it.each([
    [
      'idle',
      { open: null, hovered: null },
      false,
      [ALL_TYPES],
      { sortTrigger: false, filterTrigger: false, restricted: false },
    ],
    [
      'grid hovered',
      { open: null, hovered: null },
      true,
      [ALL_TYPES],
      { sortTrigger: true, filterTrigger: true, restricted: false },
    ],
    [
      'restricted filter',
      { open: null, hovered: null },
      false,
      ['Mesh'],
      { sortTrigger: false, filterTrigger: true, restricted: true },
    ],
    [
      'sort panel open',
      { open: 'sort', hovered: null },
      false,
      [ALL_TYPES],
      { sortTrigger: false, filterTrigger: true, restricted: false },
    ],
    [
      'trigger hovered',
      { open: null, hovered: 'filter' },
      false,
      [ALL_TYPES],
      { sortTrigger: true, filterTrigger: true, restricted: false },
    ],
  ] as const)('%s', (_name, state, hovered, types, view) => {
    expect(railsView(state, hovered, new Set(types))).toEqual(view);
  });
});

describe('sort panel buttons', () => {
  it('marks the active asset sort and shows its direction alone', () => {
    const buttons = assetSortButtons('date', { ...forward, date: 'reverse' }, 2);
    expect(buttons.map((b) => [b.key, b.active, b.dir])).toEqual([
      ['name', false, null],
      ['date', true, { dateIcon: 'reverse' }],
      ['weight', false, null],
      ['polycount', false, null],
      ['random', false, null],
    ]);
    expect(assetSortButtons('random', { ...forward }, 3).find((b) => b.active)?.dir).toEqual({ dice: 3 });
  });

  it('gives the projects the same shape, their direction as a text', () => {
    const buttons = projectSortButtons('engine', 'desc');
    expect(buttons.filter((b) => b.active)).toEqual([
      { key: 'engine', label: expect.any(String), active: true, dir: { text: expect.any(String) } },
    ]);
    expect(buttons.filter((b) => !b.active).every((b) => b.dir === null)).toBe(true);
  });
});
