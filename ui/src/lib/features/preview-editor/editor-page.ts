// The preview editor as the page runs it: the core's preview and cover commands, the shared
// confirmation dialog, the cards' window event and the collections store.
import { hasNativeFileDialog } from '../../core/ipc';
import { dispatch } from '../../core/window-events';
import {
  addAssetPreview,
  deleteAssetPreview,
  deleteCollectionCover,
  getAssetPreviews,
  getStoredPreviewPath,
  openImageFileDialog,
  saveCollectionCover,
  setAssetPreview,
} from '../../repo/previews';
import { addAssetPreviewBytes, saveCollectionCoverBytes } from '../../repo/uploads';
import { confirmDialog } from '../../stores/confirm-dialog';
import { collectionsStore } from '../../stores/collections.svelte';
import { PreviewEditor } from './preview-editor';
const { updateCollectionCover } = collectionsStore;

export { loadPreview as previewUrl } from '../../repo/core-repo';
export { hasNativeFileDialog };

export interface EditorCallbacks {
  onPreviewDeleted(): void;
  onCoverUpdated(path: string | null): void;
}

export function createPagePreviewEditor(callbacks: () => EditorCallbacks) {
  return new PreviewEditor({
    getPreviews: getAssetPreviews,
    getStoredPreviewPath,
    setPreview: setAssetPreview,
    addPreview: addAssetPreview,
    addPreviewBytes: addAssetPreviewBytes,
    deletePreview: deleteAssetPreview,
    openFileDialog: openImageFileDialog,
    saveCover: saveCollectionCover,
    saveCoverBytes: saveCollectionCoverBytes,
    deleteCover: deleteCollectionCover,
    confirm: (r) =>
      confirmDialog.confirmDelete({
        title: r.title,
        message: r.message,
        confirmLabel: r.confirmLabel,
        onConfirm: r.onConfirm,
      }),
    alert: (text) => window.alert(text),
    previewChanged: (assetId, changes) => dispatch('asset-optimistic-update', { assetId, changes }),
    onPreviewDeleted: () => callbacks().onPreviewDeleted(),
    onCoverUpdated: (path) => callbacks().onCoverUpdated(path),
    setStoreCover: updateCollectionCover,
  });
}
