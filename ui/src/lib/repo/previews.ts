// An asset's preview pictures: the list the carousel pages through and the main one; and a
// collection's cover picture.
import { invoke } from '../core/ipc';

export async function getAssetPreviews(assetId: number): Promise<string[]> {
  return invoke('get_asset_previews', { assetId });
}

export async function setAssetPreview(assetId: number, previewPath: string): Promise<void> {
  await invoke('set_asset_preview', { assetId, previewPath });
}

// The main preview the core has stored for the asset, or null.
export async function getStoredPreviewPath(assetId: number): Promise<string | null> {
  return (await invoke('get_asset_details', { assetId })).previewPath ?? null;
}

// Adds a picture file from the disk; answers the asset's preview paths afterwards.
export async function addAssetPreview(assetId: number, imagePath: string): Promise<string[]> {
  return invoke('add_asset_preview', { assetId, imagePath });
}

export async function deleteAssetPreview(assetId: number, previewPath: string): Promise<void> {
  await invoke('delete_asset_preview', { assetId, previewPath });
}

// The system's file dialog for a picture: a path, or null when the user cancels.
export async function openImageFileDialog(): Promise<string | null> {
  return invoke('open_image_file_dialog');
}

// Saves a picture file from the disk as the collection's cover; answers the stored path.
export async function saveCollectionCover(collectionId: string, imagePath: string): Promise<string> {
  return invoke('save_collection_cover', { collectionId, imagePath });
}

export async function deleteCollectionCover(collectionId: string): Promise<void> {
  await invoke('delete_collection_cover', { collectionId });
}

// The picture an upload added: the entry of the answered list that the list fetched just
// before lacks. The core lists byte-wise and new names end in random characters, so the new
// picture is not reliably the last one. Null when nothing new is there.
export function addedPicture(before: readonly string[], after: readonly string[]): string | null {
  const remaining = new Map<string, number>();
  for (const p of before) remaining.set(p, (remaining.get(p) ?? 0) + 1);
  for (const p of after) {
    const n = remaining.get(p) ?? 0;
    if (n === 0) return p;
    remaining.set(p, n - 1);
  }
  return null;
}
