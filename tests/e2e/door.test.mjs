// The page reaches the core through the loopback door.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { generatedProjects, until } from './fixture.mjs';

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

  // Resolves once the page's event stream is open: the core sends a mark of the test's until the
  // page hears it.
  async function streamOpen(page) {
    await page.evaluate(() => globalThis.__orlix.listen('e2e-stream-open', () => (globalThis.__streamOpen = true)));
    await until(async () => {
      await app.server.emit('e2e-stream-open', null);
      return page.evaluate(() => globalThis.__streamOpen === true);
    }, 'the page hears the event stream');
  }

  it('delivers an event the core emits to a page listener', async (t) => {
    const { page } = await app.open(t, { shell: false });
    await page.evaluate(() => {
      globalThis.__event = new Promise((resolve) =>
        globalThis.__orlix.listen('projects-changed-event', (p) => resolve({ payload: p })),
      );
    });
    await streamOpen(page);
    const got = await page.evaluate(async () => {
      const summary = await globalThis.__orlix.invoke('validate_projects', {});
      return { summary, event: await globalThis.__event };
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
    await streamOpen(page);
    await page.evaluate(() => globalThis.__orlix.emit('e2e-ping', { n: 7 }));
    assert.deepEqual(await received, { n: 7 });
  });
});
