// The collections tree's browser tests: one door and one browser per file on a small library
// of its own, the collections each test lays out through the door, and the rows as the page
// shows them.
import assert from 'node:assert/strict';
import { before } from 'node:test';
import { generatedProjects, openPage } from './fixture.mjs';

export function treeApp() {
  const app = generatedProjects({ projects: ['--assets', '20', '--seed', '7', '--malformed', '0'], browser: true });
  app.assetIds = [];
  app.page = null;
  before(async () => {
    app.assetIds = await app.ok('get_asset_ids_by_page', { request: { limit: 100 } });
  });
  return app;
}

export async function ok(server, cmd, args = {}) {
  const answer = await server.invoke(cmd, args);
  assert.ok('ok' in answer, `${cmd}: ${JSON.stringify(answer)}`);
  return answer.ok;
}

export const listed = (server) => ok(server, 'list_collections');

// Removes the user collections the previous test left (the projects' own stay) and creates
// `layout`: [id, parent id or null] in order, each named by its id.
export async function layOut(server, layout) {
  for (const c of await listed(server))
    if (!c.isSystem && !c.id.startsWith('project-') && !c.parentId) await ok(server, 'delete_collection', { id: c.id });
  for (const [id, parentId] of layout)
    await ok(server, 'create_collection', { name: id, id, ...(parentId ? { parentId } : {}) });
}

// The children of `parentId` as the core keeps them: [id, order] by order.
export async function childrenOf(server, parentId) {
  return (await listed(server))
    .filter((c) => (c.parentId ?? null) === parentId)
    .sort((a, b) => a.order - b.order)
    .map((c) => [c.id, c.order]);
}

// A page showing the shell with the tree drawn, its rows in their own order (the sidebar's
// "Custom" sort, as dragging arranges them) and its timers under Playwright's clock, which
// runs on until a case pauses it.
export async function openTreePage(browser, server) {
  const p = await openPage(browser, server);
  p.expectConsoleError(/Failed to load resource: the server responded with a status of 404/);
  await p.page.addInitScript(() =>
    localStorage.setItem(
      'ov_collections_sort',
      JSON.stringify({ sortBy: 'custom', sortDirection: 'asc', categoryIndex: 0, stateIndex: 0 }),
    ),
  );
  await p.page.clock.install();
  await p.openShell();
  await p.page.locator('[role="tree"]').waitFor();
  return p;
}

// One page for the file's cases, opened by the first (its timers under Playwright's clock,
// which runs on until a case pauses it). Each case lays out its collections through the door,
// (`prepare` may add to them), and the page loads them afresh with the tree closed and nothing
// selected.
export async function sharedTree(app, t, layout, { expanded = [], prepare } = {}) {
  await layOut(app.server, layout);
  await prepare?.();
  if (!app.page) app.page = await openTreePage(app.browser, app.server);
  const p = app.page;
  const { page } = p;
  await page.evaluate(async (ids) => {
    const h = globalThis.__orlix;
    h.collectionsTree.clear();
    h.collectionsTree.collapseAll();
    await h.collections.loadCollections();
    for (const id of ids) h.collectionsTree.expandNode(id);
  }, expanded);
  const shown = layout.filter(([, parent]) => !parent || expanded.includes(parent)).map(([id]) => id);
  for (const id of shown) await row(page, id).waitFor();
  p.calls.length = 0;
  p.onCommand('update_collection_hierarchy', {});
  t.after(() => p.check());
  return p;
}

export const row = (page, name) => page.locator(`[role="treeitem"][aria-label="Select ${name} collection"]`);

// The names of the rows shown, in order.
export const rowNames = (page) => page.locator('[role="treeitem"] .name').allInnerTexts();

export const selectedNames = (page) => page.locator('[role="treeitem"][aria-selected="true"] .name').allInnerTexts();

export const hierarchyCalls = (p) => p.calls.filter((c) => c.cmd === 'update_collection_hierarchy');

// A point in `name`'s row: `at` is the fraction of its height from the top.
export async function pointIn(page, name, at = 0.5) {
  const box = await row(page, name).boundingBox();
  assert.ok(box, `row ${name} is shown`);
  return { x: box.x + box.width / 2, y: box.y + box.height * at };
}

// Presses on `name`'s row and moves past the threshold, so the row is lifted.
export async function lift(page, name) {
  const from = await pointIn(page, name);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x, from.y + 8, { steps: 2 });
  await page.locator('.lifted-layer').waitFor();
  return from;
}

export const moveTo = (page, to) => page.mouse.move(to.x, to.y, { steps: 6 });

// The drop has run once the lifted rows are gone.
export async function release(page) {
  await page.mouse.up();
  await page.locator('.lifted-layer').waitFor({ state: 'detached' });
}
