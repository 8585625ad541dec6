// What the drag-and-drop tests do in the page and read through the door: one door and one page
// for the file on a small library of its own, a fresh layout of collections per case, dragging
// a card with the real mouse onto a tree row, a system entry or a folder card, and the
// memberships the core holds.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { generatedProjects, until } from './fixture.mjs';
import { changeArgs } from './harness.mjs';
import { listed, ok, openTreePage, row as treeRow } from './collections_tree_page.mjs';

export { listed, ok, treeRow };

export const card = (page, id) => page.locator(`.card[data-asset-id="${id}"]`);
export const folderCard = (page, id) => page.locator(`.folder-card[data-folder-id="${id}"]`);
export const systemEntry = (page, id) => page.locator(`[data-collection-id="${id}"]`);

export function dndApp() {
  const app = generatedProjects({ projects: ['--assets', '20', '--seed', '11', '--malformed', '0'], browser: true });
  app.ids = [];
  app.p = null;
  before(async () => {
    app.ids = await ok(app.server, 'get_asset_ids_by_page', {
      request: { sort: [{ field: 'name', direction: 'asc' }] },
    });
    app.p = await openTreePage(app.browser, app.server);
  });
  after(() => app.p?.check());
  return app;
}

// The assets of a collection (a system entry too) as the core holds them, sorted.
export const membersOf = async (server, id) =>
  (await ok(server, 'get_asset_ids_by_page', { request: { filter: { collectionIdsAny: [id] } } })).sort(
    (a, b) => a - b,
  );

// A fresh start for a case: no asset in a user collection, the Favorites or the Trash; the
// user collections of `layout` ([id, parent id or null, asset ids]) made anew (the ids differ
// per case, so that each view loads afresh); the page's collections reloaded with the tree closed, nothing
// selected, `active` shown and its cards (`drawn`, or any) drawn.
export async function prepare(app, layout, active, drawn) {
  const { server } = app;
  const all = app.ids;
  await ok(server, 'remove_assets_from_all_user_collections', { assetIds: all });
  await ok(server, 'remove_assets_from_collection', { collectionId: 'system:favorites', assetIds: all });
  await ok(server, 'remove_assets_from_collection', { collectionId: 'system:trash', assetIds: all });
  for (const c of await listed(server))
    if (!c.isSystem && !c.id.startsWith('project-') && !c.parentId) await ok(server, 'delete_collection', { id: c.id });
  for (const [id, parentId, assetIds = []] of layout) {
    await ok(server, 'create_collection', { name: id, id, ...(parentId ? { parentId } : {}) });
    if (assetIds.length) await ok(server, 'add_assets_to_collection', { collectionId: id, assetIds });
  }
  const p = app.p;
  const { page } = p;
  await page.evaluate(async (id) => {
    const h = globalThis.__orlix;
    h.collectionsTree.clear();
    await h.collections.loadCollections();
    h.collectionsTree.collapseAll();
    h.collections.setActiveCollection(id);
  }, active);
  if (drawn) await waitForDrawn(page, drawn);
  else await page.locator('.virtual-grid-item .card[data-asset-id]').first().waitFor();
  p.calls.length = 0;
  return p;
}

// Until the drawn asset cards are exactly `ids`, in any order.
export const waitForDrawn = (page, ids) =>
  page.waitForFunction(
    (want) => {
      const got = [...document.querySelectorAll('.virtual-grid-item .card[data-asset-id]')]
        .map((e) => Number(e.dataset.assetId))
        .sort((a, b) => a - b);
      return JSON.stringify(got) === JSON.stringify(want);
    },
    [...ids].sort((a, b) => a - b),
  );

export const marked = (locator) => locator.evaluate((el) => el.classList.contains('drop-target-hover'));

export const selectedCards = (page) =>
  page.$$eval('.virtual-grid-item .card.selected[data-asset-id]', (els) =>
    els.map((e) => Number(e.dataset.assetId)).sort((a, b) => a - b),
  );

// Clicks the first card and Ctrl-clicks the others.
export async function selectCards(page, ids) {
  await card(page, ids[0]).click();
  for (const id of ids.slice(1)) await card(page, id).click({ modifiers: ['Control'] });
  assert.deepEqual(
    await selectedCards(page),
    [...ids].sort((a, b) => a - b),
  );
}

// A point in an element's box: `at` is the fraction of its height from the top.
export async function pointIn(locator, at = 0.5) {
  const box = await locator.boundingBox();
  assert.ok(box, 'the element is shown');
  return { x: box.x + box.width / 2, y: box.y + box.height * at };
}

// Presses on `from` (a card) and moves past the threshold: the drag is under way; answers
// the ghost's text.
export async function lift(page, from) {
  const start = await pointIn(from);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(start.x + 8, start.y + 8, { steps: 2 });
  const ghost = page.locator('.drag-ghost');
  await ghost.waitFor();
  return ghost.textContent();
}

// Releases with `keys` held; the drop has been handled once the ghost is gone.
export async function release(page, keys = []) {
  for (const k of keys) await page.keyboard.down(k);
  await page.mouse.up();
  for (const k of keys) await page.keyboard.up(k);
  await page.locator('.drag-ghost').waitFor({ state: 'detached' });
}

// Lifts `from`, moves on to `to`, runs `over` there, and releases with `keys` held; answers
// the ghost's text.
export async function dragTo(page, from, to, keys = [], over = async () => {}) {
  const text = await lift(page, from);
  await page.mouse.move(to.x, to.y, { steps: 6 });
  await over();
  await release(page, keys);
  return text;
}

// Until the core holds `ids` in collection `id`.
export const untilMembers = (server, id, ids, what) =>
  until(
    async () => JSON.stringify(await membersOf(server, id)) === JSON.stringify([...ids].sort((a, b) => a - b)),
    what,
  );

// The commands that change memberships or the hierarchy, as the page sent them.
export const changes = (p) =>
  p.calls.filter((c) =>
    [
      'change_asset_memberships',
      'add_assets_to_collection',
      'remove_assets_from_collection',
      'remove_assets_from_all_user_collections',
      'update_collection_hierarchy',
      'add_tags_to_assets',
    ].includes(c.cmd),
  );

// The changes the page sent, each as its command and arguments; a membership change's assets
// sorted, since a drop names them in the order they were selected.
export const sentChanges = (p) =>
  changes(p).map((c) =>
    c.cmd === 'change_asset_memberships'
      ? [c.cmd, { ...changeArgs(c.cmd, c.args), assetIds: [...c.args.assetIds].sort((a, b) => a - b) }]
      : [c.cmd, changeArgs(c.cmd, c.args)],
  );
