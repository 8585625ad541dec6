// The gallery grid's source checks on a small indexed library whose files the test removes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { renameSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { activate, cardAt, drawnIds, waitForDrawn } from './gallery_grid_page.mjs';
import { indexedSampleLibrary } from './harness.mjs';
import { launchBrowser, openPage, startApp } from './fixture.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function gallery(t, server) {
  const p = await openPage(browser, server);
  t.after(() => p.close());
  p.expectConsoleError(/Failed to load resource: the server responded with a status of 404/);
  await p.openShell();
  return p;
}

describe('source checks on a small indexed library', () => {
  let lib;
  let server;
  let rows;
  const sql = (text) => execFileSync('sqlite3', [lib.db, text]).toString().trim();

  before(async () => {
    lib = indexedSampleLibrary('grid-sources', ['--projects', '1', '--assets', '12', '--seed', '3', '--source-files', '1', '--malformed', '0', '--path-variants', '0']);
    rows = sql(`SELECT a.id || '|' || a.meta_dir_rel || '|' || a.source_rel_path || '|' || p.path FROM assets a JOIN projects p ON p.id = a.project_id ORDER BY a.id`)
      .split('\n')
      .map((line) => {
        const [id, meta, source, uproject] = line.split('|');
        return { id: Number(id), meta, source, folder: path.dirname(uproject) };
      });
    server = await startApp({ localAppData: lib.dataDir });
  });

  after(async () => {
    await server?.stop();
    if (lib) rmSync(lib.root, { recursive: true, force: true });
  });

  it('takes out a card whose asset folder is gone and marks one without its source file', async (t) => {
    const [gone, missing] = rows;
    rmSync(path.join(gone.folder, gone.meta), { recursive: true });
    rmSync(path.join(missing.folder, missing.source));
    const p = await gallery(t, server);
    const { page } = p;
    // The door refuses pictures that are no longer inside a known project folder.
    p.expectConsoleError(/Failed to load resource: the server responded with a status of 403/);
    await activate(page, 'system:all');
    await page.locator(`[data-asset-id="${missing.id}"] >> text=⚠️ Missing`).waitFor();
    await waitForDrawn(page, rows.slice(1).map((r) => r.id));
    assert.equal(await page.locator('.virtual-grid-item .missing').count(), 1);
    assert.equal(sql(`SELECT COUNT(*) FROM assets WHERE id = ${gone.id}`), '0');
    p.check();
  });

  it('keeps every card unmarked, and every asset, while the project folder is away', async (t) => {
    const folder = rows[0].folder;
    const away = `${folder}-away`;
    renameSync(folder, away);
    t.after(() => renameSync(away, folder));
    const before = sql('SELECT COUNT(*) FROM assets');
    const p = await gallery(t, server);
    const { page } = p;
    p.expectConsoleError(/\[AssetGrid\] ❌ Validation failed for project/);
    p.expectConsoleError(/Failed to load resource: the server responded with a status of 403/);
    const failed = page.waitForEvent('console', (m) => m.text().includes('Validation failed for project'));
    await activate(page, 'system:all');
    await failed;
    await cardAt(page, 0).waitFor();
    assert.equal((await drawnIds(page)).length, Number(before));
    assert.equal(await page.locator('.virtual-grid-item .missing').count(), 0);
    assert.equal(sql('SELECT COUNT(*) FROM assets'), before);
    p.check();
  });
});
