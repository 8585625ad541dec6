// The gallery's selection as the other panels read it: the explicitly selected assets and
// folders, the select-all state with its total and deselected ids, and what follows from them.
// One set for the whole page; the grid publishes into it, and a store is only replaced when its
// content changes, so subscribers run on real changes only.
import { derived, get, writable, type Readable, type Writable } from 'svelte/store';

export interface VirtualSelection {
  selectAllMode: boolean;
  totalCount: number | null;
  deselectedAssetIds: number[];
}

export const selectedAssetIdsStore = writable<number[]>([]);
export const selectedFolderIdsStore = writable<string[]>([]);
export const selectedProjectIdsStore = writable<number[]>([]);
export const virtualSelectionStore = writable<VirtualSelection>({
  selectAllMode: false,
  totalCount: null,
  deselectedAssetIds: [],
});

export function effectiveCount(virtual: VirtualSelection, explicit: readonly number[]): number {
  if (virtual.selectAllMode && virtual.totalCount !== null)
    return Math.max(0, virtual.totalCount - virtual.deselectedAssetIds.length);
  return explicit.length;
}

export const effectiveSelectedAssetCount: Readable<number> = derived(
  [virtualSelectionStore, selectedAssetIdsStore],
  ([v, ids]) => effectiveCount(v, ids),
);
export const primarySelectedAssetId: Readable<number | null> = derived(selectedAssetIdsStore, (ids) => ids[0] ?? null);

const sameList = <T>(a: readonly T[], b: readonly T[]) => a.length === b.length && a.every((v, i) => v === b[i]);

function setList<T>(store: Writable<T[]>, next: readonly T[]): void {
  if (!sameList(get(store), next)) store.set([...next]);
}

export interface PublishedSelection {
  assets: readonly number[];
  folders: readonly string[];
  virtual: VirtualSelection;
}

// Publishes the grid's selection, leaving unchanged stores alone.
export function publishGallerySelection(s: PublishedSelection): void {
  setList(selectedAssetIdsStore, s.assets);
  setList(selectedFolderIdsStore, s.folders);
  const v = get(virtualSelectionStore);
  if (
    v.selectAllMode !== s.virtual.selectAllMode ||
    v.totalCount !== s.virtual.totalCount ||
    !sameList(v.deselectedAssetIds, s.virtual.deselectedAssetIds)
  )
    virtualSelectionStore.set({ ...s.virtual, deselectedAssetIds: [...s.virtual.deselectedAssetIds] });
}
