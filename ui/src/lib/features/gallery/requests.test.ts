import { describe, expect, it, vi } from 'vitest';
import { folderRandomKey, orderFolders } from './folder-order';
import { buildPageQuery, selectionDescriptor, type AssetQueryState, type SelectionInput } from './page-query';
import {
  ChosenView,
  chosenCount,
  resolveSelectionForAction,
  TOO_LARGE_MESSAGE,
  TOO_LARGE_TITLE,
  ViewChangedError,
  viewChangedText,
} from './selection-resolve';

const tree: Record<string, string[]> = { parent: ['child', 'grandchild'], leaf: [] };
const input = (over: Partial<SelectionInput>): SelectionInput => ({
  searchText: '',
  selectedIds: [],
  activeId: null,
  descendantsOf: (id) => tree[id] ?? [],
  ...over,
});

describe('selection descriptor', () => {
  it.each([
    [
      'a search wins over everything',
      { searchText: 'rock', selectedIds: ['a', 'b'], activeId: 'a' },
      { key: 'search:rock', mode: 'search', ids: [] },
    ],
    [
      'several selected in the tree',
      { selectedIds: ['a', 'system:favorites'], activeId: 'a' },
      { key: 'multi:a|system:favorites', mode: 'multi', ids: ['a', 'system:favorites'], activeId: 'a' },
    ],
    [
      'one selected',
      { selectedIds: ['a'], activeId: 'a' },
      { key: 'single:a', mode: 'single', ids: ['a'], activeId: 'a' },
    ],
    [
      'a system collection active',
      { activeId: 'system:trash' },
      { key: 'system:system:trash', mode: 'system', ids: ['system:trash'], systemId: 'system:trash' },
    ],
    [
      'a user collection active',
      { activeId: 'parent' },
      { key: 'single:parent', mode: 'single', ids: ['parent'], filterIds: ['parent', 'child', 'grandchild'] },
    ],
    ['nothing', {}, { key: 'none', mode: 'none', ids: [] }],
    ['a blank search is none', { searchText: '  ' }, { key: 'none', mode: 'none', ids: [] }],
  ])('%s', (_name, over, expected) => {
    expect(selectionDescriptor(input(over))).toEqual(expected);
  });
});

describe('buildPageQuery', () => {
  const byName: AssetQueryState = { sort: { key: 'name', dir: 'asc' }, filter: { types: ['Texture2D'] } };

  it.each([
    ['All adds no scope', { activeId: 'system:all' }, { types: ['Texture2D'] }],
    ['Unsorted', { activeId: 'system:unsorted' }, { types: ['Texture2D'], unsorted: true }],
    ['Favorites', { activeId: 'system:favorites' }, { types: ['Texture2D'], favorites: true }],
    ['Trash', { activeId: 'system:trash' }, { types: ['Texture2D'], collectionIdsAny: ['system:trash'] }],
    [
      'a user collection with its subtree',
      { activeId: 'parent' },
      { types: ['Texture2D'], collectionIdsAny: ['parent', 'child', 'grandchild'] },
    ],
    [
      'one selected in the tree',
      { selectedIds: ['leaf'], activeId: 'leaf' },
      { types: ['Texture2D'], collectionIdsAny: ['leaf'] },
    ],
    [
      'Favorites and a user collection: only the user one',
      { selectedIds: ['system:favorites', 'a'] },
      { types: ['Texture2D'], collectionIdsAny: ['a'] },
    ],
    [
      'only system collections selected: no scope',
      { selectedIds: ['system:favorites', 'system:trash'] },
      { types: ['Texture2D'] },
    ],
    ['a search in the Trash: no scope', { searchText: 'rock', activeId: 'system:trash' }, { types: ['Texture2D'] }],
  ])('%s', (_name, over, filter) => {
    const req = buildPageQuery(selectionDescriptor(input(over)), 500, byName);
    expect(req).toEqual({ filter, sort: { key: 'name', dir: 'asc' }, limit: 500, cursor: null });
  });

  it('copies the state, never writing into it', () => {
    buildPageQuery(selectionDescriptor(input({ activeId: 'system:favorites' })), 500, byName);
    expect(byName.filter).toEqual({ types: ['Texture2D'] });
  });

  it('sorts randomly whenever the filter carries a seed', () => {
    const seeded: AssetQueryState = { sort: { key: 'mtime', dir: 'desc' }, filter: { randomSeed: 42 } };
    expect(buildPageQuery(selectionDescriptor(input({ activeId: 'system:all' })), 10_000, seeded).sort).toEqual({
      key: 'random',
      dir: 'asc',
    });
  });
});

