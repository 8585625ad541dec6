// The sidebar's system entries and the collections store in Chromium through the loopback
// door, on a copy of the shared 100k library: counts, the data-version stamp, the projects'
// root collections and the reloads after the page's and the core's signals.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { before, describe, it } from 'node:test';
import { openPage } from './fixture.mjs';
import { galleryApp } from './gallery_suite.mjs';

const entry = (page, name) => page.locator('.system-entries .entry', { hasText: name });
// The count a counter settles on (its shown text scrambles on the way there).
const countOf = (page, name) => entry(page, name).locator('.count .animated-count').getAttribute('data-final');
const callsOf = (p, cmd) => p.calls.filter((c) => c.cmd === cmd);
const reloadCollections = (page) => page.evaluate(() => window.dispatchEvent(new CustomEvent('reloadCollections')));

describe('sidebar system entries and the collections store', () => {
  let project; // the first project, renamed "My_Game-X"
  let server;
  const sql = (text) => execFileSync('sqlite3', [app.copy.db, text]).toString().trim();
  const app = galleryApp('sidebar', () => {
    project = sql('SELECT id FROM projects ORDER BY id LIMIT 1');
    sql(`UPDATE projects SET name = 'My_Game-X' WHERE id = ${project}`);
  });

  before(async () => {
    server = app.server;
    const ids = (first, n) => Array.from({ length: n }, (_, i) => first + i);
    const firstId = Number(sql('SELECT MIN(id) FROM assets'));
    assert.deepEqual(await server.invoke('add_assets_to_collection', { collectionId: 'system:favorites', assetIds: ids(firstId, 3) }), { ok: null });
    assert.deepEqual(await server.invoke('add_assets_to_collection', { collectionId: 'system:trash', assetIds: ids(firstId + 10, 2) }), { ok: null });
  });

  async function open(t, setup) {
    const p = await openPage(app.browser, server);
    p.logs = [];
    p.logArgs = [];
    p.page.on('console', (m) => {
      p.logs.push(m.text());
      void Promise.all(m.args().map((a) => a.jsonValue().catch(() => null))).then((v) => p.logArgs.push(v));
    });
    setup?.(p);
    await p.openShell();
    t.after(() => p.close());
    return p;
  }

  const listed = async () => (await server.invoke('list_collections')).ok;

  it('shows All, Favorites, Unsorted and Trash with their counts; a click marks the chosen one', async (t) => {
    const p = await open(t);
    const { page } = p;
    // The library's count leaves the trash out: 99,050 less the two trashed above.
    assert.equal((await server.invoke('get_db_stats')).ok.totalAssets, 99_048);
    const records = await listed();
    const count = (id) => records.find((c) => c.id === id).itemCount;
    // Below 100,000: the number itself, or thousands to one decimal, rounded down.
    const short = (n) => (n < 1000 ? String(n) : `${Math.floor(n / 100) / 10}K`);
    assert.deepEqual(await page.locator('.system-entries .entry .name').allInnerTexts(), ['All', 'Favorites', 'Unsorted', 'Trash']);
    assert.equal(await countOf(page, 'All'), '99K');
    for (const [name, id] of [['Favorites', 'system:favorites'], ['Unsorted', 'system:unsorted'], ['Trash', 'system:trash']])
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
    assert.equal(callsOf(p, 'list_collections').length, 1);
    // A change from outside the page raises the stamp: the next reload lists, the one after not.
    assert.equal((await server.invoke('create_collection', { name: 'From outside' })).ok.name, 'From outside');
    const versions = callsOf(p, 'get_collections_data_version').length;
    await reloadCollections(p.page);
    await waitFor(() => callsOf(p, 'get_all_projects').length === 2);
    assert.equal(callsOf(p, 'list_collections').length, 2);
    await reloadCollections(p.page);
    await waitFor(() => callsOf(p, 'get_all_projects').length === 3);
    assert.equal(callsOf(p, 'get_collections_data_version').length, versions + 2);
    assert.equal(callsOf(p, 'list_collections').length, 2);
    p.check();
  });

  it('keeps the root collection the core made, and makes "My Game X" once it is deleted', async (t) => {
    const id = `project-${project}`;
    const coreMade = (await listed()).find((c) => c.id === id);
    assert.ok(coreMade, 'the core made the project its root collection');
    const first = await open(t);
    assert.deepEqual(callsOf(first, 'create_collection'), []);

    assert.deepEqual(await server.invoke('delete_collection', { id }), { ok: null });
    // "reloadCollections" lists the changed collections and gives the project its collection back.
    await reloadCollections(first.page);
    await waitFor(() => callsOf(first, 'create_collection').length === 1);
    assert.deepEqual(callsOf(first, 'create_collection')[0].args, { name: 'My Game X', parentId: null, id });
    await waitFor(() => first.logs.includes(`[Collections] ✅ Створено проектну колекцію в БД: ${id} (My Game X)`));
    assert.equal((await listed()).find((c) => c.id === id)?.name, 'My Game X');

    // Deleted again: the next page load makes it.
    assert.deepEqual(await server.invoke('delete_collection', { id }), { ok: null });
    const next = await open(t);
    assert.deepEqual(callsOf(next, 'create_collection').map((c) => c.args), [{ name: 'My Game X', parentId: null, id }]);
    assert.equal((await listed()).find((c) => c.id === id)?.parentId ?? null, null);
    first.check();
    next.check();
  });

  it('takes a creation refused as already existing in silently', async (t) => {
    const id = `project-${project}`;
    await server.invoke('delete_collection', { id });
    const p = await open(t, (q) => q.onCommand('create_collection', { refuse: 'UNIQUE constraint failed: collections.id' }));
    assert.equal(callsOf(p, 'create_collection').length, 1);
    assert.ok(p.logs.includes(`[Collections] ℹ️ Колекція ${id} вже існує в БД, додаємо до store`), p.logs.join('\n'));
    assert.ok(!p.logs.some((l) => l.includes('⚠️ Не вдалося створити')));
    assert.equal(await countOf(p.page, 'All'), '99K');
    p.check(); // no error line
    // Put it back for the tests after this one.
    await server.invoke('create_collection', { name: 'My Game X', id });
  });

  it('"reloadCollections" refreshes the count of All', async (t) => {
    const p = await open(t);
    assert.equal(await countOf(p.page, 'All'), '99K');
    const last = Number(sql('SELECT MAX(id) FROM assets'));
    const hundred = Array.from({ length: 100 }, (_, i) => last - i);
    assert.deepEqual(await server.invoke('add_assets_to_collection', { collectionId: 'system:trash', assetIds: hundred }), { ok: null });
    await reloadCollections(p.page);
    await waitFor(async () => (await countOf(p.page, 'All')) === '98.9K');
    p.check();
  });

  it('"project_indexed" reloads the collections and the gallery', async (t) => {
    const p = await open(t);
    const versions = callsOf(p, 'get_collections_data_version').length;
    await server.emit('project_indexed', '/projects/My_Game-X/My_Game-X.uproject');
    await waitFor(() => p.logs.some((l) => l.startsWith('[Layout] 📢 Auto-indexing finished for: /projects/My_Game-X/My_Game-X.uproject.')));
    await waitFor(() => callsOf(p, 'get_collections_data_version').length === versions + 1);
    await waitFor(() =>
      p.logArgs.some(([tag, detail]) => String(tag).includes('requestAssetsReload called') && detail?.target === 'gallery' && detail?.reason === 'auto-indexed-project'),
    );
    p.check();
  });
});

async function waitFor(predicate, timeoutMs = 10_000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    if (await predicate()) return;
    if (Date.now() > until) throw new Error(`not reached in ${timeoutMs} ms: ${predicate}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}
