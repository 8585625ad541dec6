import { describe, expect, it, vi } from 'vitest';
import { httpTransport, useTransport } from '../core/ipc';
import { addAssetPreviewBytes, isImageFile, saveCollectionCoverBytes, UPLOAD_LIMIT_BYTES, UploadRefused } from './uploads';

// The door as the page reaches it: every request body is kept, every call answers `ok`.
function door(ok: unknown) {
  const bodies: { cmd: string; args: Record<string, unknown> }[] = [];
  const fetchImpl = vi.fn(async (_url: string, init: { body: string }) => {
    bodies.push(JSON.parse(init.body));
    return new Response(JSON.stringify({ ok }), { status: 200 });
  });
  useTransport(httpTransport(fetchImpl as unknown as typeof fetch));
  return bodies;
}

const bytesFile = (type: string, bytes: number[]) => ({
  type,
  size: bytes.length,
  arrayBuffer: async () => new Uint8Array(bytes).buffer,
});

describe('byte uploads', () => {
  it.each([
    ['image/png', true],
    ['image/svg+xml', true],
    ['text/plain', false],
    ['', false],
  ])('%j is a picture: %s', (type, yes) => {
    expect(isImageFile({ type })).toBe(yes);
  });

  it('send the whole file as numbers 0 to 255 under the arguments each command takes', async () => {
    const bodies = door(['/P/a.png']);
    await expect(addAssetPreviewBytes(12, bytesFile('image/png', [0, 137, 255]))).resolves.toEqual(['/P/a.png']);
    await saveCollectionCoverBytes('c-1', bytesFile('image/jpeg', [255, 216]));
    expect(bodies).toEqual([
      { cmd: 'add_asset_preview_bytes', args: { assetId: 12, imageData: [0, 137, 255] } },
      { cmd: 'save_collection_cover_bytes', args: { collectionId: 'c-1', imageData: [255, 216] } },
    ]);
  });

  it.each([
    ['reports a size over the limit', { size: UPLOAD_LIMIT_BYTES + 1, read: UPLOAD_LIMIT_BYTES + 1, reads: 0 }],
    ['grew past the limit after it was chosen', { size: 10, read: UPLOAD_LIMIT_BYTES + 1, reads: 1 }],
  ])('refuse a file that %s and send nothing', async (_name, f) => {
    const bodies = door(null);
    const arrayBuffer = vi.fn(async () => new ArrayBuffer(f.read));
    const upload = addAssetPreviewBytes(1, { type: 'image/png', size: f.size, arrayBuffer });
    await expect(upload).rejects.toThrow(UploadRefused);
    await expect(upload).rejects.toThrow('Image is too large (limit 50 MB)');
    expect(arrayBuffer).toHaveBeenCalledTimes(f.reads);
    expect(bodies).toEqual([]);
  });

  it('fail with the command’s own text', async () => {
    useTransport(
      httpTransport((async () => new Response(JSON.stringify({ err: 'Unsupported image format' }), { status: 200 })) as unknown as typeof fetch),
    );
    await expect(saveCollectionCoverBytes('c', bytesFile('image/png', [1]))).rejects.toBe('Unsupported image format');
  });
});