describe('folder order', () => {
  const f = (id: string, name: string, itemCount?: number, createdAt?: number, updatedAt?: number) => ({
    id,
    name,
    itemCount,
    createdAt,
    updatedAt,
  });
  const folders = [
    f('1', 'Set 10', 5, 300),
    f('2', 'Set 2', 1, 100, 900),
    f('3', 'set 3', undefined, 200),
    f('4', 'Alpha', 9),
  ];
  const names = (list: { name: string }[]) => list.map((x) => x.name);

  it.each([
    ['name', 'asc', ['Alpha', 'Set 2', 'set 3', 'Set 10']],
    ['name', 'desc', ['Set 10', 'set 3', 'Set 2', 'Alpha']],
    ['polycount', 'asc', ['Alpha', 'Set 10', 'Set 2', 'set 3']], // plain text order
    ['weight', 'asc', ['set 3', 'Set 2', 'Set 10', 'Alpha']],
    ['date', 'asc', ['Alpha', 'set 3', 'Set 10', 'Set 2']], // updatedAt, else createdAt, else 0
  ] as const)('%s %s', (sort, dir, expected) => {
    expect(names(orderFolders(folders, sort, dir))).toEqual(expected);
  });

  it.each([
    // Reference values from arbitrary-precision arithmetic reduced to 32 bits by hand.
    ['a', 0, 0.6269160434603691],
    ['system:all', 1_700_000_000_123, 0.1997658247128129], // a millisecond seed wider than 32 bits
    ['project-12', 42, 0.9104947994928807],
    ['a', undefined, 0.6269160434603691],
  ])('hashes %s under seed %s with 32-bit wrapping arithmetic', (id, seed, key) => {
    expect(folderRandomKey(id, seed)).toBe(key);
  });

  it('gives one order per seed, ascending in both directions, and another for a new seed', () => {
    const many = Array.from({ length: 30 }, (_, i) => f(`id-${i}`, `N${i}`));
    const a = names(orderFolders(many, 'random', 'asc', 1_700_000_000_123));
    expect(names(orderFolders(many, 'random', 'desc', 1_700_000_000_123))).toEqual(a);
    expect(names(orderFolders(many, 'random', 'asc', 1_700_000_000_124))).not.toEqual(a);
  });
});

