// The floating menu's behaviour: which item is highlighted, which submenu is open and what it
// lists, the close delay, the keys, creating an entry and where the cards go. The component
// renders the state and hands over its pointer and key events; what it needs of the page
// (sizes, focus, a finished render) it answers through `MenuPage`.
import { writable, type Readable } from 'svelte/store';
import type { ContextMenuState, MenuItem } from '../stores/context-menu';
import {
  canOfferCreate,
  afterCloseDelay,
  estimateSubmenu,
  hasSubmenu,
  hoverAction,
  isSelectable,
  keepsSubmenu,
  menuKey,
  moveHighlight,
  placeMenu,
  placeSubmenu,
  searchKey,
  showsSearch,
  submenuAnchor,
  submenuItems,
  toggled,
  type Size,
} from './menu-logic';

export const CLOSE_DELAY_MS = 300;
export const AUTO_OPEN_DELAY_MS = 50;

export interface MenuViewState {
  pos: { x: number; y: number };
  highlight: number;
  hovered: number;
  subOwner: number;
  subItems: MenuItem[];
  subLoading: boolean;
  subCustom: Record<string, unknown> | null;
  subSearch: string;
  subPos: { x: number; y: number };
  subPlaced: boolean;
  expandedInline: Set<number>;
  creating: boolean;
}

// What the menu asks of the page it is drawn on.
export interface MenuPage {
  // Resolves once the state set so far is drawn.
  rendered(): Promise<void>;
  // The menu's card, or null while it is not drawn.
  menuRect(): { left: number; right: number; top: number; width: number; height: number } | null;
  // The submenu's card, or null while it is not drawn.
  subRect(): Size | null;
  // The top of the menu item `index`, or null.
  itemTop(index: number): number | null;
  viewport(): Size;
  focusSearch(): void;
  // Closes the menu for everyone (the shared store).
  closeMenu(): void;
}

type Key = Pick<KeyboardEvent, 'key' | 'preventDefault' | 'stopPropagation'>;

const RESTING_SUB = {
  subOwner: -1,
  subItems: [] as MenuItem[],
  subCustom: null,
  subSearch: '',
  subLoading: false,
  subPlaced: false,
};

