// The gallery grid's source checks on a small indexed library whose files the test removes.
import assert from 'node:assert/strict';
import { renameSync, rmSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';
import { activate, cardAt, drawnIds, waitForDrawn } from './gallery_grid_page.mjs';

describe('source checks on a small indexed library', () => {
  let rows;
  const app = generatedProjects({
    projects: [
      '--projects',
      '1',
      '--assets',
      '12',
      '--seed',
      '3',
      '--source-files',
      '1',
      '--malformed',
      '0',
      '--path-variants',
      '0',
    ],
    prepare({ sql }) {
      rows = sql(
        `SELECT a.id || '|' || a.meta_dir_rel || '|' || a.source_rel_path || '|' || p.path FROM assets a JOIN projects p ON p.id = a.project_id ORDER BY a.id`,
      )
        .split('\n')
        .map((line) => {
          const [id, meta, source, uproject] = line.split('|');
          return { id: Number(id), meta, source, folder: path.dirname(uproject) };
        });
    },
    browser: true,
  });
  const { sql } = app;
  const gallery = (t) =>
    app.open(t, { errors: [/Failed to load resource: the server responded with a status of 404/] });

  it('takes out a card whose asset folder is gone and marks one without its source file', async (t) => {
    const [gone, missing] = rows;
    rmSync(path.join(gone.folder, gone.meta), { recursive: true });
    rmSync(path.join(missing.folder, missing.source));
    const p = await gallery(t);
    const { page } = p;
    // The door refuses pictures that are no longer inside a known project folder.
    p.expectConsoleError(/Failed to load resource: the server responded with a status of 403/);
    await activate(page, 'system:all');
    await page.locator(`[data-asset-id="${missing.id}"] >> text=⚠️ Missing`).waitFor();
    await waitForDrawn(
      page,
      rows.slice(1).map((r) => r.id),
    );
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
    const p = await gallery(t);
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
