// The floating menu's behaviour: which item is highlighted, which submenu is open and what it
// lists, the close delay, the keys, creating an entry and where the cards go. The component
// renders the state and hands over its pointer and key events; what it needs of the page
// (sizes, focus, a finished render) it answers through `MenuPage`.
import { writable, type Readable } from 'svelte/store';
import type { ContextMenuState, MenuItem } from '../stores/context-menu';
import { pageClock, type Clock } from '../core/clock';
import { Timers, type TimerSlot } from './timers';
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

// The menu's view-model: the view reads it as a store; the shared menu it follows, the
// timers and where the pointer is stay private.
export class MenuView {
  readonly #page: MenuPage;
  #state: MenuViewState = {
    pos: { x: 0, y: 0 },
    highlight: -1,
    hovered: -1,
    ...RESTING_SUB,
    subPos: { x: 0, y: 0 },
    expandedInline: new Set(),
    creating: false,
  };
  readonly #view = writable(this.#state);
  readonly subscribe: Readable<MenuViewState>['subscribe'] = this.#view.subscribe;

  #menu: ContextMenuState = { isOpen: false, position: { x: 0, y: 0 }, items: [] };
  #openedFor: ContextMenuState | null = null;
  // The submenu's close delay and the asked-for submenu's opening, ended together on close.
  readonly #timers: Timers;
  readonly #closing: TimerSlot;
  readonly #autoOpen: TimerSlot;
  #pointerOnMain = false;
  #pointerOnSub = false;
  #hoverSeq = 0;

  constructor(page: MenuPage, clock: Pick<Clock, 'setTimeout' | 'clearTimeout'> = pageClock) {
    this.#page = page;
    this.#timers = new Timers(clock);
    this.#closing = this.#timers.slot();
    this.#autoOpen = this.#timers.slot();
  }

  #patch(p: Partial<MenuViewState>): void {
    this.#view.set((this.#state = { ...this.#state, ...p }));
  }

  #auto(): boolean {
    return this.#menu.autoOpenSubmenuIndex !== undefined;
  }

  #owner(): MenuItem | null {
    return this.#state.subOwner >= 0 ? (this.#menu.items[this.#state.subOwner] ?? null) : null;
  }

  // Closes the submenu; a load still under way for it is dropped when it answers.
  #resetSub(): void {
    this.#hoverSeq++;
    this.#patch({ ...RESTING_SUB, expandedInline: new Set() });
  }

  close = (): void => {
    this.#timers.clear();
    this.#resetSub();
    this.#patch({ highlight: -1, hovered: -1 });
    this.#page.closeMenu();
  };

  // Follows the shared menu: a newly opened one starts afresh, is moved inside the window once
  // it has its size, and opens its submenu by itself when asked to.
  sync = (next: ContextMenuState): void => {
    const page = this.#page;
    this.#menu = next;
    if (!next.isOpen) {
      this.#openedFor = null;
      this.#timers.clear();
      return;
    }
    if (this.#openedFor === next) return;
    this.#openedFor = next;
    this.#resetSub();
    this.#patch({ highlight: -1, hovered: -1, pos: { ...next.position } });
    void page.rendered().then(() => {
      const r = page.menuRect();
      if (!r || this.#auto()) return;
      this.#patch({ pos: placeMenu(next.position.x, next.position.y, r, page.viewport()) });
    });
    if (next.autoOpenSubmenuIndex !== undefined) {
      const index = next.autoOpenSubmenuIndex;
      this.#autoOpen.start(AUTO_OPEN_DELAY_MS, () => {
        const items = this.#menu.items;
        if (items[index] && isSelectable(items[index])) void this.#hover(index);
      });
    }
  };

  async #placeSub(): Promise<void> {
    const page = this.#page;
    await page.rendered();
    const measured = page.subRect();
    const state = this.#state;
    if (!measured || state.subOwner < 0) return;
    const size = measured.width ? measured : estimateSubmenu(state.subItems.length);
    const { anchor, menuHeight } = submenuAnchor(this.#auto(), this.#menu.position, page.menuRect());
    const p = placeSubmenu(anchor, size, page.viewport(), {
      auto: this.#auto(),
      itemTop: page.itemTop(state.subOwner) ?? anchor.top,
      menuHeight,
    });
    this.#patch({ subPos: { x: p.x, y: p.y }, subPlaced: true });
    if (showsSearch(this.#owner(), this.#state.subItems.length)) page.focusSearch();
  }

  async #hover(index: number): Promise<void> {
    this.#closing.cancel();
    const item = this.#menu.items[index];
    const state = this.#state;
    const action = hoverAction(item, index, state.subOwner, state.subItems.length > 0 || state.subCustom !== null);
    if (action === 'ignore' || !item) return;
    this.#patch({ highlight: index });
    if (this.#state.subOwner !== index) this.#resetSub();
    if (action === 'highlight') return;
    const seq = ++this.#hoverSeq;
    this.#patch({ subOwner: index, subLoading: true });
    if (item.customSubmenu) {
      try {
        const props = await item.customSubmenu.getProps();
        if (seq !== this.#hoverSeq) return;
        this.#patch({ subCustom: props, subLoading: false });
        void this.#placeSub();
      } catch (e) {
        console.error('[ContextMenu] Failed to load custom submenu:', e);
        if (seq === this.#hoverSeq) this.#resetSub();
      }
      return;
    }
    if (item.loadSubmenuStreaming && !item.submenu && !item.loadSubmenu) void this.#placeSub();
    const list = await submenuItems(item, (batch) => {
      if (seq !== this.#hoverSeq) return false;
      this.#patch({ subItems: batch });
      void this.#placeSub();
      return true;
    });
    if (list === null || seq !== this.#hoverSeq) return;
    this.#patch({ subLoading: false, subItems: list });
    if (keepsSubmenu(item, list.length)) void this.#placeSub();
    else this.#resetSub();
  }

  #scheduleClose(): void {
    this.#closing.start(CLOSE_DELAY_MS, () => {
      const { hovered, subOwner } = this.#state;
      const next = afterCloseDelay({
        auto: this.#auto(),
        onMain: this.#pointerOnMain,
        onSub: this.#pointerOnSub,
        hovered,
        subOwner,
      });
      if (next === 'close') this.close();
      else if (next === 'reset') this.#resetSub();
      else if (next === 'switch') {
        this.#resetSub();
        void this.#hover(hovered);
      }
    });
  }

  activate = async (item: MenuItem): Promise<void> => {
    if (!isSelectable(item) || hasSubmenu(item)) return;
    this.close();
    await item.action?.();
  };

  create = async (): Promise<void> => {
    const o = this.#owner();
    const state = this.#state;
    if (state.creating || !o || !canOfferCreate(o, state.subSearch, state.subItems)) return;
    this.#patch({ creating: true });
    const name = state.subSearch.trim();
    const ownerIndex = state.subOwner;
    try {
      await o.onCreateNew!(name);
      this.#patch({ subSearch: '', subItems: [], subOwner: -1 });
      await this.#hover(ownerIndex);
    } catch (e) {
      console.error('[ContextMenu] Failed to create new item:', e);
    } finally {
      this.#patch({ creating: false });
    }
  };

  // The pointer over the menu's card, one of its items, and the submenu's card.
  enterMain = (): void => void (this.#pointerOnMain = true);

  leaveMain = (): void => {
    this.#pointerOnMain = false;
    this.#patch({ hovered: -1 });
    if (this.#state.subOwner >= 0) this.#scheduleClose();
  };

  enterItem = (index: number): void => {
    this.#patch({ hovered: index });
    if (this.#state.subOwner >= 0 && this.#state.subOwner !== index) this.#scheduleClose();
    else void this.#hover(index);
  };

  leaveItem = (index: number): void => {
    if (this.#state.subOwner === index) this.#scheduleClose();
  };

  enterSub = (): void => {
    this.#pointerOnSub = true;
    this.#closing.cancel();
  };

  leaveSub = (): void => {
    this.#pointerOnSub = false;
    this.#scheduleClose();
  };

  setSearch = (text: string): void => this.#patch({ subSearch: text });

  toggleInline = (index: number): void => this.#patch({ expandedInline: toggled(this.#state.expandedInline, index) });

  // A key anywhere while the menu is open; `inSearch` when it was typed in the search box.
  keydown = (e: Key, inSearch: boolean): void => {
    const menu = this.#menu;
    const state = this.#state;
    if (!menu.isOpen) return;
    const key = menuKey(e.key, inSearch, state.subSearch);
    const item = menu.items[state.highlight];
    if (key === 'close') {
      e.preventDefault();
      this.close();
    } else if (key === 'down' || key === 'up') {
      e.preventDefault();
      this.#patch({ highlight: moveHighlight(menu.items, state.highlight, key === 'down' ? 1 : -1) });
    } else if (key === 'pick' && item) {
      e.preventDefault();
      if (hasSubmenu(item)) void this.#hover(state.highlight);
      else void this.activate(item);
    }
  };

  searchKeydown = (e: Key): void => {
    const key = searchKey(e.key, this.#state.subSearch);
    if (key === 'create') {
      e.preventDefault();
      void this.create();
    } else if (key === 'clear') {
      e.preventDefault();
      e.stopPropagation();
      this.#patch({ subSearch: '' });
    }
  };
}
