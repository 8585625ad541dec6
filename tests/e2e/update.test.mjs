// The signed update in Chromium through the loopback door: a copy of the test executable in a
// temporary folder is offered itself plus some bytes, signed at test time by Debian's
// `minisign` with a key made for the run. Refused signatures change nothing; the good one is
// installed, the program restarts in place and the open page carries on. build/ is never touched.
import assert from 'node:assert/strict';
import { randomBytes, createHash } from 'node:crypto';
import { chmodSync, copyFileSync, mkdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';
import { orlixBin, pageInvoke } from './harness.mjs';
import { makeKey, manifestOffering } from './stub.mjs';

const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The signature file with its key id (bytes 2 to 9 of its second line) changed.
function withOtherKeyId(signatureBase64) {
  const lines = Buffer.from(signatureBase64, 'base64').toString('utf8').split('\n');
  const sig = Buffer.from(lines[1], 'base64');
  sig[2] ^= 0xff;
  lines[1] = sig.toString('base64');
  return Buffer.from(lines.join('\n')).toString('base64');
}

describe('signed update and restart', () => {
  let dir;
  let bin;
  let original;
  let payload;
  let server;
  let otherKey;
  // The program installed in a folder of its own in the home.
  const app = generatedProjects({
    prepare({ root }) {
      dir = path.join(root, 'install');
      bin = path.join(dir, 'orlix-test');
      mkdirSync(path.join(dir, 'resources'), { recursive: true });
      copyFileSync(orlixBin, bin);
      chmodSync(bin, 0o755);
      writeFileSync(path.join(dir, 'resources', 'tags.json'), '{"all": []}');
      original = readFileSync(bin);
      payload = Buffer.concat([original, randomBytes(65536)]);
    },
    door: () => ({ bin }),
    browser: true,
  });
  before(() => {
    server = app.server;
    otherKey = makeKey();
  });
  after(() => otherKey?.remove());

  // Puts an offer on the stub; answers the package's address.
  function offer(version, { bytes = payload, signature = server.key.sign(payload), notes = '' } = {}) {
    const url = server.stub.servePackage(`orlix-${version}-${Math.random().toString(16).slice(2)}`, bytes, {
      piece: 1 << 20,
      delayMs: 30,
    });
    server.stub.setManifest(manifestOffering(version, url, signature, notes));
    return url;
  }

  // Lets the page's update check (4 s after the start, under the page's clock) answer.
  async function checked(page) {
    const answered = page.waitForResponse((r) => r.url().endsWith('/shell/updater.check'));
    await page.clock.runFor(4000);
    await answered;
  }

  // A page whose update check has answered; `recheck()` loads it anew for the next offer.
  async function openWithCard(t) {
    const p = await app.open(t, { clock: true });
    await checked(p.page);
    const card = p.page.locator('.ov-toast.update');
    const recheck = async () => {
      await p.page.reload();
      await p.page.waitForFunction(
        () => globalThis.__ovDockInstance && document.querySelectorAll('.lm_tab').length > 0,
      );
      await checked(p.page);
    };
    return { ...p, card, recheck };
  }

  it('offers nothing at 0.1.1, and "Later" hides an offer', async (t) => {
    offer('0.1.1');
    const quiet = await openWithCard(t);
    await quiet.page.evaluate(() => new Promise(requestAnimationFrame));
    assert.equal(await quiet.card.count(), 0);
    quiet.check();

    offer('0.1.2');
    await quiet.recheck();
    const p = quiet;
    await p.card.getByText('Update available — v0.1.2').waitFor({ timeout: 8000 });
    await p.card.getByRole('button', { name: 'Later' }).click();
    await p.card.waitFor({ state: 'detached' });
    p.check();
  });

  it('refuses a changed byte, another key, a wrong key id and no signature, leaving the executable', async (t) => {
    // A refusal comes from the signature alone, so a small package shows it as well as the
    // executable would, without downloading a hundred megabytes per case.
    const small = randomBytes(2 << 20);
    const changed = Buffer.from(small);
    changed[changed.length - 100] ^= 1;
    const good = server.key.sign(small);
    const cases = [
      { name: 'a changed byte', bytes: changed, signature: good, error: /does not match its signature/ },
      {
        name: 'another key',
        signature: otherKey.sign(small),
        error: /signed with key [0-9A-F]{16}, not with this program's key/,
      },
      {
        name: 'a wrong key id',
        signature: withOtherKeyId(good),
        error: /signed with key [0-9A-F]{16}, not with this program's key/,
      },
      { name: 'no signature', signature: '', error: /the update has no signature/ },
    ];
    const p = await openWithCard(t);
    for (const c of cases) {
      const url = offer('0.1.2', { bytes: small, ...c });
      await p.recheck();
      await p.card.getByRole('button', { name: 'Install & Restart' }).click({ timeout: 8000 });
      await p.card.getByText('Update failed').waitFor({ timeout: 20000 });
      assert.match(await p.card.innerText(), c.error, c.name);
      assert.equal(sha(readFileSync(bin)), sha(original), `${c.name}: the executable is unchanged`);
      const fetched = () => server.stub.hits.filter((h) => h === new URL(url).pathname).length;
      const before = fetched();
      // "Retry" installs again: the same update, downloaded anew (unless refused before a byte).
      await p.card.getByRole('button', { name: 'Retry' }).click();
      await p.card.getByText('Update failed').waitFor({ timeout: 20000 });
      if (c.signature) assert.equal(fetched(), before + 1, `${c.name}: Retry downloads again`);
      else assert.equal(fetched(), 0, 'nothing is downloaded without a signature');
      p.check();
    }
  });

  it('installs the signed update, restarts with the same PID, port and token, and the page carries on', async (t) => {
    offer('0.1.2', { notes: 'Faster <b>import</b>\nSecond line' });
    const p = await openWithCard(t);
    const { page, card } = p;
    // Polling the restarting program refuses connections for a moment.
    p.expectConsoleError(/ERR_CONNECTION_REFUSED|ERR_EMPTY_RESPONSE|ERR_CONNECTION_RESET|Failed to load resource/);
    await card.getByText('Update available — v0.1.2').waitFor({ timeout: 8000 });
    assert.match(await card.locator('.notes').innerText(), /Faster <b>import<\/b>/);
    assert.equal(await card.locator('b').count(), 0, 'notes are text, not markup');

    const outputBefore = server.output().length;
    const reloaded = page.waitForEvent('load', { timeout: 60000 });
    await card.getByRole('button', { name: 'Install & Restart' }).click();
    await card.getByText('Installing update...').waitFor();
    // The progress shows while the paced download runs.
    await page.waitForFunction(
      () => {
        const m = /(\d+)%/.exec(document.querySelector('.ov-toast.update')?.textContent ?? '');
        return m && Number(m[1]) > 0 && Number(m[1]) < 100;
      },
      null,
      { timeout: 20000 },
    );
    assert.match(await card.innerText(), /The app will restart automatically\./);
    assert.match(await card.innerText(), /\d+\.\d \/ \d+\.\d MB/);
    await reloaded;

    assert.equal(sha(readFileSync(bin)), sha(payload), 'the executable holds the signed bytes');
    assert.equal(readFileSync(bin).length, payload.length);
    assert.equal(readFileSync(path.join(dir, 'resources', 'tags.json'), 'utf8'), '{"all": []}');
    await server.waitForOutput(/Orlix View serving at/, outputBefore);
    // The normal close path ran first: the library was backed up before the new image started.
    assert.match(
      server.output().slice(outputBefore),
      /Serving stopped, creating backup[\s\S]*Backup created successfully[\s\S]*Orlix View serving at/,
    );
    const again = /Orlix View serving at (\S+)/.exec(server.output().slice(outputBefore))[1];
    assert.equal(again, server.url, 'the same port and token');
    assert.equal(readlinkSync(`/proc/${server.pid}/exe`), bin, 'the same PID runs the new file');
    await page.waitForFunction(() => globalThis.__orlix !== undefined);
    assert.match(await pageInvoke(page, 'greet', { name: 'again' }), /again/);
    p.check();
  });
});
