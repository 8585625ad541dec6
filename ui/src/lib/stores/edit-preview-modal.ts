import { writable } from 'svelte/store';

export interface EditPreviewState {
  isOpen: boolean;
  asset: unknown;
  collectionId: string | null;
  activeCoverPath: string | null;
  mode: 'asset' | 'collection';
}

const RESTING: EditPreviewState = {
  isOpen: false,
  asset: null,
  collectionId: null,
  activeCoverPath: null,
  mode: 'asset',
};

function createEditPreviewModal() {
  const { subscribe, set } = writable<EditPreviewState>({ ...RESTING });
  return {
    subscribe,
    open: (asset: unknown) => set({ ...RESTING, isOpen: true, asset, mode: 'asset' }),
    openCollection: (collectionId: string, activeCoverPath: string | null = null) =>
      set({ ...RESTING, isOpen: true, collectionId, activeCoverPath, mode: 'collection' }),
    close: () => set({ ...RESTING }),
  };
}

export type EditPreviewModal = ReturnType<typeof createEditPreviewModal>;

// What the preview editor edits: an asset's previews or a collection's cover.
export const editPreviewModal = createEditPreviewModal();
