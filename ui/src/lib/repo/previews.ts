// An asset's preview pictures: the list the carousel pages through and the main one.
import { invoke } from '../core/ipc';

export async function getAssetPreviews(assetId: number): Promise<string[]> {
  return invoke('get_asset_previews', { assetId });
}

export async function setAssetPreview(assetId: number, previewPath: string): Promise<void> {
  await invoke('set_asset_preview', { assetId, previewPath });
}
