// The preview editor on an asset's previews in Chromium through the loopback door, on a small
// indexed library the tests change. Collection covers are in folder_covers.test.mjs.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { pauseClock, until } from './fixture.mjs';
import {
  EDITOR,
  MAIN_IMAGE,
  closeEditor,
  confirm,
  dropFiles,
  openAssetEditor,
  pasteFiles,
  pathOfUrl,
  pngBytes,
  sharedPageSuite,
  thumbnails,
} from './preview_editor_page.mjs';

describe('the preview editor on a small library', () => {
  const suite = sharedPageSuite(
    [
      '--assets',
      '24',
      '--previews',
      '5',
      '--kinds',
      'png',
      '--no-main-preview',
      '0',
      '--seed',
      '11',
      '--malformed',
      '0',
      '--path-variants',
      '0',
    ],
    (p) => p.openShell(),
  );
  const { sql } = suite;
  const editorPage = () => suite.page();
  const previewPath = (id) => sql(`SELECT preview_path FROM assets WHERE id = ${id}`);
  const pictures = (id) => readdirSync(path.dirname(previewPath(id))).filter((n) => /\.(png|jpg)$/i.test(n));
  // An asset with `n` previews not yet used by a test (each test changes its own), one of
  // `among` when given.
  const used = new Set();
  const fresh = (n, among = null) => {
    const ids = sql(`SELECT id FROM assets WHERE preview_count = ${n} ORDER BY id`)
      .split('\n')
      .filter(Boolean)
      .map(Number);
    const id = ids.find((i) => !used.has(i) && (!among || among.includes(i)));
    assert.ok(id, `an unused asset with ${n} previews`);
    used.add(id);
    return id;
  };
  // The shared page with the editor open on a fresh asset of `n` previews, and its thumbnails.
  const editFresh = async (n) => {
    const session = await editorPage();
    const id = fresh(n);
    await openAssetEditor(session.page, id);
    return { ...session, id, shown: await thumbnails(session.page, suite.server.origin) };
  };

  // Deletes the thumbnail at `index` (from 0) through its button and the confirmation.
  async function deleteThumb(page, index) {
    await page.click(`[aria-label="Delete preview ${index + 1}"]`);
    await confirm(page, 'Delete');
  }

  // The one picture an upload added to the thumbnails shown before, on disk and selected.
  async function addedAndSelected(page, shown) {
    const now = await thumbnails(page, suite.server.origin);
    assert.equal(now.paths.length, shown.paths.length + 1);
    const added = now.paths.find((q) => !shown.paths.includes(q));
    assert.ok(added && existsSync(added), 'the new picture is on disk');
    assert.equal(now.paths[now.selected], added, 'the new picture is selected');
    return added;
  }

  const mainShown = async (page) => pathOfUrl(await page.getAttribute(MAIN_IMAGE, 'src'), suite.server.origin);

  it("a file chosen through the page's input becomes the selected thumbnail; the main preview stays", async () => {
    const { page, p, commands } = await editorPage();
    const id = fresh(3);
    const main = previewPath(id);
    const before = pictures(id).length;
    await openAssetEditor(page, id);
    const shown = await thumbnails(page, suite.server.origin);
    assert.equal(shown.paths.length, 3);
    assert.equal(shown.paths[shown.selected], main, 'opens on the main preview');

    const png = await pngBytes(page);
    const [chooser] = await Promise.all([
      page.waitForEvent('filechooser'),
      page.click('[aria-label="Add new preview"]'),
    ]);
    await chooser.setFiles({ name: 'chosen.png', mimeType: 'image/png', buffer: png });
    await until(async () => (await thumbnails(page, suite.server.origin)).paths.length === 4, 'the new thumbnail');

    const sent = commands('add_asset_preview_bytes');
    assert.equal(sent.length, 1);
    assert.equal(sent[0].args.assetId, id);
    assert.deepEqual([...sent[0].bytes], [...png]);
    const added = await addedAndSelected(page, shown);
    assert.equal(await mainShown(page), added);
    assert.equal(pictures(id).length, before + 1);
    assert.deepEqual(commands('set_asset_preview'), [], 'not made main');
    assert.equal(previewPath(id), main);
    await closeEditor(page);
    p.check();
  });

  it('a dropped PNG is uploaded and becomes the main preview; a dropped text file does nothing', async () => {
    const { page, p, commands } = await editorPage();
    const id = fresh(2);
    await openAssetEditor(page, id);
    const zone = '[aria-label="Asset preview drop zone"]';

    assert.equal(
      await dropFiles(page, zone, [['notes.txt', 'text/plain', 'hello']], '.ep-drop-overlay'),
      'Drop image to add',
    );
    assert.equal(await page.locator('.ep-drop-overlay').count(), 0, 'the overlay goes');
    assert.deepEqual(commands('add_asset_preview_bytes'), []);

    const shown = await thumbnails(page, suite.server.origin);
    await dropFiles(
      page,
      zone,
      [
        ['dropped.png', 'image/png', 'png'],
        ['second.png', 'image/png', 'png'],
      ],
      '.ep-drop-overlay',
    );
    await until(() => commands('set_asset_preview').length === 1, 'the dropped picture made main');
    assert.equal(commands('add_asset_preview_bytes').length, 1, 'only the first file');
    const added = await addedAndSelected(page, shown);
    assert.deepEqual(commands('set_asset_preview')[0].args, { assetId: id, previewPath: added });
    await until(() => previewPath(id) === added, 'the main preview stored');
    assert.equal(pictures(id).length, 3);
    await closeEditor(page);
    p.check();
  });

  it('a pasted picture becomes the main preview; pasted text, and a paste while an upload runs, do nothing', async () => {
    const { page, p, commands, id, shown } = await editFresh(2);
    await pasteFiles(page, [['notes.txt', 'text/plain', 'hello']]);
    // The first upload is held on its way until the second paste has been made.
    let release;
    p.onCommand('add_asset_preview_bytes', { hold: new Promise((resolve) => (release = resolve)) });
    await pasteFiles(page, [['pasted.png', 'image/png', 'png']]);
    await until(() => commands('add_asset_preview_bytes').length === 1, 'the first upload on its way');
    await pasteFiles(page, [['again.png', 'image/png', 'png']]);
    release();
    await until(() => commands('set_asset_preview').length === 1, 'the pasted picture made main');
    p.onCommand('add_asset_preview_bytes', {});
    assert.equal(commands('add_asset_preview_bytes').length, 1);
    const added = await addedAndSelected(page, shown);
    await until(() => previewPath(id) === added, 'the main preview stored');
    assert.equal(pictures(id).length, 3);
    await closeEditor(page, 'Escape');
    p.check();
  });

  it('a picture over 50 MiB is refused unread; a text file chosen in the input is refused by the core; nothing is stored', async () => {
    const { page, p, commands } = await editorPage();
    p.expectConsoleError(/Failed to upload image/);
    const id = fresh(1);
    const before = pictures(id);
    await openAssetEditor(page, id);
    const shown = await thumbnails(page, suite.server.origin);
    await dropFiles(page, '[aria-label="Asset preview drop zone"]', [['huge.png', 'image/png', 52_428_801]]);
    await page.getByText('Error: Image is too large (limit 50 MB)').waitFor();
    assert.deepEqual(commands('add_asset_preview_bytes'), []);

    const [chooser] = await Promise.all([
      page.waitForEvent('filechooser'),
      page.click('[aria-label="Add new preview"]'),
    ]);
    await chooser.setFiles({ name: 'notes.png', mimeType: 'image/png', buffer: Buffer.from('not a picture\0at all') });
    await page.locator('.ep-error', { hasText: 'Failed to load image from memory' }).waitFor();
    assert.equal(commands('add_asset_preview_bytes').length, 1);
    assert.deepEqual(await thumbnails(page, suite.server.origin), shown);
    assert.deepEqual(pictures(id), before);
    assert.deepEqual(commands('set_asset_preview'), []);
    await closeEditor(page, 'beside');
    p.check();
  });

  it('deleting the selected third of five selects the new third; deleting the first keeps the picture', async () => {
    const { page, p, commands, id, shown } = await editFresh(5);
    const five = shown.paths;
    assert.equal(five.length, 5);
    await page.click('[aria-label="Select preview 3"]');
    await until(() => commands('set_asset_preview').length === 1, 'the third made main');

    // Escape answers the question alone: the editor stays and nothing is deleted.
    await page.click('[aria-label="Delete preview 3"]');
    await page.getByText('Are you sure you want to delete this preview image?').waitFor();
    await pauseClock(page, 100);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.cd-card', { state: 'detached' });
    await page.clock.runFor(500);
    assert.equal(await page.locator(EDITOR).count(), 1, 'the editor stays open');
    await page.clock.resume();
    assert.deepEqual(commands('delete_asset_preview'), []);

    await deleteThumb(page, 2);
    await until(async () => (await thumbnails(page, suite.server.origin)).paths.length === 4, 'four left');
    assert.deepEqual(
      commands('delete_asset_preview').map((c) => c.args),
      [{ assetId: id, previewPath: five[2] }],
    );
    assert.ok(!existsSync(five[2]), 'its file is gone');
    let now = await thumbnails(page, suite.server.origin);
    assert.deepEqual(now.paths, [five[0], five[1], five[3], five[4]]);
    assert.equal(now.selected, 2);
    assert.equal(await mainShown(page), five[3]);

    await deleteThumb(page, 0);
    await until(async () => (await thumbnails(page, suite.server.origin)).paths.length === 3, 'three left');
    now = await thumbnails(page, suite.server.origin);
    assert.deepEqual(now.paths, [five[1], five[3], five[4]]);
    assert.equal(now.selected, 1, 'the same picture, now second');
    assert.equal(pictures(id).length, 3);
    await closeEditor(page);
    p.check();
  });

  it('deleting the last preview shows "No previews"; reopening loads the list again', async () => {
    const { page, p, commands } = await editorPage();
    const id = fresh(1);
    const only = previewPath(id);
    await openAssetEditor(page, id);
    await deleteThumb(page, 0);
    await page.getByText('No previews').waitFor();
    assert.equal(await page.locator('.ep-thumb').count(), 0);
    assert.equal(await page.locator(MAIN_IMAGE).count(), 0);
    assert.ok(!existsSync(only));
    await closeEditor(page);

    // A picture put into the folder meanwhile shows on the next opening: the list is read again.
    const copied = path.join(path.dirname(only), `${path.basename(only, '.png')}_later.png`);
    copyFileSync(previewPath(fresh(2)), copied);
    const listed = commands('get_asset_previews').length;
    await openAssetEditor(page, id);
    await until(() => commands('get_asset_previews').length === listed + 1, 'the list read again');
    assert.deepEqual((await thumbnails(page, suite.server.origin)).paths, [copied]);
    await closeEditor(page);
    p.check();
  });

  it('deleting the main preview reloads the gallery, whose card then shows the main preview the core chose', async () => {
    const { page, p, commands } = await editorPage();
    await page.evaluate(() => globalThis.__orlix.collections.setActiveCollection('system:all'));
    await page.waitForSelector('.card[data-asset-id]');
    const drawn = await page.$$eval('.card[data-asset-id]', (els) => els.map((e) => Number(e.dataset.assetId)));
    const id = fresh(2, drawn);
    const main = previewPath(id);
    const cardShows = async () =>
      pathOfUrl(await page.getAttribute(`.card[data-asset-id="${id}"] img`, 'src'), suite.server.origin);
    assert.equal(await cardShows(), main);
    await openAssetEditor(page, id);
    const shown = await thumbnails(page, suite.server.origin);
    assert.equal(shown.paths[shown.selected], main);
    const pages = commands('page').length;
    await deleteThumb(page, shown.selected);
    await until(() => commands('page').length > pages, 'the gallery reloaded');
    const other = shown.paths.find((q) => q !== main);
    assert.equal(previewPath(id), other);
    await until(async () => (await cardShows()) === other, 'the card shows the remaining picture');
    await closeEditor(page);
    p.check();
  });

  it('a refused deletion logs, keeps the thumbnail and loads the list again', async () => {
    const { page, p, commands, id, shown } = await editFresh(3);
    p.onCommand('delete_asset_preview', { refuse: 'Preview file is busy' });
    p.expectConsoleError(/Failed to delete preview.*Preview file is busy/);
    const logged = page.waitForEvent(
      'console',
      (m) => m.type() === 'error' && m.text().includes('Failed to delete preview'),
    );
    await deleteThumb(page, 1);
    await logged;
    await until(() => commands('get_asset_previews').length === 2, 'the list loaded again');
    await page.waitForFunction(() => !document.querySelector('.ep-note')?.textContent?.includes('Loading'));
    assert.equal(commands('delete_asset_preview').length, 1);
    assert.deepEqual(await thumbnails(page, suite.server.origin), shown);
    assert.ok(shown.paths.every((q) => existsSync(q)));
    p.onCommand('delete_asset_preview', {});
    await closeEditor(page);
    p.check();
  });
});
