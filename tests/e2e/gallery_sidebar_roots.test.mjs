// The projects' root collections in the sidebar's store, in Chromium through the loopback door,
// on a copy of the shared 100k library whose first project is renamed before the door starts
// (so this copy's door checks it whole).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { before, describe, it } from 'node:test';
import { galleryApp } from './gallery_suite.mjs';
import { callsOf, countOf, listed, openSidebarPage, reloadCollections, waitFor } from './gallery_sidebar_page.mjs';

describe("sidebar: the projects' root collections", () => {
  let project; // the first project, renamed "My_Game-X"
  let server;
  const sql = (text) => execFileSync('sqlite3', [app.copy.db, text]).toString().trim();
  const app = galleryApp(() => {
    project = sql('SELECT id FROM projects ORDER BY id LIMIT 1');
    sql(`UPDATE projects SET name = 'My_Game-X' WHERE id = ${project}`);
  });

  before(() => {
    server = app.server;
  });

  const open = (t, setup) => openSidebarPage(app, t, setup);
  // The dock comes beside the collections' first load, which ends with the library's count read
  // a second time, after the projects have their collections.
  const firstLoadEnded = (p) => waitFor(() => callsOf(p, 'get_db_stats').length === 2);

  it('keeps the root collection the core made, and makes "My Game X" once it is deleted', async (t) => {
    const id = `project-${project}`;
    const coreMade = (await listed(server)).find((c) => c.id === id);
    assert.ok(coreMade, 'the core made the project its root collection');
    const first = await open(t);
    await firstLoadEnded(first);
    assert.deepEqual(callsOf(first, 'create_collection'), []);

    assert.deepEqual(await server.invoke('delete_collection', { id }), { ok: null });
    // "reloadCollections" lists the changed collections and gives the project its collection back.
    await reloadCollections(first.page);
    await waitFor(() => callsOf(first, 'create_collection').length === 1);
    assert.deepEqual(callsOf(first, 'create_collection')[0].args, { name: 'My Game X', parentId: null, id });
    await waitFor(() => first.logs.includes(`[Collections] ✅ Створено проектну колекцію в БД: ${id} (My Game X)`));
    assert.equal((await listed(server)).find((c) => c.id === id)?.name, 'My Game X');

    // Deleted again: the next page load makes it.
    assert.deepEqual(await server.invoke('delete_collection', { id }), { ok: null });
    const next = await open(t);
    await firstLoadEnded(next);
    assert.deepEqual(
      callsOf(next, 'create_collection').map((c) => c.args),
      [{ name: 'My Game X', parentId: null, id }],
    );
    assert.equal((await listed(server)).find((c) => c.id === id)?.parentId ?? null, null);
    first.check();
    next.check();
  });

  it('takes a creation refused as already existing in silently', async (t) => {
    const id = `project-${project}`;
    await server.invoke('delete_collection', { id });
    const p = await open(t, (q) =>
      q.onCommand('create_collection', { refuse: 'UNIQUE constraint failed: collections.id' }),
    );
    await firstLoadEnded(p);
    assert.equal(callsOf(p, 'create_collection').length, 1);
    assert.ok(p.logs.includes(`[Collections] ℹ️ Колекція ${id} вже існує в БД, додаємо до store`), p.logs.join('\n'));
    assert.ok(!p.logs.some((l) => l.includes('⚠️ Не вдалося створити')));
    assert.equal(await countOf(p.page, 'All'), '99K');
    p.check(); // no error line
    // Put it back for the tests after this one.
    await server.invoke('create_collection', { name: 'My Game X', id });
  });
});
