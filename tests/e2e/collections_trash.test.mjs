// Emptying the trash from the sidebar's Trash entry, in Chromium through the loopback door on a
// small generated library that the tests change. What the core kept is read back through the
// door and from the disk.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, renameSync, rmdirSync } from 'node:fs';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { generatedProjects, until } from './fixture.mjs';

const trashEntry = '.system-entries .entry-row:has(.entry[data-collection-id="system:trash"])';
const trashCount = (page) => page.locator(`${trashEntry} .count .animated-count`).getAttribute('data-final');
const emptyTrashControl = (page) => page.locator(`${trashEntry} button[aria-label="Empty Trash"]`);

// Every file below `dir`, as paths relative to it.
function filesBelow(dir) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((d) => d.isFile())
    .map((d) => path.relative(dir, path.join(d.parentPath, d.name)))
    .sort();
}

describe('emptying the trash', () => {
  let projectFolder;
  let flatAsset; // its metadata file lies directly in OrlixLinkData
  let p; // one page for the file's tests, as a user keeps the window open
  const assetFolder = (id) => path.join(projectFolder, sql(`SELECT meta_dir_rel FROM assets WHERE id = ${id}`));
  const app = generatedProjects({
    projects: ['--assets', '8', '--seed', '11', '--malformed', '0', '--path-variants', '0'],
    prepare() {
      projectFolder = app.projectFolder();
      // One asset's record and pictures written straight into OrlixLinkData, as an exporter that
      // keeps no folder per asset does.
      flatAsset = Number(sql('SELECT MAX(id) FROM assets'));
      const own = assetFolder(flatAsset);
      const linkData = path.join(projectFolder, 'OrlixLinkData');
      for (const name of readdirSync(own)) renameSync(path.join(own, name), path.join(linkData, name));
      rmdirSync(own);
      const preview = path.join(
        linkData,
        path.basename(sql(`SELECT preview_path FROM assets WHERE id = ${flatAsset}`)),
      );
      sql(
        `UPDATE assets SET meta_dir_rel = 'OrlixLinkData', preview_path = '${preview.replaceAll("'", "''")}' WHERE id = ${flatAsset}`,
      );
    },
    browser: true,
  });
  const { sql, ok } = app;
  const listed = async (id) => (await ok('list_collections')).find((c) => c.id === id);

  before(async () => {
    const logs = [];
    p = await app.open(null, { setup: (p) => p.page.on('console', (m) => logs.push(m.text())) });
    p.logs = logs;
  });

  // Puts the assets in the trash from outside the page, which then reloads its collections.
  async function trash(ids) {
    await ok('add_assets_to_collection', { collectionId: 'system:trash', assetIds: ids });
    await p.page.evaluate(() => window.dispatchEvent(new CustomEvent('reloadCollections')));
  }

  it('shows only while Trash holds something and the pointer is over it; confirming deletes the trashed assets and their files', async () => {
    const ids = sql(`SELECT id FROM assets WHERE id <> ${flatAsset} ORDER BY id LIMIT 2`).split('\n').map(Number);
    const keptFiles = sql(`SELECT id FROM assets WHERE id NOT IN (${ids}) ORDER BY id`)
      .split('\n')
      .map(Number)
      .map(assetFolder);
    const { page } = p;
    assert.equal(await trashCount(page), '0');
    await page.hover(trashEntry);
    assert.equal(await emptyTrashControl(page).count(), 0, 'no control for an empty trash');

    await trash(ids);
    await until(async () => (await trashCount(page)) === '2', 'Trash counts 2');
    await page.mouse.move(0, 0);
    assert.equal(await emptyTrashControl(page).isVisible(), false, 'hidden until the pointer is over Trash');
    await page.hover(`${trashEntry} .entry`);
    assert.equal(await emptyTrashControl(page).isVisible(), true);
    assert.equal(
      await page.locator('.system-entries button[aria-label="Empty Trash"]').count(),
      1,
      'only Trash has one',
    );
    assert.equal(await emptyTrashControl(page).getAttribute('title'), 'Empty Trash');

    await emptyTrashControl(page).click();
    const dialog = page.locator('.cd-card');
    assert.equal(await dialog.locator('h2').innerText(), 'Empty Trash');
    assert.equal(
      await dialog.locator('p').innerText(),
      'All items in Trash will be permanently deleted. This action cannot be undone.',
    );
    assert.deepEqual(await dialog.locator('button').allInnerTexts(), ['Cancel', 'Empty Trash']);
    assert.equal(await page.locator('.system-entries .entry.active').count(), 0, 'Trash is not selected');
    await dialog.locator('button', { hasText: 'Empty Trash' }).click();

    await until(async () => (await trashCount(page)) === '0', 'Trash counts 0');
    await until(async () => (await emptyTrashControl(page).count()) === 0, 'the control goes');
    assert.equal(await page.locator('.cd-card').count(), 0);
    assert.ok(p.logs.includes('[CollectionsPanel] ✅ Emptied trash: 2 items deleted'), p.logs.join('\n'));
    assert.equal(p.calls.filter((c) => c.cmd === 'empty_trash').length, 1);
    // The files of the two are gone; every other asset keeps its folder and its row.
    assert.deepEqual(
      ids.map((id) => sql(`SELECT COUNT(*) FROM assets WHERE id = ${id}`)),
      ['0', '0'],
    );
    assert.deepEqual(
      keptFiles.map((f) => existsSync(f)),
      keptFiles.map(() => true),
    );
    assert.equal((await listed('system:trash')).itemCount, 0);
    p.check();
  });

  it('keeps an asset whose record lies directly in OrlixLinkData, with every file of its project', async () => {
    const before = filesBelow(projectFolder);
    const { page } = p;
    const logsFrom = p.logs.length;
    await trash([flatAsset]);
    await until(async () => (await trashCount(page)) === '1', 'Trash counts 1');
    await page.hover(`${trashEntry} .entry`);
    await emptyTrashControl(page).click();
    await page.locator('.cd-card button', { hasText: 'Empty Trash' }).click();
    // The question turns into the notice of what stayed and why; nothing is passed off as done.
    await page.locator('.cd-card h2', { hasText: 'Empty Trash Failed' }).waitFor();
    assert.equal(
      await page.locator('.cd-card p').innerText(),
      'Failed to empty trash: 1 of 1 items could not be deleted and stay in the trash: 1 whose files could not be removed (0 deleted)',
    );
    assert.deepEqual(await page.locator('.cd-card button').allInnerTexts(), ['OK']);
    assert.ok(
      !p.logs.slice(logsFrom).some((l) => l.startsWith('[CollectionsPanel] ✅ Emptied trash')),
      p.logs.slice(logsFrom).join('\n'),
    );
    await page.locator('.cd-card button', { hasText: 'OK' }).click();
    await until(async () => (await page.locator('.cd-card').count()) === 0, 'the notice closes');
    assert.equal(await trashCount(page), '1');
    await page.hover(`${trashEntry} .entry`);
    assert.equal(await emptyTrashControl(page).isVisible(), true, 'the control stays');
    assert.deepEqual(filesBelow(projectFolder), before);
    assert.equal((await listed('system:trash')).itemCount, 1);
    await ok('remove_assets_from_collection', { collectionId: 'system:trash', assetIds: [flatAsset] });
    p.check();
  });

  it('a refusal shows "Empty Trash Failed" and keeps the trash', async () => {
    const [id] = sql(`SELECT id FROM assets WHERE id <> ${flatAsset} ORDER BY id LIMIT 1`).split('\n').map(Number);
    const { page } = p;
    await trash([id]);
    p.onCommand('empty_trash', { refuse: 'database is locked' });
    await until(async () => (await trashCount(page)) === '1', 'Trash counts 1');
    await page.hover(`${trashEntry} .entry`);
    await emptyTrashControl(page).focus();
    await page.keyboard.press('Enter');
    await page.locator('.cd-card button', { hasText: 'Empty Trash' }).click();
    await page.locator('.cd-card h2', { hasText: 'Empty Trash Failed' }).waitFor();
    assert.equal(await page.locator('.cd-card p').innerText(), 'Failed to empty trash: database is locked');
    await page.locator('.cd-card button', { hasText: 'OK' }).click();
    assert.equal(await trashCount(page), '1');
    assert.ok(existsSync(assetFolder(id)));
    await ok('remove_assets_from_collection', { collectionId: 'system:trash', assetIds: [id] });
    p.check();
  });
});