describe('select-all resolution', () => {
  // The view's ids as the core answers them, one answer per read.
  const deps = (...answers: (number[] | Error)[]) => {
    const fetchIds = vi.fn(async () => {
      const ids = answers.length > 1 ? answers.shift()! : answers[0];
      if (ids instanceof Error) throw ids;
      return ids;
    });
    let view: ChosenView | null = null;
    return { fetchIds, view: () => (view ??= new ChosenView(fetchIds)), tooLarge: vi.fn() };
  };
  const range = (n: number) => Array.from({ length: n }, (_, i) => i + 1);

  it('acts on the explicit selection without asking when select-all is off', async () => {
    const d = deps([]);
    expect(await resolveSelectionForAction({ selectAll: false, explicit: [3, 1], deselected: new Set() }, d)).toEqual({
      ids: [3, 1],
    });
    expect(d.fetchIds).not.toHaveBeenCalled();
  });

  it('acts on 499,999 ids minus the deselected ones', async () => {
    const d = deps(range(499_999));
    const chosen = await resolveSelectionForAction(
      { selectAll: true, explicit: [], deselected: new Set([2, 499_999]) },
      d,
    );
    expect(d.fetchIds).toHaveBeenCalledWith(500_000);
    expect(chosen?.ids).toHaveLength(499_997);
    expect(chosen?.ids).not.toContain(2);
    expect(d.tooLarge).not.toHaveBeenCalled();
    await expect(chosen?.check?.()).resolves.toBeUndefined();
    // Half a million ids take a while on a busy two-core machine.
  }, 30_000);

  it('stops at exactly 500,000 with the message, even with some deselected', async () => {
    const d = deps(range(500_000));
    expect(await resolveSelectionForAction({ selectAll: true, explicit: [], deselected: new Set([1]) }, d)).toBeNull();
    expect(d.tooLarge).toHaveBeenCalledWith(TOO_LARGE_TITLE, TOO_LARGE_MESSAGE);
    // Its menu names no count of a prefix.
    expect(await chosenCount(d.view(), new Set([1]))).toBeNull();
    expect([TOO_LARGE_TITLE, TOO_LARGE_MESSAGE]).toEqual([
      'Selection Too Large',
      'One action can change at most 500,000 assets.',
    ]);
  }, 30_000);

  it('falls back to the explicit selection when the ids cannot be read, and reads them again at the next ask', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const d = deps(new Error('database is locked'), [4, 5]);
    const s = { selectAll: true, explicit: [7], deselected: new Set<number>() };
    expect(await resolveSelectionForAction(s, d)).toEqual({ ids: [7] });
    expect((await resolveSelectionForAction(s, d))?.ids).toEqual([4, 5]);
    vi.restoreAllMocks();
  });

  it('reads the view once, when the select-all is chosen: a later action and its menu count work on those ids', async () => {
    const d = deps([1, 2, 3, 4], [1, 2, 3, 4, 5, 6]);
    const view = d.view();
    expect(d.fetchIds).toHaveBeenCalledTimes(1);
    const s = { selectAll: true, explicit: [], deselected: new Set([2]) };
    expect(await chosenCount(view, s.deselected)).toBe(3);
    const chosen = await resolveSelectionForAction(s, d);
    expect(chosen?.ids).toEqual([1, 3, 4]);
    expect(d.fetchIds).toHaveBeenCalledTimes(1);
  });

  // The view as the action starts, against the 4 ids it was chosen on (one of them deselected).
  it.each([
    ['holds them still, in another order', [4, 3, 2, 1], null],
    ['gained ids another change put there', [1, 2, 3, 4, 5, 6], [3, 5]],
    ['lost ids another change took out', [1, 4], [3, 2]],
    ['is empty', [], [3, 0]],
    ['holds as many, not the same', [1, 2, 3, 9], [3, 3]],
  ])('an action whose view %s is refused with both counts, or runs', async (_case, now, refused) => {
    const d = deps([1, 2, 3, 4], now);
    const chosen = await resolveSelectionForAction({ selectAll: true, explicit: [], deselected: new Set([2]) }, d);
    const checked = chosen!.check!();
    if (!refused) return expect(checked).resolves.toBeUndefined();
    const [named, held] = refused;
    await expect(checked).rejects.toBeInstanceOf(ViewChangedError);
    await expect(checked).rejects.toMatchObject({ chosen: named, now: held, message: viewChangedText(named, held) });
  });

  it('says what changed in the refusal', () => {
    expect(viewChangedText(198_010, 191_244)).toBe(
      'The view changed after this action was chosen: the selection named 198,010 assets and now holds 191,244 assets. ' +
        'Nothing was changed; select again to act on what the view shows now.',
    );
    expect(viewChangedText(1, 1)).toContain('named 1 asset and now holds 1 asset, not all of them the same.');
  });
});
