import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import type { ContextMenuState, MenuItem } from '../stores/context-menu';
import { MenuView, type MenuPage } from './context-menu-view';

// A page 1000 × 800 whose menu card is 200 × 150 and whose submenu card is 220 × 100 once
// drawn; items are 30 px apart from the card's top.
function makePage(over: Partial<MenuPage> = {}) {
  let cardAt = { x: 0, y: 0 };
  const page = {
    closed: 0,
    focused: 0,
    rendered: () => Promise.resolve(),
    menuRect: () => ({ left: cardAt.x, right: cardAt.x + 200, top: cardAt.y, width: 200, height: 150 }),
    subRect: () => ({ width: 220, height: 100 }),
    itemTop: (i: number) => cardAt.y + 30 * i,
    viewport: () => ({ width: 1000, height: 800 }),
    focusSearch: () => void page.focused++,
    closeMenu: () => void page.closed++,
    moveCard: (p: { x: number; y: number }) => (cardAt = p),
    ...over,
  };
  return page;
}

const opened = (items: MenuItem[], at = { x: 100, y: 100 }, auto?: number): ContextMenuState => ({
  isOpen: true,
  position: at,
  items,
  ...(auto === undefined ? {} : { autoOpenSubmenuIndex: auto }),
});
const flush = () => vi.advanceTimersByTimeAsync(0);
const key = (k: string) => ({ key: k, preventDefault: vi.fn(), stopPropagation: vi.fn() });

describe('context menu view', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('a menu opened into its submenu shows it 50 ms later, 1 px right of the click point', async () => {
    const page = makePage();
    const v = new MenuView(page);
    v.sync(
      opened(
        [{ label: 'Favorite' }, { label: 'Add to', submenu: [{ label: 'Props' }, { label: 'Chairs' }] }],
        { x: 500, y: 300 },
        1,
      ),
    );
    await vi.advanceTimersByTimeAsync(49);
    expect(get(v).subOwner).toBe(-1);
    await vi.advanceTimersByTimeAsync(1);
    const s = get(v);
    expect([s.subOwner, s.subPlaced, s.subPos]).toEqual([1, true, { x: 501, y: 300 }]);
    expect(s.subItems.map((i) => i.label)).toEqual(['Props', 'Chairs']);
    expect(page.focused).toBe(1); // two items: the search box takes the keys
    expect(s.pos).toEqual({ x: 500, y: 300 }); // the hidden card stays at the click
  });

  it('an ordinary menu moves inside the window and puts a submenu beside its card', async () => {
    const page = makePage();
    const v = new MenuView(page);
    v.sync(opened([{ label: 'A' }, { label: 'Add to', submenu: [{ label: 'Props' }] }], { x: 950, y: 780 }));
    await flush();
    expect(get(v).pos).toEqual({ x: 1000 - 200 - 8, y: 800 - 150 - 8 });
    page.moveCard(get(v).pos);
    v.enterItem(1);
    await flush();
    const s = get(v);
    expect(s.subPos.x).toBe(792 - 220 - 4); // no room on the right: on the left of the card
    expect(s.subPos.y).toBe(642 + 30 - 16); // shorter than the menu: beside its item
    expect(page.focused).toBe(0); // one item: no search box
  });

  it('the submenu closes 300 ms after the pointer leaves both cards, or gives way to the item hovered', async () => {
    const page = makePage();
    const v = new MenuView(page);
    const items: MenuItem[] = [
      { label: 'One', submenu: [{ label: 'a' }] },
      { label: 'Two', submenu: [{ label: 'b' }] },
    ];
    v.sync(opened(items));
    v.enterMain();
    v.enterItem(0);
    await flush();
    v.enterItem(1); // another item while the first one's submenu shows: only after the delay
    await vi.advanceTimersByTimeAsync(299);
    expect(get(v).subOwner).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect([get(v).subOwner, get(v).subItems[0].label]).toEqual([1, 'b']);
    v.leaveMain();
    await vi.advanceTimersByTimeAsync(300);
    expect(get(v).subOwner).toBe(-1);
    expect(page.closed).toBe(0);
  });

  it('a menu opened into its submenu closes when the pointer leaves the submenu', async () => {
    const page = makePage();
    const v = new MenuView(page);
    v.sync(opened([{ label: 'Add to', submenu: [{ label: 'Props' }] }], { x: 10, y: 10 }, 0));
    await vi.advanceTimersByTimeAsync(50);
    v.enterSub();
    v.leaveSub();
    await vi.advanceTimersByTimeAsync(300);
    expect(page.closed).toBe(1);
  });

  it('keys: arrows move over separators, Enter opens a submenu or runs an item, Escape closes', async () => {
    const page = makePage();
    const v = new MenuView(page);
    const run = vi.fn();
    v.sync(
      opened([{ label: 'Run', action: run }, { isSeparator: true }, { label: 'More', submenu: [{ label: 'x' }] }]),
    );
    v.keydown(key('ArrowUp'), false);
    expect(get(v).highlight).toBe(2);
    v.keydown(key('Enter'), false);
    await flush();
    expect(get(v).subOwner).toBe(2);
    v.keydown(key('ArrowDown'), false);
    v.keydown(key('Enter'), false);
    await flush();
    expect([run.mock.calls.length, page.closed]).toEqual([1, 1]);
    v.sync(opened([{ label: 'Run', action: run }]));
    const esc = key('Escape');
    v.keydown(esc, false);
    expect([esc.preventDefault.mock.calls.length, page.closed]).toEqual([1, 2]);
  });

  it('Escape in the search box clears its text first; Enter creates the entry and lists it', async () => {
    const page = makePage();
    const v = new MenuView(page);
    const names = ['Props'];
    const owner: MenuItem = {
      label: 'Add to collection',
      loadSubmenu: async () => names.map((label) => ({ label })),
      canCreateNew: true,
      onCreateNew: async (name) => void names.push(name),
    };
    v.sync(opened([owner]));
    v.enterItem(0);
    await flush();
    v.setSearch('props');
    v.searchKeydown(key('Enter')); // already listed, in another case: nothing to create
    await flush();
    expect(names).toEqual(['Props']);
    v.setSearch(' Chairs ');
    const esc = key('Escape');
    v.keydown(esc, true);
    expect(page.closed).toBe(0);
    v.searchKeydown(esc);
    expect([get(v).subSearch, esc.stopPropagation.mock.calls.length]).toEqual(['', 1]);
    v.setSearch(' Chairs ');
    v.searchKeydown(key('Enter'));
    await flush();
    const s = get(v);
    expect([names, s.subSearch, s.creating, s.subItems.map((i) => i.label)]).toEqual([
      ['Props', 'Chairs'],
      '',
      false,
      ['Props', 'Chairs'],
    ]);
  });

  it('a slow submenu answered after another item was hovered is dropped', async () => {
    const page = makePage();
    const v = new MenuView(page);
    let answer!: (items: MenuItem[]) => void;
    const slow: MenuItem = { label: 'Slow', loadSubmenu: () => new Promise((r) => (answer = r)) };
    v.sync(opened([slow, { label: 'Plain' }]));
    v.enterItem(0);
    await flush();
    expect(get(v).subLoading).toBe(true);
    v.leaveMain();
    v.enterMain();
    await vi.advanceTimersByTimeAsync(300); // pointer back on the menu, no other item: kept
    v.enterItem(1);
    await vi.advanceTimersByTimeAsync(300);
    expect([get(v).subOwner, get(v).highlight]).toEqual([-1, 1]);
    answer([{ label: 'late' }]);
    await flush();
    expect(get(v).subItems).toEqual([]);
  });
});
