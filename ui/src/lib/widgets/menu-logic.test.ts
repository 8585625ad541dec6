import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MenuItem } from '../stores/context-menu';
import {
  StreamedList,
  afterCloseDelay,
  canOfferCreate,
  hoverAction,
  inlineChildrenShown,
  keepsSubmenu,
  menuKey,
  moveHighlight,
  placeMenu,
  placeSubmenu,
  searchKey,
  showsSearch,
  submenuAnchor,
  submenuItems,
  submenuShown,
  toggled,
} from './menu-logic';

const vp = { width: 1000, height: 800 };

describe('menu placement', () => {
  it.each([
    [100, 100, { x: 100, y: 100 }],
    [999, 799, { x: 1000 - 200 - 8, y: 800 - 150 - 8 }], // bottom-right corner: 8 px inside
    [-5, 2, { x: 8, y: 8 }],
  ])('opened at (%d, %d)', (x, y, expected) => {
    expect(placeMenu(x, y, { width: 200, height: 150 }, vp)).toEqual(expected);
  });

  it.each([
    [{ left: 100, right: 300, top: 50 }, 304, false],
    [{ left: 700, right: 900, top: 50 }, 700 - 220 - 4, true],
    [{ left: 100, right: 900, top: 50 }, 1000 - 220 - 8, false], // fits neither side: the roomier one, against the margin
  ])('submenu beside %j', (anchor, x, opensLeft) => {
    const p = placeSubmenu(anchor, { width: 220, height: 100 }, vp, { auto: false, itemTop: 80, menuHeight: 300 });
    expect([p.x, p.opensLeft]).toEqual([x, opensLeft]);
    expect(p.y).toBe(64); // shorter than the menu: 16 px above the hovered item
  });
});

describe('submenu anchor', () => {
  const click = { x: 420, y: 310 };
  const card = { left: 400, right: 600, top: 300, height: 200 };
  it('a menu opened straight into its submenu places it at the click point', () => {
    const { anchor, menuHeight } = submenuAnchor(true, click, card);
    expect(anchor).toEqual({ left: 420, right: 420, top: 310 });
    expect(menuHeight).toBeNull();
    const p = placeSubmenu(anchor, { width: 220, height: 100 }, vp, { auto: true, itemTop: 0, menuHeight });
    expect([p.x, p.y]).toEqual([421, 310]); // 1 px right of the click, level with it
  });
  it('an ordinary menu places it against its card', () => {
    expect(submenuAnchor(false, click, card)).toEqual({ anchor: { left: 400, right: 600, top: 300 }, menuHeight: 200 });
  });
  it('a menu without a card yet falls back to the click point', () => {
    expect(submenuAnchor(false, click, null).anchor).toEqual({ left: 420, right: 420, top: 310 });
  });
});

describe('keyboard highlight', () => {
  const items: MenuItem[] = [{ label: 'Minimize' }, { label: 'Maximize' }, { isSeparator: true }, { label: 'Close' }];
  it.each([
    [-1, 1, 0],
    [-1, -1, 3],
    [1, 1, 3], // over the separator
    [3, 1, 0], // wraps
    [0, -1, 3],
  ])('from %d by %d → %d', (from, dir, to) => {
    expect(moveHighlight(items, from, dir as 1 | -1)).toBe(to);
  });
  it('stays on the one enabled item among separators', () => {
    const one: MenuItem[] = [
      { isSeparator: true },
      { label: 'Only' },
      { isSeparator: true },
      { label: 'Off', disabled: true },
    ];
    expect(moveHighlight(one, 1, 1)).toBe(1);
    expect(moveHighlight(one, -1, -1)).toBe(1);
  });
});

describe('streamed submenu', () => {
  it('[a, b], then the reset marker, then [c] lists only c', () => {
    const s = new StreamedList();
    s.push([{ label: 'a' }, { label: 'b' }]);
    s.push([{ id: '__RESET__' }]);
    expect(s.push([{ label: 'c' }]).map((i) => i.label)).toEqual(['c']);
    expect(s.push([{ label: 'd' }]).map((i) => i.label)).toEqual(['c', 'd']);
  });
});

describe('create offer', () => {
  const owner: MenuItem = { canCreateNew: true, onCreateNew: async () => {} };
  const listed: MenuItem[] = [{ label: 'Props' }];
  it.each([
    [owner, 'Chairs', true],
    [owner, '  ', false],
    [owner, 'props', false], // already listed, in another case
    [{ canCreateNew: true } as MenuItem, 'Chairs', false], // nothing to create with
    [null, 'Chairs', false],
  ])('%#', (o, text, offered) => {
    expect(canOfferCreate(o, text, listed)).toBe(offered);
  });
});

describe('after the close delay', () => {
  it.each([
    // auto, on main, on sub, hovered, owner → what happens
    [true, false, false, -1, 0, 'close'],
    [true, false, true, -1, 0, 'keep'],
    [false, false, false, 2, 1, 'reset'],
    [false, true, false, 2, 1, 'switch'], // another item hovered: its submenu instead
    [false, true, false, 1, 1, 'keep'],
    [false, true, false, -1, 1, 'keep'],
    [false, false, true, 2, 1, 'keep'],
  ])('auto %s, main %s, sub %s, hovered %d, owner %d → %s', (auto, onMain, onSub, hovered, subOwner, expected) => {
    expect(afterCloseDelay({ auto, onMain, onSub, hovered, subOwner })).toBe(expected);
  });
});