export function createMenuView(page: MenuPage) {
  let state: MenuViewState = {
    pos: { x: 0, y: 0 },
    highlight: -1,
    hovered: -1,
    ...RESTING_SUB,
    subPos: { x: 0, y: 0 },
    expandedInline: new Set(),
    creating: false,
  };
  const view = writable(state);
  const patch = (p: Partial<MenuViewState>) => view.set((state = { ...state, ...p }));

  let menu: ContextMenuState = { isOpen: false, position: { x: 0, y: 0 }, items: [] };
  let openedFor: ContextMenuState | null = null;
  let closeTimer: ReturnType<typeof setTimeout> | null = null;
  let autoTimer: ReturnType<typeof setTimeout> | null = null;
  let pointerOnMain = false;
  let pointerOnSub = false;
  let hoverSeq = 0;

  const auto = () => menu.autoOpenSubmenuIndex !== undefined;
  const owner = () => (state.subOwner >= 0 ? (menu.items[state.subOwner] ?? null) : null);

  function clearTimers() {
    if (closeTimer) clearTimeout(closeTimer);
    if (autoTimer) clearTimeout(autoTimer);
    closeTimer = autoTimer = null;
  }

  function stopClosing() {
    if (closeTimer) clearTimeout(closeTimer);
    closeTimer = null;
  }

  // Closes the submenu; a load still under way for it is dropped when it answers.
  function resetSub() {
    hoverSeq++;
    patch({ ...RESTING_SUB, expandedInline: new Set() });
  }

  function close() {
    clearTimers();
    resetSub();
    patch({ highlight: -1, hovered: -1 });
    page.closeMenu();
  }

  // Follows the shared menu: a newly opened one starts afresh, is moved inside the window once
  // it has its size, and opens its submenu by itself when asked to.
  function sync(next: ContextMenuState) {
    menu = next;
    if (!next.isOpen) {
      openedFor = null;
      clearTimers();
      return;
    }
    if (openedFor === next) return;
    openedFor = next;
    resetSub();
    patch({ highlight: -1, hovered: -1, pos: { ...next.position } });
    void page.rendered().then(() => {
      const r = page.menuRect();
      if (!r || auto()) return;
      patch({ pos: placeMenu(next.position.x, next.position.y, r, page.viewport()) });
    });
    if (next.autoOpenSubmenuIndex !== undefined) {
      const index = next.autoOpenSubmenuIndex;
      autoTimer = setTimeout(() => {
        if (menu.items[index] && isSelectable(menu.items[index])) void hover(index);
      }, AUTO_OPEN_DELAY_MS);
    }
  }

  async function placeSub() {
    await page.rendered();
    const measured = page.subRect();
    if (!measured || state.subOwner < 0) return;
    const size = measured.width ? measured : estimateSubmenu(state.subItems.length);
    const { anchor, menuHeight } = submenuAnchor(auto(), menu.position, page.menuRect());
    const p = placeSubmenu(anchor, size, page.viewport(), {
      auto: auto(),
      itemTop: page.itemTop(state.subOwner) ?? anchor.top,
      menuHeight,
    });
    patch({ subPos: { x: p.x, y: p.y }, subPlaced: true });
    if (showsSearch(owner(), state.subItems.length)) page.focusSearch();
  }

  async function hover(index: number) {
    stopClosing();
    const item = menu.items[index];
    const action = hoverAction(item, index, state.subOwner, state.subItems.length > 0 || state.subCustom !== null);
    if (action === 'ignore' || !item) return;
    patch({ highlight: index });
    if (state.subOwner !== index) resetSub();
    if (action === 'highlight') return;
    const seq = ++hoverSeq;
    patch({ subOwner: index, subLoading: true });
    if (item.customSubmenu) {
      try {
        const props = await item.customSubmenu.getProps();
        if (seq !== hoverSeq) return;
        patch({ subCustom: props, subLoading: false });
        void placeSub();
      } catch (e) {
        console.error('[ContextMenu] Failed to load custom submenu:', e);
        if (seq === hoverSeq) resetSub();
      }
      return;
    }
    if (item.loadSubmenuStreaming && !item.submenu && !item.loadSubmenu) void placeSub();
    const list = await submenuItems(item, (batch) => {
      if (seq !== hoverSeq) return false;
      patch({ subItems: batch });
      void placeSub();
      return true;
    });
    if (list === null || seq !== hoverSeq) return;
    patch({ subLoading: false, subItems: list });
    if (keepsSubmenu(item, list.length)) void placeSub();
    else resetSub();
  }

  function scheduleClose() {
    stopClosing();
    closeTimer = setTimeout(() => {
      closeTimer = null;
      const { hovered, subOwner } = state;
      const next = afterCloseDelay({ auto: auto(), onMain: pointerOnMain, onSub: pointerOnSub, hovered, subOwner });
      if (next === 'close') close();
      else if (next === 'reset') resetSub();
      else if (next === 'switch') {
        resetSub();
        void hover(hovered);
      }
    }, CLOSE_DELAY_MS);
  }

  async function activate(item: MenuItem) {
    if (!isSelectable(item) || hasSubmenu(item)) return;
    close();
    await item.action?.();
  }

  async function create() {
    const o = owner();
    if (state.creating || !o || !canOfferCreate(o, state.subSearch, state.subItems)) return;
    patch({ creating: true });
    const name = state.subSearch.trim();
    const ownerIndex = state.subOwner;
    try {
      await o.onCreateNew!(name);
      patch({ subSearch: '', subItems: [], subOwner: -1 });
      await hover(ownerIndex);
    } catch (e) {
      console.error('[ContextMenu] Failed to create new item:', e);
    } finally {
      patch({ creating: false });
    }
  }

  return {
    subscribe: view.subscribe as Readable<MenuViewState>['subscribe'],
    sync,
    close,
    activate,
    create,
    // The pointer over the menu's card, one of its items, and the submenu's card.
    enterMain: () => void (pointerOnMain = true),
    leaveMain() {
      pointerOnMain = false;
      patch({ hovered: -1 });
      if (state.subOwner >= 0) scheduleClose();
    },
    enterItem(index: number) {
      patch({ hovered: index });
      if (state.subOwner >= 0 && state.subOwner !== index) scheduleClose();
      else void hover(index);
    },
    leaveItem(index: number) {
      if (state.subOwner === index) scheduleClose();
    },
    enterSub() {
      pointerOnSub = true;
      if (closeTimer) clearTimeout(closeTimer);
    },
    leaveSub() {
      pointerOnSub = false;
      scheduleClose();
    },
    setSearch: (text: string) => patch({ subSearch: text }),
    toggleInline: (index: number) => patch({ expandedInline: toggled(state.expandedInline, index) }),
    // A key anywhere while the menu is open; `inSearch` when it was typed in the search box.
    keydown(e: Key, inSearch: boolean) {
      if (!menu.isOpen) return;
      const key = menuKey(e.key, inSearch, state.subSearch);
      const item = menu.items[state.highlight];
      if (key === 'close') {
        e.preventDefault();
        close();
      } else if (key === 'down' || key === 'up') {
        e.preventDefault();
        patch({ highlight: moveHighlight(menu.items, state.highlight, key === 'down' ? 1 : -1) });
      } else if (key === 'pick' && item) {
        e.preventDefault();
        if (hasSubmenu(item)) void hover(state.highlight);
        else void activate(item);
      }
    },
    searchKeydown(e: Key) {
      const key = searchKey(e.key, state.subSearch);
      if (key === 'create') {
        e.preventDefault();
        void create();
      } else if (key === 'clear') {
        e.preventDefault();
        e.stopPropagation();
        patch({ subSearch: '' });
      }
    },
  };
}

export type MenuView = ReturnType<typeof createMenuView>;
