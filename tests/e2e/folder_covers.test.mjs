// A collection's cover in Chromium through the loopback door: set and removed in the preview
// editor, and dropped on the folder card, on a small indexed library the tests change.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { describe, it } from 'node:test';
import { until } from './fixture.mjs';
import {
  closeEditor,
  confirm,
  dropFiles,
  openCoverEditor,
  pathOfUrl,
  pngBytes,
  sharedPageSuite,
} from './preview_editor_page.mjs';

describe('collection covers on a small library', () => {
  const suite = sharedPageSuite(
    ['--assets', '4', '--previews', '1', '--kinds', 'png', '--seed', '11', '--malformed', '0', '--path-variants', '0'],
    (p) => p.openShell(),
  );
  const editorPage = () => suite.page();

  let shelf;
  let box;
  const folder = () => `[data-folder-id="${box}"]`;
  const coverHref = (page) => page.locator(`${folder()} image.folder-cover`).getAttribute('href');

  // A collection with one child, which the gallery shows as a folder card.
  async function shelfWithBox(page) {
    if (!shelf) {
      shelf = (await suite.server.invoke('create_collection', { name: 'Shelf' })).ok.id;
      box = (await suite.server.invoke('create_collection', { name: 'Box', parentId: shelf })).ok.id;
      await page.evaluate(() => globalThis.__orlix.collections.loadCollections());
    }
    await page.evaluate((id) => globalThis.__orlix.collections.setActiveCollection(id), shelf);
    await page.waitForSelector(folder());
  }

  it('a cover added and removed in the editor shows on the folder card and goes, its file with it', async () => {
    const { page, p, commands } = await editorPage();
    await shelfWithBox(page);
    assert.equal(await page.locator(`${folder()} image.folder-cover`).count(), 0);
    await openCoverEditor(page, box);
    const png = await pngBytes(page, '#36c');
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('text=Add Cover Image')]);
    await chooser.setFiles({ name: 'cover.png', mimeType: 'image/png', buffer: png });
    await page.waitForSelector('img[alt="Collection Cover"]');
    const saved = commands('save_collection_cover_bytes');
    assert.equal(saved.length, 1);
    assert.equal(saved[0].args.collectionId, box);
    const cover = pathOfUrl(await page.getAttribute('img[alt="Collection Cover"]', 'src'), suite.server.origin);
    assert.ok(existsSync(cover), 'the cover is on disk');
    await until(
      async () => (await page.locator(`${folder()} image.folder-cover`).count()) === 1,
      'the cover on the folder card',
    );
    assert.equal(pathOfUrl(await coverHref(page), suite.server.origin), cover);

    await page.click('[aria-label="Remove cover"]');
    await page.getByText('Are you sure you want to remove this cover image?').waitFor();
    await confirm(page, 'Remove');
    await page.getByText('Add Cover Image').waitFor();
    assert.deepEqual(
      commands('delete_collection_cover').map((c) => c.args),
      [{ collectionId: box }],
    );
    assert.ok(!existsSync(cover), 'its file is gone');
    await until(
      async () => (await page.locator(`${folder()} image.folder-cover`).count()) === 0,
      'the cover gone from the card',
    );
    await closeEditor(page);
    p.check();
  });

  it('a PNG dropped on a folder card shows "+ Add Cover" and becomes its cover; a text file does nothing', async () => {
    const { page, p, commands } = await editorPage();
    await shelfWithBox(page);
    const overlay = `${folder()} .drop-overlay`;
    assert.equal(await dropFiles(page, folder(), [['notes.txt', 'text/plain', 'hi']], overlay), '+ Add Cover');
    assert.equal(await page.locator(overlay).count(), 0);
    assert.deepEqual(commands('save_collection_cover_bytes'), []);

    // A refused upload is told in an alert and leaves the card as it was.
    p.onCommand('save_collection_cover_bytes', { refuse: 'Disk full' });
    p.expectConsoleError(/Failed to upload cover.*Disk full/);
    const alerted = new Promise((resolve) =>
      page.once('dialog', (d) => void d.accept().then(() => resolve(d.message()))),
    );
    await dropFiles(page, folder(), [['cover.png', 'image/png', 'png']], overlay);
    assert.equal(await alerted, 'Failed to upload cover: Disk full');
    assert.equal(await page.locator(`${folder()} image.folder-cover`).count(), 0);
    p.onCommand('save_collection_cover_bytes', {});

    assert.equal(await dropFiles(page, folder(), [['cover.png', 'image/png', 'png']], overlay), '+ Add Cover');
    await until(
      async () => (await page.locator(`${folder()} image.folder-cover`).count()) === 1,
      'the dropped cover on the card',
    );
    const sent = commands('save_collection_cover_bytes');
    assert.equal(sent.length, 2);
    assert.equal(sent[1].args.collectionId, box);
    const cover = pathOfUrl(await coverHref(page), suite.server.origin);
    assert.ok(existsSync(cover));
    // The editor opened on the collection shows that cover; "Change Cover" replaces it and
    // its file.
    await openCoverEditor(page, box);
    const editorCover = () =>
      page.getAttribute('img[alt="Collection Cover"]', 'src').then((src) => pathOfUrl(src, suite.server.origin));
    assert.equal(await editorCover(), cover);
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('text=Change Cover')]);
    await chooser.setFiles({ name: 'other.png', mimeType: 'image/png', buffer: await pngBytes(page, '#a3c') });
    await until(async () => (await editorCover()) !== cover, 'the new cover in the editor');
    const changed = await editorCover();
    assert.ok(existsSync(changed) && !existsSync(cover), 'the new file replaces the old');
    await until(
      async () => pathOfUrl(await coverHref(page), suite.server.origin) === changed,
      'the new cover on the card',
    );
    await closeEditor(page);
    p.check();
  });
});
