// Pictures the user drops or pastes reach the core as their bytes, sent as they are beside the
// command's other arguments with their progress told on the way, never as a list of numbers
// that the page would have to write and the core to read.
// Files beyond the core's limit are refused before a byte is read, so a huge drop neither
// stalls the page nor reaches the door.
import { invokeBytes, type UploadBody, type UploadProgress } from '../core/ipc';

// The core refuses byte lists longer than this (50 MiB).
export const UPLOAD_LIMIT_BYTES = 52_428_800;
export const UPLOAD_TOO_LARGE = 'Image is too large (limit 50 MB)';

// A file refused before reading; its message is shown to the user as it stands.
export class UploadRefused extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'UploadRefused';
  }
}

// The refusal text for a file of `size` bytes, or null when it may be sent.
export function uploadRefusal(size: number): string | null {
  return size > UPLOAD_LIMIT_BYTES ? UPLOAD_TOO_LARGE : null;
}

// What an upload needs of a dropped file.
export interface UploadFile {
  readonly type: string;
  readonly size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export function isImageFile(file: Pick<UploadFile, 'type'> | null | undefined): boolean {
  return typeof file?.type === 'string' && file.type.startsWith('image/');
}

// What an upload sends: the file itself when it is one, else its bytes. A file goes as the
// file, which the browser reads from disk as it sends: the page's thread never reads or copies
// its bytes (handing the request 50 MB in memory, or making a blob of them, freezes the page
// for a quarter to half a second). A file over the limit is refused unread; the core refuses
// one that grew past the limit after it was chosen.
export async function uploadBody(file: UploadFile): Promise<UploadBody> {
  const refusal = uploadRefusal(file.size);
  if (refusal) throw new UploadRefused(refusal);
  if (typeof Blob !== 'undefined' && file instanceof Blob) return file;
  const bytes = new Uint8Array(await file.arrayBuffer());
  // The size a stand-in reports may differ from what it holds once read.
  if (bytes.length > UPLOAD_LIMIT_BYTES) throw new UploadRefused(UPLOAD_TOO_LARGE);
  return bytes;
}

// Adds a preview picture to an asset; answers the asset's preview paths afterwards.
export async function addAssetPreviewBytes(
  assetId: number,
  file: UploadFile,
  progress?: UploadProgress,
): Promise<string[]> {
  return invokeBytes('add_asset_preview_bytes', { assetId }, await uploadBody(file), progress);
}

// Saves a collection's cover; answers the stored cover's path.
export async function saveCollectionCoverBytes(
  collectionId: string,
  file: UploadFile,
  progress?: UploadProgress,
): Promise<string> {
  return invokeBytes('save_collection_cover_bytes', { collectionId }, await uploadBody(file), progress);
}
