import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import {
  effectiveCount,
  effectiveSelectedAssetCount,
  primarySelectedAssetId,
  publishGallerySelection,
  selectedAssetIdsStore,
  virtualSelectionStore,
} from './gallery-selection';

describe('the published gallery selection', () => {
  it.each([
    [{ selectAllMode: true, totalCount: 12000, deselectedAssetIds: [5] }, [1, 2], 11999],
    [{ selectAllMode: true, totalCount: null, deselectedAssetIds: [] }, [1, 2], 2],
    [{ selectAllMode: false, totalCount: 12000, deselectedAssetIds: [] }, [1, 2, 3], 3],
    [{ selectAllMode: true, totalCount: 1, deselectedAssetIds: [1, 2] }, [], 0],
  ])('%j with %j counts %i', (virtual, explicit, n) => {
    expect(effectiveCount(virtual, explicit)).toBe(n);
  });

  it('replaces a store only when its content changes', () => {
    const seen: number[][] = [];
    const stop = selectedAssetIdsStore.subscribe((ids) => seen.push(ids));
    const virtual = { selectAllMode: true, totalCount: 1200, deselectedAssetIds: [7] };
    publishGallerySelection({ assets: [4, 7], folders: [], virtual });
    publishGallerySelection({ assets: [4, 7], folders: [], virtual: { ...virtual, deselectedAssetIds: [7] } });
    stop();
    expect(seen).toEqual([[], [4, 7]]);
    expect(get(primarySelectedAssetId)).toBe(4);
    expect(get(effectiveSelectedAssetCount)).toBe(1199);
    expect(get(virtualSelectionStore)).toEqual(virtual);
  });
});
