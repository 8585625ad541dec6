// A copy that a package manager owns, in Chromium through the loopback door: the marker beside
// the executable keeps the program from asking the update host until the user turns the check on
// in the settings; then the card names the feed's page, where the newer package is published,
// with nothing to install, and the program fetches no package and leaves its file alone,
// although root could write the folder.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { chmodSync, copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';
import { orlixBin } from './harness.mjs';
import { manifestOffering } from './stub.mjs';

const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');

describe('update of a package-managed copy', () => {
  let dir;
  let bin;
  let original;
  let server;
  const app = generatedProjects({
    prepare({ root }) {
      dir = path.join(root, 'usr-lib-orlix');
      bin = path.join(dir, 'orlix-test');
      mkdirSync(path.join(dir, 'resources'), { recursive: true });
      copyFileSync(orlixBin, bin);
      chmodSync(bin, 0o755);
      writeFileSync(path.join(dir, 'package-managed'), 'dpkg\n');
      original = readFileSync(bin);
    },
    door: () => ({ bin }),
    browser: true,
  });
  before(() => {
    server = app.server;
  });

  it('asks the update host nothing until the settings allow it', async (t) => {
    server.stub.setManifest(manifestOffering('0.1.2', server.stub.servePackage('orlix-0.1.2', original), '', ''));
    const before = server.stub.hits.length;
    const p = await app.open(t, { clock: true });
    const asked = p.page.waitForResponse((r) => r.url().endsWith('/shell/updater.managed'));
    await p.page.clock.runFor(4000);
    assert.deepEqual(await (await asked).json(), {
      ok: { managedBy: 'dpkg', page: new URL('/', server.stub.updateEndpoint).href },
    });
    // Another minute of the page's time: still nothing asked, nothing shown.
    await p.page.clock.runFor(60_000);
    await p.page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
    assert.deepEqual(server.stub.hits.slice(before), [], 'the update host was not contacted');
    assert.equal(await p.page.locator('.ov-toast.update').count(), 0);

    // The setting, in Info, says whose copy this is and turns the check on for the next start.
    await p.page.getByRole('button', { name: 'Open settings' }).click();
    const dialog = p.page.getByRole('dialog', { name: 'Settings' });
    await dialog.getByRole('button', { name: 'Info' }).click();
    await dialog.getByText('Installed by dpkg, which updates it.', { exact: false }).waitFor();
    const toggle = dialog.getByRole('switch', { name: 'Check for a newer version at start' });
    assert.equal(await toggle.isChecked(), false, 'off by default');
    await toggle.check();
    assert.equal(await p.page.evaluate(() => localStorage.getItem('ov_update_check')), 'on');
    await toggle.uncheck();
    assert.equal(await p.page.evaluate(() => localStorage.getItem('ov_update_check')), null);
    assert.deepEqual(server.stub.hits.slice(before), [], 'the setting itself asks nothing');
    p.check();
  });

  it('says where the update comes from, offers no install, and fetches nothing', async (t) => {
    const payload = Buffer.concat([original, Buffer.from('newer')]);
    const url = server.stub.servePackage('orlix-0.1.2', payload);
    server.stub.setManifest(manifestOffering('0.1.2', url, server.key.sign(payload), ''));
    const p = await app.open(t, {
      clock: true,
      setup: (q) => q.page.addInitScript(() => localStorage.setItem('ov_update_check', 'on')),
    });
    const answered = p.page.waitForResponse((r) => r.url().endsWith('/shell/updater.check'));
    await p.page.clock.runFor(4000);
    await answered;
    const card = p.page.locator('.ov-toast.update');
    const page = new URL('/', server.stub.updateEndpoint).href;
    await card.getByText(`Version 0.1.2 is available: download its package from ${page}`).waitFor({ timeout: 8000 });
    assert.deepEqual(await card.getByRole('button').allInnerTexts(), ['Later']);

    // Asked directly, the core refuses as well.
    const refused = await p.page.evaluate(() => globalThis.__orlix.updater.downloadAndInstall(() => {}).catch(String));
    assert.match(refused, /installed by dpkg: update it through your package manager/);
    assert.equal(server.stub.hits.filter((h) => h === new URL(url).pathname).length, 0, 'no package fetched');
    assert.equal(sha(readFileSync(bin)), sha(original), 'the executable is unchanged');
    assert.match(server.output(), /Installed by dpkg: updates come from the package manager/);

    await card.getByRole('button', { name: 'Later' }).click();
    await card.waitFor({ state: 'detached' });
    p.check();
  });
});