describe('menu keys', () => {
  it.each([
    ['Escape', false, '', 'close'],
    ['Escape', true, 'pro', null], // the search box clears its text first
    ['Escape', true, '', 'close'],
    ['ArrowDown', true, 'x', 'down'],
    ['ArrowUp', false, '', 'up'],
    ['Enter', false, '', 'pick'],
    [' ', false, '', 'pick'],
    ['Enter', true, 'x', null], // Enter in the search box creates instead
    ['a', false, '', null],
  ])('%j in search %s with %j → %s', (key, inSearch, text, expected) => {
    expect(menuKey(key, inSearch, text)).toBe(expected);
  });

  it.each([
    ['Enter', '', 'create'],
    ['Escape', 'pro', 'clear'],
    ['Escape', '', null],
    ['x', 'pro', null],
  ])('%j in the search box with %j → %s', (key, text, expected) => {
    expect(searchKey(key, text)).toBe(expected);
  });
});

describe('submenu contents', () => {
  const row: MenuItem = { label: 'Props', inlineChildren: [{ label: 'Chairs' }, { label: 'Tables' }] };
  it.each([
    ['', ['Chairs', 'Tables']],
    ['prop', ['Chairs', 'Tables']], // the row itself matches: all its children
    ['tab', ['Tables']],
    ['lamps', []],
  ])('inline children for %j', (text, expected) => {
    expect(inlineChildrenShown(row, text).map((k) => k.label)).toEqual(expected);
  });

  it('folding and unfolding an inline row leaves the old set alone', () => {
    const open = new Set([1]);
    expect([...toggled(open, 2)].sort()).toEqual([1, 2]);
    expect([...toggled(open, 1)]).toEqual([]);
    expect([...open]).toEqual([1]);
  });

  it.each([
    [-1, 3, false, false, false, false],
    [0, 0, false, false, false, false], // nothing to show
    [0, 2, false, false, false, true],
    [0, 0, true, false, false, true], // a custom body
    [0, 0, false, true, false, true], // still loading
    [0, 0, false, false, true, true], // a create box
  ])(
    'owner %d, %d items, custom %s, loading %s, can create %s → shown %s',
    (index, count, custom, loading, canCreate, expected) => {
      expect(submenuShown(index, { canCreateNew: canCreate }, count, custom, loading)).toBe(expected);
    },
  );

  it.each([
    [1, {}, false],
    [2, {}, true],
    [0, { canCreateNew: true }, true],
  ])('%d items of %j show the search box: %s', (count, owner, expected) => {
    expect(showsSearch(owner as MenuItem, count)).toBe(expected);
  });
});

describe('hovering an item', () => {
  const sub: MenuItem = { label: 'Add to', submenu: [{ label: 'Props' }] };
  it.each([
    [undefined, 0, -1, false, 'ignore'],
    [{ label: 'Off', disabled: true }, 0, -1, false, 'ignore'],
    [{ label: 'Plain' }, 0, -1, false, 'highlight'],
    [sub, 0, -1, false, 'open'],
    [sub, 0, 0, true, 'ignore'], // its submenu already shows
    [sub, 0, 0, false, 'open'], // owned but still empty: load again
    [{ ...sub, canCreateNew: true }, 0, 0, false, 'ignore'],
    [sub, 1, 0, true, 'open'], // another item's submenu shows
  ])('%j at %d, open owner %d with content %s → %s', (item, index, owner, content, expected) => {
    expect(hoverAction(item as MenuItem | undefined, index, owner, content)).toBe(expected);
  });
});

describe('submenu items', () => {
  async function* batches(...lists: (MenuItem[] | Error)[]) {
    for (const l of lists) {
      if (l instanceof Error) throw l;
      yield l;
    }
  }
  const quiet = () => vi.spyOn(console, 'error').mockImplementation(() => {});
  afterEach(() => vi.restoreAllMocks());

  it('a stream shows each batch as it comes and ends with the whole list', async () => {
    const shown: string[][] = [];
    const item: MenuItem = {
      loadSubmenuStreaming: () => batches([{ label: 'a' }], [{ id: '__RESET__' }], [{ label: 'b' }]),
    };
    const list = await submenuItems(item, (items) => (shown.push(items.map((i) => i.label ?? '')), true));
    expect(list?.map((i) => i.label)).toEqual(['b']);
    expect(shown).toEqual([['a'], ['a'], ['b']]);
  });

  it('a stream no longer wanted answers null', async () => {
    const item: MenuItem = { loadSubmenuStreaming: () => batches([{ label: 'a' }], [{ label: 'b' }]) };
    expect(await submenuItems(item, () => false)).toBeNull();
  });

  it.each([
    [{ loadSubmenu: () => Promise.reject(new Error('gone')) }, [], 'Failed to load submenu:'],
    [
      { loadSubmenuStreaming: () => batches([{ label: 'a' }], new Error('gone')) },
      ['Failed to load projects'],
      'Failed to load streaming submenu:',
    ],
  ])('a failed load logs and answers %j', async (item, labels, logged) => {
    const err = quiet();
    const list = await submenuItems(item as MenuItem, () => true);
    expect(list?.map((i) => i.label)).toEqual(labels);
    expect(err.mock.calls[0][0]).toBe(`[ContextMenu] ${logged}`);
  });

  it('fixed and loaded lists come as they are', async () => {
    expect(await submenuItems({ submenu: [{ label: 'x' }] }, () => true)).toEqual([{ label: 'x' }]);
    expect(await submenuItems({ loadSubmenu: async () => [{ label: 'y' }] }, () => true)).toEqual([{ label: 'y' }]);
    expect(keepsSubmenu({}, 0)).toBe(false);
    expect(keepsSubmenu({ canCreateNew: true }, 0)).toBe(true);
  });
});
