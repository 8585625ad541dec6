import { describe, expect, it, vi } from 'vitest';
import { httpTransport, waitForRestart, windowTransport } from './ipc';

function jsonResponse(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

describe('loopback transport', () => {
  it('posts the command and resolves with ok, rejects with the plain error text', async () => {
    const fetchImpl = vi
      .fn()
      .mockResolvedValueOnce(jsonResponse({ ok: 'Hello, Ann!' }))
      .mockResolvedValueOnce(jsonResponse({ err: 'Command Greet not found' }))
      .mockResolvedValueOnce(jsonResponse({ ok: null }));
    const t = httpTransport(fetchImpl as unknown as typeof fetch);
    await expect(t.invoke('greet', { name: 'Ann' })).resolves.toBe('Hello, Ann!');
    await expect(t.invoke('Greet', {})).rejects.toBe('Command Greet not found');
    await expect(t.invoke('clear_database', {})).resolves.toBeNull();
    const [url, init] = fetchImpl.mock.calls[0];
    expect(url).toBe('/ipc/invoke');
    expect(JSON.parse(init.body)).toEqual({ cmd: 'greet', args: { name: 'Ann' } });
  });

  it('sends a large body as a Blob of the same JSON, a small one as text', async () => {
    const fetchImpl = vi.fn().mockImplementation(async () => jsonResponse({ ok: null }));
    const t = httpTransport(fetchImpl as unknown as typeof fetch);
    const many = Array.from({ length: 20000 }, (_, i) => 100000 + i);
    await t.invoke('add_assets_to_collection', { collectionId: 'c', assetIds: many });
    await t.invoke('add_assets_to_collection', { collectionId: 'c', assetIds: [1] });
    const [large, small] = fetchImpl.mock.calls.map(([, init]) => init.body);
    expect(large).toBeInstanceOf(Blob);
    expect((large as Blob).type).toBe('application/json');
    expect(JSON.parse(await (large as Blob).text())).toEqual({
      cmd: 'add_assets_to_collection',
      args: { collectionId: 'c', assetIds: many },
    });
    expect(small).toBe('{"cmd":"add_assets_to_collection","args":{"collectionId":"c","assetIds":[1]}}');
  });

  it('rejects a refused request with its status', async () => {
    const fetchImpl = vi.fn().mockResolvedValue(new Response('Forbidden', { status: 403 }));
    const t = httpTransport(fetchImpl as unknown as typeof fetch);
    await expect(t.invoke('greet', { name: 'x' })).rejects.toMatch(/403/);
  });

  it('posts shell operations to /shell/<name> without arguments', async () => {
    const fetchImpl = vi
      .fn()
      .mockResolvedValueOnce(jsonResponse({ ok: null }))
      .mockResolvedValueOnce(jsonResponse({ err: 'Signature check failed: the update has no signature' }));
    const t = httpTransport(fetchImpl as unknown as typeof fetch);
    await expect(t.shellOp('updater.check')).resolves.toBeNull();
    await expect(t.shellOp('updater.install')).rejects.toBe('Signature check failed: the update has no signature');
    expect(fetchImpl.mock.calls.map(([url, init]) => [url, init.method, init.body])).toEqual([
      ['/shell/updater.check', 'POST', '{}'],
      ['/shell/updater.install', 'POST', '{}'],
    ]);
  });

  it('waits out a restart: refused connections, then the build stamp answers', async () => {
    let time = 0;
    // Each wait passes at once and moves the time on.
    const clock = { now: () => time, setTimeout: (run: () => void, ms: number) => void ((time += ms), run()) };
    const fetchImpl = vi
      .fn()
      .mockRejectedValueOnce(new TypeError('Failed to fetch'))
      .mockRejectedValueOnce(new TypeError('Failed to fetch'))
      .mockResolvedValueOnce(jsonResponse({ version: '1' }));
    await waitForRestart(fetchImpl as unknown as typeof fetch, '', clock);
    expect(fetchImpl).toHaveBeenCalledTimes(3);
    expect(fetchImpl.mock.calls[0][0]).toBe('/version.json');

    const never = vi.fn().mockRejectedValue(new TypeError('Failed to fetch'));
    await expect(waitForRestart(never as unknown as typeof fetch, '', clock)).rejects.toBe(
      'Orlix View did not come back after the restart',
    );
  });

  it('percent-encodes the whole picture path', () => {
    const t = httpTransport(vi.fn() as unknown as typeof fetch);
    expect(t.assetUrl('/home/u/Проєкт/a b#1.png')).toBe(
      '/asset/%2Fhome%2Fu%2F%D0%9F%D1%80%D0%BE%D1%94%D0%BA%D1%82%2Fa%20b%231.png',
    );
  });
});

describe('window transport', () => {
  it('unwraps the reply of the message handler', async () => {
    const bridge = {
      postMessage: vi.fn().mockResolvedValueOnce({ ok: 5 }).mockResolvedValueOnce({ err: 'boom' }),
    };
    const t = windowTransport(bridge);
    await expect(t.invoke('x', {})).resolves.toBe(5);
    await expect(t.invoke('y', {})).rejects.toBe('boom');
    expect(bridge.postMessage.mock.calls[0][0]).toEqual({ kind: 'invoke', cmd: 'x', args: {} });
  });

  it.each([
    ['a file', new File([new Uint8Array([137, 80, 78])], 'a.png', { type: 'image/png' })],
    ['bytes in memory', new Uint8Array([137, 80, 78])],
  ])('hands the message handler the bytes of %s with the call beside them', async (_name, body) => {
    const bridge = { postMessage: vi.fn().mockResolvedValue({ ok: ['/P/a.png'] }) };
    const told: number[] = [];
    await expect(
      windowTransport(bridge).invokeBytes('add_asset_preview_bytes', { assetId: 3 }, body, (f) => told.push(f)),
    ).resolves.toEqual(['/P/a.png']);
    const message = bridge.postMessage.mock.calls[0][0];
    expect([message.kind, JSON.parse(message.call), [...message.bytes]]).toEqual([
      'invoke-bytes',
      { cmd: 'add_asset_preview_bytes', args: { assetId: 3 } },
      [137, 80, 78],
    ]);
    expect(message.bytes).toBeInstanceOf(Uint8Array);
    expect(told).toEqual([0, 1]);
  });
});
