import { writable } from 'svelte/store';

export interface MenuItem {
  label?: string;
  id?: string;
  disabled?: boolean;
  // Shown on hover: why a disabled item cannot be chosen.
  title?: string;
  isSeparator?: boolean;
  action?: () => unknown;
  submenu?: MenuItem[];
  loadSubmenu?: () => Promise<MenuItem[]>;
  loadSubmenuStreaming?: () => AsyncIterable<MenuItem[]>;
  customSubmenu?: { type: 'collection-color'; getProps: () => Promise<Record<string, unknown>> };
  canCreateNew?: boolean;
  onCreateNew?: (name: string) => Promise<unknown>;
  createButtonLabel?: string;
  inlineChildren?: MenuItem[];
}

export interface ContextMenuState {
  isOpen: boolean;
  position: { x: number; y: number };
  items: MenuItem[];
  autoOpenSubmenuIndex?: number;
}

const CLOSED: ContextMenuState = { isOpen: false, position: { x: 0, y: 0 }, items: [] };

function createContextMenu() {
  const { subscribe, set, update } = writable<ContextMenuState>({ ...CLOSED });
  return {
    subscribe,
    // Opens at the pointer of `event`, which goes no further.
    open(event: MouseEvent, items: MenuItem[], autoOpenSubmenuIndex?: number) {
      event.preventDefault();
      event.stopPropagation();
      const state: ContextMenuState = { isOpen: true, position: { x: event.clientX, y: event.clientY }, items };
      if (autoOpenSubmenuIndex !== undefined) state.autoOpenSubmenuIndex = autoOpenSubmenuIndex;
      set(state);
    },
    updateItems: (items: MenuItem[]) => update((s) => ({ ...s, items })),
    appendItems: (items: MenuItem[]) => update((s) => ({ ...s, items: [...s.items, ...items] })),
    close: () => set({ ...CLOSED }),
  };
}

export type ContextMenu = ReturnType<typeof createContextMenu>;

// The one floating menu of the interface.
export const contextMenu = createContextMenu();
