// The dock of the main area: panels in tabbed stacks inside rows and columns. The docking
// component does the docking; this class builds its host, restores or defaults the
// arrangement, saves it under `ov_layout` after every change, resizes splitters itself with
// a minimum pane of 80 px, and offers the panel operations of the title bar and main page.
import { mount, unmount, type Component } from 'svelte';
import { animationClock, nextFrame, pageClock } from '../../core/clock';
import { dispatch } from '../../core/window-events';
import {
  addItemAtTop,
  addItemTo,
  canAddItem,
  createLayout,
  focusComponent,
  fromSaved,
  isDockItemElement,
  itemOfElement,
  layoutSnapshot,
  recomputeSizes,
  removeItem,
  selectors,
  setPercentSize,
  updateRootSize,
  type ComponentContainer,
  type ContentItem,
  type DockConfig,
  type DockNode,
  type Layout,
  type ResolvedLayoutConfig,
} from './golden';
import { commitPercentages, dragPair, livePercentages, MIN_PANE_PX, roundPercentSizes } from './splitter-math';
import { componentsOf, findTabToClose, getAllPossibleTabs, getAllTabs, typeForTitle, type TabEntry } from './tabs';
import { Timers } from '../../widgets/timers';

export const LAYOUT_KEY = 'ov_layout';
export const LAYOUT_VERSION = 2;
const LIVE_CLASSES = ['ov-live-resizing', 'ov-block-gl-drag', 'ov-vertical-resize'];
// The title-bar buttons share the top header strip.
const TITLEBAR_BUTTONS_PX = 136;

type PanelView = Component<any>;

export const DEFAULT_LAYOUT: DockConfig = {
  settings: { showMaximiseIcon: true, showPopoutIcon: true, showCloseIcon: true, reorderEnabled: true },
  dimensions: { headerHeight: 30, borderWidth: 0, borderGrabWidth: 4 },
  root: {
    type: 'row',
    content: [
      {
        type: 'stack',
        size: '72%',
        content: [{ type: 'component', componentType: 'GalleryPanel', title: 'Gallery', isClosable: true }],
      },
      {
        type: 'column',
        size: '28%',
        content: [
          {
            type: 'stack',
            size: '50%',
            content: [{ type: 'component', componentType: 'PropertiesPanel', title: 'Properties', isClosable: true }],
          },
          {
            type: 'stack',
            size: '50%',
            content: [{ type: 'component', componentType: 'TagsPanel', title: 'Tags', isClosable: true }],
          },
        ],
      },
    ],
  },
} as DockConfig;

type Saved = ResolvedLayoutConfig & { __ov_version?: unknown };

// Every `size` of the saved root that is missing or not a number becomes 50.
export function fillMissingSizes(node: unknown): void {
  if (!node || typeof node !== 'object') return;
  const n = node as { size?: unknown; content?: unknown };
  if (typeof n.size !== 'number' || Number.isNaN(n.size)) n.size = 50;
  if (Array.isArray(n.content)) for (const c of n.content) fillMissingSizes(c);
}

// The configuration to load from the stored text; throws when it is unusable.
export function restoredConfig(text: string, defaults: DockConfig): DockConfig {
  const saved = JSON.parse(text) as Saved;
  if (!saved || typeof saved !== 'object' || saved.__ov_version !== LAYOUT_VERSION)
    throw new Error('Layout version mismatch');
  delete saved.__ov_version;
  fillMissingSizes(saved.root);
  const loadable = fromSaved(saved);
  return {
    ...defaults,
    root: loadable.root,
    settings: { ...defaults.settings, ...loadable.settings },
    dimensions: loadable.dimensions ?? defaults.dimensions,
    header: loadable.header ?? defaults.header,
  } as DockConfig;
}

interface LiveDrag {
  vertical: boolean;
  index: number; // of the pane before the splitter among the dock items
  items: ContentItem[];
  parent: ContentItem;
  startPrev: number;
  startNext: number;
  startPointer: number;
  lastApplied: number;
  pointerId: number;
}

export class DockManager {
  host: HTMLElement | null;
  shell: HTMLDivElement | null = null;
  glHost: HTMLDivElement | null = null;
  layout: Layout | null = null;
  registry = new Map<string, PanelView>();
  ro: ResizeObserver | null = null;
  started = false;
  #drag: LiveDrag | null = null;
  #liveListeners: Array<[EventTarget, string, EventListener, boolean]> = [];
  readonly #timers = new Timers();

  constructor(host: HTMLElement | null) {
    this.host = host;
  }

  register(type: string, view: PanelView): void {
    this.registry.set(type, view);
  }

