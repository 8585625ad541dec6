// The page reaches the core through the loopback door.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';

describe('loopback door', () => {
  const app = generatedProjects({ browser: true });

  it('resolves greet and rejects an unknown command with its text', async (t) => {
    const { page } = await app.open(t, { shell: false });
    const greeting = await page.evaluate(() => globalThis.__orlix.invoke('greet', { name: 'Ann' }));
    assert.match(greeting, /Ann/);
    const rejected = await page.evaluate(() =>
      globalThis.__orlix.invoke('Greet', {}).then(
        () => 'resolved',
        (e) => e,
      ),
    );
    assert.equal(rejected, 'Command Greet not found');
  });

  it('refuses a request without the token or with a foreign Host header', async () => {
    const bare = await fetch(`${app.server.origin}/`);
    assert.equal(bare.status, 403);
    const invoke = await fetch(`${app.server.origin}/ipc/invoke`, {
      method: 'POST',
      body: JSON.stringify({ cmd: 'greet', args: { name: 'x' } }),
    });
    assert.equal(invoke.status, 403);
    // fetch() may not override Host; a raw request does.
    const net = await import('node:net');
    const status = await new Promise((resolve, reject) => {
      const sock = net.connect(app.server.port, '127.0.0.1', () => {
        sock.write(
          `GET / HTTP/1.1\r\nHost: evil.example\r\nAuthorization: Bearer ${app.server.token}\r\nConnection: close\r\n\r\n`,
        );
      });
      let data = '';
      sock.on('data', (d) => (data += d));
      sock.on('end', () => resolve(Number(/^HTTP\/1\.1 (\d+)/.exec(data)?.[1])));
      sock.on('error', reject);
    });
    assert.equal(status, 403);
    const authorised = await fetch(`${app.server.origin}/`, {
      headers: { Authorization: `Bearer ${app.server.token}` },
    });
    assert.equal(authorised.status, 200);
  });

  it('delivers an event the core emits to a page listener', async (t) => {
    const { page } = await app.open(t, { shell: false });
    const got = await page.evaluate(async () => {
      const ipc = globalThis.__orlix;
      const event = new Promise((resolve) => ipc.listen('projects-changed-event', (p) => resolve({ payload: p })));
      await new Promise((r) => setTimeout(r, 300)); // let the event stream connect
      const summary = await ipc.invoke('validate_projects', {});
      return { summary, event: await event };
    });
    assert.equal(got.summary.total, 0);
    assert.deepEqual(got.event, { payload: null });
  });

  it('delivers a core event to a page listener and a page event to the core', async (t) => {
    const { page } = await app.open(t, { shell: false });
    const received = page.evaluate(
      () =>
        new Promise((resolve) => {
          globalThis.__orlix.listen('e2e-ping', (payload) => resolve(payload));
        }),
    );
    // The page's emit goes through the core's event bus, which pushes every event to the
    // page over the event stream.
    await page.waitForTimeout(300);
    await page.evaluate(() => globalThis.__orlix.emit('e2e-ping', { n: 7 }));
    assert.deepEqual(await received, { n: 7 });
  });
});
