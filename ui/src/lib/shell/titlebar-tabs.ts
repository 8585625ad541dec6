// The title bar's panel list and its show/hide toggle, read from the shared dock; the window
// menu and which presses move the window.
import type { appWindow } from '../core/ipc';
import { dispatch } from '../core/window-events';
import type { MenuItem } from '../stores/context-menu';
import type { TabEntry } from './dock/tabs';

interface DockLike {
  getAllPossibleTabs?: () => TabEntry[];
  getAllTabs?: () => TabEntry[];
  closeTab?: (id: string) => boolean;
  openTab?: (type: string, title: string) => boolean;
}

const FALLBACK: TabEntry[] = [
  { id: '1', title: 'Gallery', isActive: true, componentType: 'AssetGrid', isVisible: true },
  { id: '2', title: 'Tags', isActive: false, componentType: 'TagsPanel', isVisible: true },
];

function dock(): DockLike | null {
  return ((globalThis as { __ovDockInstance?: DockLike | null }).__ovDockInstance ?? null) as DockLike | null;
}

export function readTabList(): TabEntry[] {
  const d = dock();
  if (d?.getAllPossibleTabs) return d.getAllPossibleTabs();
  if (d?.getAllTabs) return d.getAllTabs().map((t) => ({ ...t, isVisible: true }));
  return FALLBACK.map((t) => ({ ...t }));
}

// Shows or hides one panel; answers the list as it now stands.
export function togglePanel(tabs: TabEntry[], id: string): TabEntry[] {
  const entry = tabs.find((t) => t.id === id);
  if (!entry) return tabs;
  const d = dock();
  if (entry.isVisible ?? true) {
    if (d?.closeTab?.(id)) {
      const next = tabs.map((t) => (t.id === id ? { ...t, isVisible: false } : t));
      dispatch('tabClosed', { tabId: id, title: entry.title });
      return next;
    }
    return tabs;
  }
  console.log('[Titlebar] Opening tab:', id);
  if (!d || !d.openTab) {
    console.log('[Titlebar] DockManager or openTab method not available');
    return tabs;
  }
  if (d.openTab(entry.componentType, entry.title)) {
    console.log('[Titlebar] Tab opened successfully');
    const next = tabs.map((t) => (t.id === id ? { ...t, isVisible: true } : t));
    dispatch('layoutChanged');
    return next;
  }
  console.log('[Titlebar] Failed to open tab');
  return tabs;
}

// A primary press on a drag region moves the window.
export function isWindowDragPress(e: Pick<MouseEvent, 'button' | 'target'>): boolean {
  return e.button === 0 && !!(e.target as HTMLElement).closest('[data-ov-drag-region]');
}

// The right-click window menu, anywhere on the bar but its buttons (null there).
export function windowMenu(target: EventTarget | null, isMaximized: boolean, win: typeof appWindow): MenuItem[] | null {
  if ((target as HTMLElement).closest('button')) return null;
  return [
    { label: 'Minimize', action: () => win.minimize() },
    { label: isMaximized ? 'Restore' : 'Maximize', action: () => win.toggleMaximize() },
    { isSeparator: true },
    { label: 'Close', action: () => win.close() },
  ];
}