  async init(defaults: DockConfig): Promise<void> {
    if (this.started || this.layout) {
      console.warn('[DockManager] ⛔ already inited, skipping');
      return;
    }
    if (!this.host) {
      console.error('[DockManager] ❌ Host element is null!');
      return;
    }
    this.started = true;
    const host = this.host;
    if (getComputedStyle(host).position === 'static') host.style.position = 'relative';
    this.shell = document.createElement('div');
    this.shell.className = 'gl-shell';
    this.shell.style.width = '100%';
    this.shell.style.height = '100%';
    this.glHost = document.createElement('div');
    this.glHost.id = 'gl-host';
    this.glHost.style.minWidth = '0';
    this.glHost.style.minHeight = '0';
    this.glHost.style.width = '100%';
    this.glHost.style.height = '100%';
    this.shell.appendChild(this.glHost);
    host.appendChild(this.shell);
    while (this.glHost.clientWidth === 0 || this.glHost.clientHeight === 0) {
      if (!this.shell.isConnected) return;
      await nextFrame(pageClock);
    }

    let config = defaults;
    const stored = localStorage.getItem(LAYOUT_KEY);
    if (stored !== null) {
      try {
        config = restoredConfig(stored, defaults);
      } catch (e) {
        console.warn('[Orlix View] Failed to restore layout, using defaults:', (e as Error)?.message ?? e);
        localStorage.removeItem(LAYOUT_KEY);
        config = defaults;
      }
    }

    const layout = createLayout(this.glHost);
    this.layout = layout;
    for (const [type, view] of this.registry) {
      layout.registerComponentFactoryFunction(type, (container: ComponentContainer, itemConfig) => {
        const state = (itemConfig as { componentState?: unknown }).componentState;
        const props = { ...(state && typeof state === 'object' ? state : {}), glContainer: container };
        const instance = mount(view, { target: container.element, props });
        container.on('beforeComponentRelease', () => void unmount(instance));
        return undefined;
      });
    }
    try {
      layout.loadLayout(config);
    } catch (e) {
      console.error(
        '[Orlix View] CRITICAL: Failed to load layout. Loading default layout:',
        (e as Error)?.message ?? e,
      );
      layout.loadLayout(defaults);
    }

    this.ro = new ResizeObserver(() => this.#tellRootSize());
    this.ro.observe(host);
    layout.on('stateChanged', () => this.#onStateChanged());
    layout.on('itemDestroyed', (ev) => {
      const target = ev.target as unknown as { title?: string; type?: string };
      const title = target.title || 'Unknown';
      // The component announces the removal before the item leaves its parent: listeners
      // hear of it once the arrangement no longer holds it.
      if (target.type === 'component' && title !== 'Unknown')
        queueMicrotask(() => dispatch('tabClosed', { item: target, title, source: 'itemDestroyed' }));
    });
    this.#timers.later(1000, () => this.#attachCloseButtons());
    await nextFrame(pageClock);
    this.#tellRootSize();
    await nextFrame(pageClock);
    this.#tellRootSize();
    await nextFrame(pageClock);
    this.#startLiveResizing();
    this.#clearTabTooltips();
    this.#markRightmostHeader();
  }

  getLayout(): Layout | null {
    return this.layout;
  }

  save(): ResolvedLayoutConfig | null {
    return this.layout ? this.layout.saveLayout() : null;
  }

  #snapshot(): DockNode | null {
    return layoutSnapshot(this.layout);
  }

  getAllTabs(): TabEntry[] {
    return getAllTabs(this.#snapshot());
  }

  getAllPossibleTabs(): TabEntry[] {
    return getAllPossibleTabs(this.getAllTabs());
  }

  closeTab(id: string): boolean {
    const node = findTabToClose(this.#snapshot(), id) as DockNode | null;
    if (!node) return false;
    removeItem(node);
    return true;
  }

  closeAllTabsWithTitle(title: string): boolean {
    try {
      let closed = false;
      for (const n of componentsOf(this.#snapshot()) as DockNode[]) {
        if (n.title !== title) continue;
        try {
          removeItem(n);
          closed = true;
        } catch (e) {
          console.error('[DockManager] Failed to remove duplicate tab:', e);
        }
      }
      return closed;
    } catch (e) {
      console.error('[DockManager] Error closing duplicate tabs:', e);
      return false;
    }
  }

  openTab(type: string, title: string): boolean {
    const layout = this.layout;
    if (!layout) return false;
    const root = this.#snapshot();
    const components = componentsOf(root) as DockNode[];
    const existing = components.find((n) => n.title === title);
    if (existing) {
      try {
        focusComponent(existing);
      } catch (e) {
        console.error('[DockManager] Failed to focus tab:', e);
      }
      return true;
    }
    const stacks: DockNode[] = [];
    const walk = (n: DockNode) => {
      if (n.type === 'stack') stacks.push(n);
      n.children.forEach(walk);
    };
    if (root) walk(root);
    const wanted = typeForTitle(title);
    let target: ContentItem | null =
      stacks.find((s) => s.children.some((c) => c.componentType === wanted))?.item ?? stacks[0]?.item ?? null;
    if (!target && layout.rootItem) {
      const r = layout.rootItem;
      if (!canAddItem(r)) {
        console.error('[DockManager] rootItem does not support addItem');
      } else {
        try {
          addItemTo(r, { type: 'stack', content: [] });
          target = r.contentItems.find((c) => c.type === 'stack') ?? null;
        } catch (e) {
          console.error('[DockManager] Failed to create new stack:', e);
        }
      }
    }
    const component = { type: 'component', componentType: type, title, isClosable: true, componentState: {} };
    const done = () => {
      this.#timers.later(100, () => this.#clearTabTooltips());
      dispatch('layoutChanged');
      return true;
    };
    if (target) {
      if (!canAddItem(target)) {
        console.error('[DockManager] Target stack does not support addItem');
        return false;
      }
      try {
        addItemTo(target, component);
        return done();
      } catch (e) {
        console.error('[DockManager] Failed to add component to stack:', e);
        try {
          addItemTo(layout.rootItem!, component);
          console.log('[DockManager] Component added to root successfully');
          return done();
        } catch (e2) {
          console.error('[DockManager] Fallback also failed:', e2);
          return false;
        }
      }
    }
    try {
      addItemAtTop(layout, component);
      return done();
    } catch (e) {
      console.error('[DockManager] Direct layout addition also failed:', e);
      try {
        layout.loadLayout({ ...DEFAULT_LAYOUT, root: { type: 'stack', content: [component] } } as DockConfig);
        return done();
      } catch (e2) {
        console.error('[DockManager] Layout reload also failed:', e2);
        return false;
      }
    }
  }

  addPanel({ type, props, title }: { type: string; props?: Record<string, unknown>; title?: string }): void {
    if (!this.layout) return;
    this.layout.addComponent(type, (props ?? {}) as never, title ?? type);
    this.#timers.later(100, () => this.#clearTabTooltips());
  }

  destroy(): void {
    this.ro?.disconnect();
    this.ro = null;
    this.#stopLiveResizing();
    document.body.classList.remove(...LIVE_CLASSES);
    this.#timers.clear();
    try {
      this.layout?.destroy();
    } catch {
      // A half-built component may refuse; the host goes anyway.
    }
    this.layout = null;
    this.shell?.remove();
    this.shell = null;
    this.glHost = null;
    this.started = false;
  }

  #tellRootSize(): void {
    if (this.layout) updateRootSize(this.layout);
  }

  #store(): void {
    const saved = this.save();
    if (!saved) return;
    roundPercentSizes(saved.root as never);
    localStorage.setItem(LAYOUT_KEY, JSON.stringify({ ...saved, __ov_version: LAYOUT_VERSION }));
  }

  #onStateChanged(): void {
    if (!this.layout?.isInitialised) return;
    this.#markRightmostHeader();
    this.#store();
    this.#timers.later(100, () => this.#attachCloseButtons());
    this.#clearTabTooltips();
    dispatch('orlix:layout-changed', { source: 'dock', timestamp: animationClock.now() });
  }

  #markRightmostHeader(): void {
    if (!this.glHost) return;
    let best: HTMLElement | null = null;
    let right = -Infinity;
    for (const h of this.glHost.querySelectorAll<HTMLElement>(selectors.header)) {
      h.classList.remove('rightmost-header');
      const r = h.getBoundingClientRect().right;
      if (r > right) {
        right = r;
        best = h;
      }
    }
    if (best) {
      best.classList.add('rightmost-header');
      best.style.setProperty('--ov-header-tabs-max', `${Math.max(0, best.clientWidth - TITLEBAR_BUTTONS_PX)}px`);
    }
  }

