import { describe, expect, it } from 'vitest';
import type { MenuItem } from '../stores/context-menu';
import { StreamedList, canOfferCreate, moveHighlight, placeMenu, placeSubmenu, submenuAnchor } from './menu-logic';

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
    const one: MenuItem[] = [{ isSeparator: true }, { label: 'Only' }, { isSeparator: true }, { label: 'Off', disabled: true }];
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
