import { writable } from 'svelte/store';

function createSettingsModal() {
  const { subscribe, set, update } = writable({ isOpen: false });
  return {
    subscribe,
    open: () => set({ isOpen: true }),
    close: () => set({ isOpen: false }),
    toggle: () => update((s) => ({ isOpen: !s.isOpen })),
  };
}

// Whether the settings dialog shows; the sidebar opens it, the dialog closes it.
export const settingsModal = createSettingsModal();
