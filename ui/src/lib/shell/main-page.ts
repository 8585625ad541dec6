// The main page's dock: one per page, kept on the window so that the title bar (and a page
// mounted again) reach the same one.
import type { Component } from 'svelte';
import { DEFAULT_LAYOUT, DockManager } from './dock/dock-manager';
import { allKnownClosed } from './dock/tabs';

interface DockWindow {
  __ovDockInited?: boolean;
  __ovDockInstance?: DockManager | null;
}

function dockWindow(): DockWindow {
  const w = globalThis as unknown as DockWindow;
  if (w.__ovDockInited === undefined) w.__ovDockInited = false;
  if (w.__ovDockInstance === undefined) w.__ovDockInstance = null;
  return w;
}

// Builds the dock in `host` with the given panels, unless the page has one already; answers
// whether it built one.
export async function startSharedDock(host: HTMLElement, panels: Record<string, Component>): Promise<boolean> {
  const w = dockWindow();
  if (w.__ovDockInited && w.__ovDockInstance) {
    console.warn('[MainPage] Dock already exists, reusing it');
    return false;
  }
  const dock = new DockManager(host);
  for (const [type, component] of Object.entries(panels)) dock.register(type, component);
  await dock.init(DEFAULT_LAYOUT);
  w.__ovDockInited = true;
  w.__ovDockInstance = dock;
  return true;
}

// Whether the user has closed every known panel; undefined while there is no dock.
export function allPanelsClosed(): boolean | undefined {
  const dock = dockWindow().__ovDockInstance;
  return dock ? allKnownClosed(dock.getAllPossibleTabs()) : undefined;
}

export function reopenPanel(componentType: string, title: string): void {
  dockWindow().__ovDockInstance?.openTab(componentType, title);
}
