import { describe, expect, it, vi } from 'vitest';
import { httpTransport, useTransport } from '../core/ipc';
import {
  addAssetPreviewBytes,
  isImageFile,
  saveCollectionCoverBytes,
  UPLOAD_LIMIT_BYTES,
  UploadRefused,
} from './uploads';

// The door as the page reaches it: every upload's call and body are kept, its progress is
// told in two steps, and every call answers `ok` (or `err` when given).
function door(ok: unknown, err?: string) {
  const sent: { call: unknown; contentType: string | null; size: number; last?: number; body?: unknown }[] = [];
  const fetchImpl = vi.fn(async (_url: string, init: { body: string }) => {
    sent.push({ call: JSON.parse(init.body), contentType: 'application/json', size: init.body.length });
    return new Response(JSON.stringify(err === undefined ? { ok } : { err }), { status: 200 });
  });
  const makeRequest = () => {
    let url = '';
    let contentType: string | null = null;
    const req = {
      upload: { onprogress: null as ((e: ProgressEvent) => void) | null },
      status: 0,
      responseText: '',
      withCredentials: false,
      onload: null as (() => void) | null,
      onerror: null as (() => void) | null,
      open: (_method: string, u: string) => void (url = u),
      setRequestHeader: (name: string, value: string) => void (name === 'Content-Type' && (contentType = value)),
      send(body: Uint8Array | Blob) {
        const call = JSON.parse(decodeURIComponent(new URL(url, 'http://x').searchParams.get('call') ?? 'null'));
        const size = body instanceof Blob ? body.size : body.length;
        sent.push(
          body instanceof Blob ? { call, contentType, size, body } : { call, contentType, size, last: body[size - 1] },
        );
        for (const loaded of [size / 2, size])
          req.upload.onprogress?.({ lengthComputable: true, loaded, total: size } as ProgressEvent);
        req.status = 200;
        req.responseText = JSON.stringify(err === undefined ? { ok } : { err });
        req.onload?.();
      },
    };
    return req as unknown as ReturnType<import('../core/ipc').MakeRequest>;
  };
  useTransport(httpTransport(fetchImpl as unknown as typeof fetch, '', makeRequest));
  return { sent, fetchImpl };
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

  it.each([
    ['a file of one byte', 1],
    ['a file of 2 MB', 2_000_002],
  ])('send %s as bytes beside the arguments each command takes, telling the progress', async (_name, size) => {
    const { sent, fetchImpl } = door(['/P/a.png']);
    const told: number[] = [];
    const file = { type: 'image/png', size, arrayBuffer: async () => new Uint8Array(size).fill(7).buffer };
    await expect(addAssetPreviewBytes(12, file, (f) => told.push(f))).resolves.toEqual(['/P/a.png']);
    await saveCollectionCoverBytes('c-1', file);
    expect(sent).toEqual([
      {
        call: { cmd: 'add_asset_preview_bytes', args: { assetId: 12 } },
        contentType: 'application/octet-stream',
        size,
        last: 7,
      },
      {
        call: { cmd: 'save_collection_cover_bytes', args: { collectionId: 'c-1' } },
        contentType: 'application/octet-stream',
        size,
        last: 7,
      },
    ]);
    expect(told).toEqual([0, 0.5, 1, 1]);
    expect(fetchImpl).not.toHaveBeenCalled();
  });

  it('send a file as the file itself, never reading it on the page', async () => {
    const { sent } = door('/covers/c.jpg');
    const file = new File([new Uint8Array(5).fill(9)], 'cover.png', { type: 'image/png' });
    const read = vi.spyOn(file, 'arrayBuffer');
    await expect(saveCollectionCoverBytes('c-1', file)).resolves.toBe('/covers/c.jpg');
    expect(sent).toEqual([
      {
        call: { cmd: 'save_collection_cover_bytes', args: { collectionId: 'c-1' } },
        contentType: 'application/octet-stream',
        size: 5,
        body: file,
      },
    ]);
    expect(sent[0].body).toBe(file);
    expect(read).not.toHaveBeenCalled();
  });

  it.each([
    ['reports a size over the limit', { size: UPLOAD_LIMIT_BYTES + 1, read: UPLOAD_LIMIT_BYTES + 1, reads: 0 }],
    ['is no file and holds more than it reported', { size: 10, read: UPLOAD_LIMIT_BYTES + 1, reads: 1 }],
  ])('refuse a file that %s and send nothing', async (_name, f) => {
    const { sent: bodies } = door(null);
    const arrayBuffer = vi.fn(async () => new ArrayBuffer(f.read));
    const upload = addAssetPreviewBytes(1, { type: 'image/png', size: f.size, arrayBuffer });
    await expect(upload).rejects.toThrow(UploadRefused);
    await expect(upload).rejects.toThrow('Image is too large (limit 50 MB)');
    expect(arrayBuffer).toHaveBeenCalledTimes(f.reads);
    expect(bodies).toEqual([]);
  });

  it('fail with the command’s own text', async () => {
    door(null, 'Unsupported image format');
    await expect(saveCollectionCoverBytes('c', bytesFile('image/png', [1]))).rejects.toBe('Unsupported image format');
  });
});