  #clearTabTooltips(): void {
    if (!this.glHost) return;
    for (const el of this.glHost.querySelectorAll(`${selectors.tab}, ${selectors.tabTitle}`))
      el.removeAttribute('title');
  }

  #attachCloseButtons(): void {
    if (!this.glHost) return;
    for (const btn of this.glHost.querySelectorAll<HTMLElement>(selectors.tabClose)) {
      if (btn.dataset.ovCloseHooked) continue;
      btn.dataset.ovCloseHooked = '1';
      btn.addEventListener('click', () => {
        const title = btn.closest(selectors.tab)?.querySelector(selectors.tabTitle)?.textContent || 'Unknown';
        dispatch('tabClosed', { title, source: 'closeButton' });
      });
    }
  }

  // Splitters are dragged here, not by the component: panes follow the pointer live and
  // never fall under 80 px, and the result is committed once, as rounded percentages.
  #startLiveResizing(): void {
    const on = (target: EventTarget, type: string, fn: EventListener) => {
      target.addEventListener(type, fn, { capture: true, passive: false });
      this.#liveListeners.push([target, type, fn, true]);
    };
    on(document, 'pointerdown', (e) => this.#onPointerDown(e as PointerEvent));
    on(document, 'pointermove', (e) => this.#onPointerMove(e as PointerEvent));
    on(document, 'pointerup', (e) => this.#onPointerUp(e as PointerEvent));
  }

  #stopLiveResizing(): void {
    for (const [t, type, fn, capture] of this.#liveListeners) t.removeEventListener(type, fn, capture);
    this.#liveListeners = [];
    this.#drag = null;
  }

  #onPointerDown(e: PointerEvent): void {
    const handle = (e.target as Element | null)?.closest?.(`${selectors.splitter}`);
    if (!handle || !this.layout || !this.glHost?.contains(handle)) return;
    e.stopPropagation();
    e.preventDefault();
    const vertical = handle.classList.contains(selectors.verticalSplitter);
    if (!vertical && !handle.classList.contains(selectors.horizontalSplitter)) return;
    const before = handle.previousElementSibling;
    const after = handle.nextElementSibling;
    if (!isDockItemElement(before) || !isDockItemElement(after)) return;
    const prevItem = itemOfElement(this.layout, before);
    const nextItem = itemOfElement(this.layout, after);
    const parent = prevItem?.parent;
    if (!prevItem || !nextItem || !parent || nextItem.parent !== parent) return;
    const items = parent.contentItems;
    const index = items.indexOf(prevItem);
    const size = (el: HTMLElement) => (vertical ? el.getBoundingClientRect().height : el.getBoundingClientRect().width);
    this.#drag = {
      vertical,
      index,
      items,
      parent,
      startPrev: size(before),
      startNext: size(after),
      startPointer: vertical ? e.clientY : e.clientX,
      lastApplied: 0,
      pointerId: e.pointerId,
    };
    document.body.classList.add('ov-live-resizing', 'ov-block-gl-drag');
    if (vertical) document.body.classList.add('ov-vertical-resize');
    const cancel = () => this.#cancelDrag();
    window.addEventListener('blur', cancel, { once: true });
    const onKey = (k: KeyboardEvent) => {
      if (k.key === 'Escape') {
        document.removeEventListener('keydown', onKey, true);
        cancel();
      }
    };
    document.addEventListener('keydown', onKey, true);
  }

  #cancelDrag(): void {
    if (!this.#drag) return;
    this.#drag = null;
    document.body.classList.remove(...LIVE_CLASSES);
  }

  #sizes(d: LiveDrag): number[] {
    return d.items.map((it) => {
      const r = it.element.getBoundingClientRect();
      return d.vertical ? r.height : r.width;
    });
  }

  #onPointerMove(e: PointerEvent): void {
    const d = this.#drag;
    if (!d) return;
    e.stopPropagation();
    const now = animationClock.now();
    if (now - d.lastApplied < 16) return;
    d.lastApplied = now;
    const delta = (d.vertical ? e.clientY : e.clientX) - d.startPointer;
    const [prev, next] = dragPair(d.startPrev, d.startNext, delta, MIN_PANE_PX);
    const pct = livePercentages(this.#sizes(d), d.index, prev, next);
    d.items.forEach((it, i) => setPercentSize(it, pct[i]));
    recomputeSizes(d.parent);
  }

  #onPointerUp(e: PointerEvent): void {
    const d = this.#drag;
    if (!d) return;
    e.stopPropagation();
    // The last move may have been throttled away.
    const delta = (d.vertical ? e.clientY : e.clientX) - d.startPointer;
    const [prev, next] = dragPair(d.startPrev, d.startNext, delta, MIN_PANE_PX);
    const live = livePercentages(this.#sizes(d), d.index, prev, next);
    this.#drag = null;
    document.body.classList.remove(...LIVE_CLASSES);
    try {
      const total = this.#sizes(d).reduce((a, b) => a + b, 0);
      const pct = commitPercentages(
        live.map((p) => (p / 100) * total),
        MIN_PANE_PX,
      );
      if (!d.items.every((it) => it.parent === d.parent)) {
        console.warn('[Orlix View] Could not find common parent for GL items');
        return;
      }
      for (const it of d.items) {
        const s = it.element.style;
        s.flexBasis = s.flexGrow = s.flexShrink = '';
        s.minWidth = s.minHeight = s.maxWidth = s.maxHeight = '';
      }
      d.items.forEach((it, i) => setPercentSize(it, pct[i]));
      recomputeSizes(d.parent);
      this.#tellRootSize();
      this.#store();
    } catch {
      // A layout changed under the drag keeps what it has.
    }
  }
}
