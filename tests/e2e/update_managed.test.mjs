// A copy that a package manager owns, in Chromium through the loopback door: the marker beside
// the executable makes the card advise the package manager, with nothing to install, and the
// program fetches no package and leaves its file alone, although root could write the folder.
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

  it('says where the update comes from, offers no install, and fetches nothing', async (t) => {
    const payload = Buffer.concat([original, Buffer.from('newer')]);
    const url = server.stub.servePackage('orlix-0.1.2', payload);
    server.stub.setManifest(manifestOffering('0.1.2', url, server.key.sign(payload), ''));
    const p = await app.open(t, { clock: true });
    const answered = p.page.waitForResponse((r) => r.url().endsWith('/shell/updater.check'));
    await p.page.clock.runFor(4000);
    await answered;
    const card = p.page.locator('.ov-toast.update');
    await card
      .getByText('Version 0.1.2 is available: update Orlix View through your package manager')
      .waitFor({ timeout: 8000 });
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
