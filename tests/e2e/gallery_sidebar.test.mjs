// The sidebar's system entries and the collections store in Chromium through the loopback
// door, on a copy of the shared 100k library: counts, the data-version stamp and the reloads
// after the page's and the core's signals. The projects' root collections are in
// gallery_sidebar_roots.test.mjs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { before, describe, it } from 'node:test';
import { galleryApp } from './gallery_suite.mjs';
import {
  callsOf,
  countOf,
  entry,
  listed,
  openSidebarPage,
  reloadCollections,
  waitFor,
} from './gallery_sidebar_page.mjs';

describe('sidebar system entries and the collections store', () => {
  let server;
  const sql = (text) => execFileSync('sqlite3', [app.copy.db, text]).toString().trim();
  const app = galleryApp();

  before(async () => {
    server = app.server;
    const ids = (first, n) => Array.from({ length: n }, (_, i) => first + i);
    const firstId = Number(sql('SELECT MIN(id) FROM assets'));
    assert.deepEqual(
      await server.invoke('add_assets_to_collection', { collectionId: 'system:favorites', assetIds: ids(firstId, 3) }),
      { ok: null },
    );
    assert.deepEqual(
      await server.invoke('add_assets_to_collection', { collectionId: 'system:trash', assetIds: ids(firstId + 10, 2) }),
      { ok: null },
    );
  });

  const open = (t, setup) => openSidebarPage(app, t, setup);

  it('shows All, Favorites, Unsorted and Trash with their counts; a click marks the chosen one', async (t) => {
    const p = await open(t);
    const { page } = p;
    // The library's count leaves the trash out: 99,050 less the two trashed above.
    assert.equal((await server.invoke('get_db_stats')).ok.totalAssets, 99_048);
    const records = await listed(server);
    const count = (id) => records.find((c) => c.id === id).itemCount;
    // Below 100,000: the number itself, or thousands to one decimal, rounded down.
    const short = (n) => (n < 1000 ? String(n) : `${Math.floor(n / 100) / 10}K`);
    assert.deepEqual(await page.locator('.system-entries .entry .name').allInnerTexts(), [
      'All',
      'Favorites',
      'Unsorted',
      'Trash',
    ]);
    assert.equal(await countOf(page, 'All'), '99K');
    for (const [name, id] of [
      ['Favorites', 'system:favorites'],
      ['Unsorted', 'system:unsorted'],
      ['Trash', 'system:trash'],
    ])
      assert.equal(await countOf(page, name), short(count(id)), name);
    assert.equal(await page.locator('.system-entries .entry.active').count(), 0, 'no collection is active at start');

    await entry(page, 'Favorites').click();
    assert.deepEqual(await page.locator('.system-entries .entry.active .name').allInnerTexts(), ['Favorites']);
    assert.equal(await entry(page, 'Favorites').getAttribute('data-collection-id'), 'system:favorites');
    await entry(page, 'Trash').click();
    assert.deepEqual(await page.locator('.system-entries .entry.active .name').allInnerTexts(), ['Trash']);
    p.check();
  });

  it('lists once for two reloads with an unchanged stamp', async (t) => {
    const p = await open(t);
    // The first load ends with the library's count, read once with the list and once more.
    await waitFor(() => callsOf(p, 'get_db_stats').length === 2);
    assert.equal(callsOf(p, 'list_collections').length, 1);
    // A change from outside the page raises the stamp: the next reload lists, with the library's
    // count and the projects; the one after reads the stamp alone.
    assert.equal((await server.invoke('create_collection', { name: 'From outside' })).ok.name, 'From outside');
    const versions = callsOf(p, 'get_collections_data_version').length;
    const stats = callsOf(p, 'get_db_stats').length;
    await reloadCollections(p.page);
    await waitFor(() => callsOf(p, 'get_all_projects').length === 2);
    assert.equal(callsOf(p, 'list_collections').length, 2);
    assert.equal(callsOf(p, 'get_db_stats').length, stats + 1);
    await reloadCollections(p.page);
    await waitFor(() => callsOf(p, 'get_collections_data_version').length === versions + 2);
    // A third reload after another change lists again; by the time it has asked for the projects,
    // the second has long asked for all it would.
    assert.equal((await server.invoke('create_collection', { name: 'From outside too' })).ok.name, 'From outside too');
    await reloadCollections(p.page);
    await waitFor(() => callsOf(p, 'get_all_projects').length === 3);
    assert.equal(callsOf(p, 'get_collections_data_version').length, versions + 3);
    assert.equal(callsOf(p, 'list_collections').length, 3);
    assert.equal(callsOf(p, 'get_db_stats').length, stats + 2);
    p.check();
  });

  it('"reloadCollections" refreshes the count of All', async (t) => {
    const p = await open(t);
    assert.equal(await countOf(p.page, 'All'), '99K');
    const last = Number(sql('SELECT MAX(id) FROM assets'));
    const hundred = Array.from({ length: 100 }, (_, i) => last - i);
    assert.deepEqual(
      await server.invoke('add_assets_to_collection', { collectionId: 'system:trash', assetIds: hundred }),
      { ok: null },
    );
    await reloadCollections(p.page);
    await waitFor(async () => (await countOf(p.page, 'All')) === '98.9K');
    p.check();
  });

  it('a click on All made while the first collection list is held back stands once the list comes', async (t) => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    // The gallery comes with the first list; the sidebar's entries are there before it.
    const p = await app.open(t, {
      shell: false,
      errors: [/Failed to load resource: the server responded with a status of 404/],
      setup: (q) => q.onCommand('list_collections', { hold: held }),
    });
    const { page } = p;
    await entry(page, 'All').click();
    assert.deepEqual(await page.locator('.system-entries .entry.active .name').allInnerTexts(), ['All']);
    const answered = page.waitForResponse(
      (r) => r.url().endsWith('/ipc/invoke') && r.request().postDataJSON()?.cmd === 'list_collections',
    );
    release();
    await answered;
    // The tree draws the listed collections and the gallery shows: the list has been taken in.
    await page.locator('[role="treeitem"]').first().waitFor();
    await page.locator('.virtual-grid-item [data-asset-id]').first().waitFor();
    assert.deepEqual(await page.locator('.system-entries .entry.active .name').allInnerTexts(), ['All']);
    assert.equal(await page.evaluate(() => globalThis.__orlix.collectionsTree.active()), 'system:all');
    assert.equal(callsOf(p, 'list_collections').length, 1);
    p.check();
  });

  it("the dock's tabs and the first page of cards come while the first collection list is held back", async (t) => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const p = await app.open(t, {
      shell: false,
      clock: true,
      errors: [/Failed to load resource: the server responded with a status of 404/],
      setup: (q) => q.onCommand('list_collections', { hold: held }),
    });
    const { page } = p;
    try {
      await page.locator('.lm_tab').first().waitFor();
      assert.deepEqual(await page.$$eval('.lm_tab .lm_title', (els) => els.map((e) => e.textContent).sort()), [
        'Gallery',
        'Properties',
        'Tags',
      ]);
      await entry(page, 'All').click();
      await page.locator('.virtual-grid-item [data-asset-id]').first().waitFor();
      // The list was asked for and is still on its way: the tree has drawn nothing of it.
      assert.equal(callsOf(p, 'list_collections').length, 1);
      assert.equal(await page.locator('[role="treeitem"]').count(), 0);
    } finally {
      release();
    }
    await page.locator('[role="treeitem"]').first().waitFor();
    p.check();
  });

  it('"project_indexed" reloads the collections and the gallery', async (t) => {
    const p = await open(t);
    const versions = callsOf(p, 'get_collections_data_version').length;
    await server.emit('project_indexed', '/projects/My_Game-X/My_Game-X.uproject');
    await waitFor(() =>
      p.logs.some((l) =>
        l.startsWith('[Layout] 📢 Auto-indexing finished for: /projects/My_Game-X/My_Game-X.uproject.'),
      ),
    );
    await waitFor(() => callsOf(p, 'get_collections_data_version').length === versions + 1);
    await waitFor(() =>
      p.logArgs.some(
        ([tag, detail]) =>
          String(tag).includes('requestAssetsReload called') &&
          detail?.target === 'gallery' &&
          detail?.reason === 'auto-indexed-project',
      ),
    );
    p.check();
  });
});
