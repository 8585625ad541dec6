// Actions on a select-all in Chromium through the loopback door, with two pages on one
// generated library of 3,800 assets: an action works on the ids its select-all was chosen on
// and is refused, with both counts, when its view has changed by the time it runs (another
// page's change, or the action queued before it); the action card follows only its own change's
// progress reports.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { generatedProjects, until } from './fixture.mjs';
import { activate } from './gallery_grid_page.mjs';

const GRID = '.virtual-grid-scroll';
const card = (id) => `${GRID} .card[data-asset-id="${id}"]`;

describe('actions on a select-all', () => {
  const app = generatedProjects({
    projects: [
      '--projects',
      '2',
      '--assets',
      '1900',
      '--previews',
      '1',
      '--source-files',
      '1',
      '--seed',
      '9',
      '--malformed',
      '0',
      '--path-variants',
      '0',
    ],
    browser: true,
    events: true,
  });
  const trashed = () => Number(app.sql("SELECT COUNT(*) FROM asset_collections WHERE collection_id = 'system:trash'"));
  const members = (id) => Number(app.sql(`SELECT COUNT(*) FROM asset_collections WHERE collection_id = '${id}'`));
  const sent = (p, cmd, from = 0) => p.calls.slice(from).filter((c) => c.cmd === cmd);

  // A user collection of 1,200 assets, the `n`th such block of the library by name (read once,
  // before any test trashes some).
  let library = null;
  async function collectionOf(name, n) {
    library ??= (
      await app.server.invoke('get_asset_ids_by_page', { request: { sort: [{ field: 'name', direction: 'asc' }] } })
    ).ok;
    const { id } = await app.ok('create_collection', { name, parentId: null });
    const assetIds = library.slice(n * 1200, (n + 1) * 1200);
    assert.equal(await app.ok('add_assets_to_collection', { collectionId: id, assetIds }), null);
    return { id, assetIds };
  }

  // A page showing `collectionId`, its first cards drawn.
  async function pageOn(t, collectionId) {
    const p = await app.open(t);
    await p.page.evaluate(() => globalThis.__orlix.collections.loadCollections());
    await activate(p.page, collectionId);
    await p.page.locator(`${GRID} .card[data-asset-id]`).first().waitFor();
    return p;
  }
  const shownIds = (page) =>
    page.locator(`${GRID} .card[data-asset-id]`).evaluateAll((els) => els.map((e) => Number(e.dataset.assetId)));
  const menuItem = (page, name) =>
    page
      .locator('.cm-card [role="menuitem"]')
      .filter({ hasText: new RegExp(`^\\s*${name.replace(/[()]/g, '\\$&')}\\s*›?\\s*$`) });

  // Ctrl+A with the pointer brought into the grid, once the page has read the ids it chose.
  async function selectAll(page) {
    const read = page.waitForResponse(
      (r) =>
        r.url().endsWith('/ipc/invoke') &&
        JSON.parse(r.request().postData() ?? 'null')?.cmd === 'get_asset_ids_by_page',
    );
    await page.mouse.move(1, 1);
    await page.hover(GRID, { position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+a');
    await read;
  }

  // The refusal's dialog, read and closed.
  async function refusal(page) {
    const dialog = page.getByRole('dialog');
    await dialog.locator('h2', { hasText: 'Selection Changed' }).waitFor();
    const text = await dialog.locator('p').innerText();
    await dialog.getByRole('button', { name: 'OK' }).click();
    await dialog.waitFor({ state: 'detached' });
    return text;
  }

  // A page on `collection` whose select-all "Move to Trash (1200 assets)" is sent and held
  // until `release()`.
  async function heldMoveToTrash(t, collection) {
    const p = await pageOn(t, collection.id);
    const { page } = p;
    await selectAll(page);
    let open;
    p.onCommand('add_assets_to_collection', { hold: new Promise((r) => (open = r)) });
    const [first] = await shownIds(page);
    await page.click(card(first), { button: 'right' });
    await menuItem(page, 'Move to Trash (1200 assets)').click();
    await until(() => sent(p, 'add_assets_to_collection').length === 1, 'the move sent');
    const release = () => {
      p.onCommand('add_assets_to_collection', {});
      open();
    };
    return { p, page, first, release };
  }

  it('a select-all chosen after the view changed names and changes the view as it stood at the choice, not as the page loaded it', async (t) => {
    const p = await pageOn(t, 'system:all');
    const { page } = p;
    const keep = await app.ok('create_collection', { name: 'Keep', parentId: null });
    await page.evaluate(() => globalThis.__orlix.collections.loadCollections());
    // Three assets leave All after the page loaded its 3,800 and before the select-all.
    const all = (
      await app.server.invoke('get_asset_ids_by_page', { request: { sort: [{ field: 'name', direction: 'asc' }] } })
    ).ok;
    const gone = all.slice(-3);
    await app.ok('add_assets_to_collection', { collectionId: 'system:trash', assetIds: gone });
    await selectAll(page);
    const [first] = await shownIds(page);
    const heard = app.stream.events.length;
    await page.click(card(first), { button: 'right' });
    await menuItem(page, 'Move to Trash (3797 assets)').waitFor();
    await menuItem(page, 'Add to Collection').hover();
    await page.locator('.cm-sub').getByRole('menuitem', { name: 'Keep', exact: true }).click();
    const dialog = page.getByRole('dialog');
    await dialog.locator('h2', { hasText: 'Add Successful' }).waitFor();
    assert.equal(await dialog.locator('p').innerText(), '3797 assets added to "Keep"');
    await dialog.getByRole('button', { name: 'OK' }).click();
    const [added] = sent(p, 'add_assets_to_collection').map((c) => c.args);
    assert.deepEqual(
      [...added.assetIds].sort((x, y) => x - y),
      all.filter((id) => !gone.includes(id)).sort((x, y) => x - y),
    );
    assert.equal(members(keep.id), 3797);
    // A change that long reports its progress under the id the page sent it with.
    const progress = (seen) => seen.filter((e) => e.name === 'assets_change_progress').map((e) => e.payload);
    const reports = progress(await app.stream.waitFor((seen) => progress(seen).some((r) => r.done === r.total), heard));
    assert.deepEqual(new Set(reports.map((r) => r.changeId)), new Set([added.changeId]));
    assert.deepEqual(reports.at(-1), {
      command: 'add_assets_to_collection',
      done: 3797,
      total: 3797,
      changeId: added.changeId,
    });
    await app.ok('remove_assets_from_collection', { collectionId: 'system:trash', assetIds: gone });
  });

  it('an action chosen on a select-all is refused with both counts when another page changed its view first, and then acts on exactly what it names', async (t) => {
    const shelf = await collectionOf('Shelf', 0);
    const a = await pageOn(t, shelf.id);
    const b = await pageOn(t, shelf.id);
    await selectAll(a.page);

    // Page B takes five of the shelf's assets to the Trash after A chose its select-all.
    const five = (await shownIds(b.page)).slice(0, 5);
    await b.page.click(card(five[0]));
    for (const id of five.slice(1)) await b.page.click(card(id), { modifiers: ['Control'] });
    await b.page.click(card(five[0]), { button: 'right' });
    await menuItem(b.page, 'Move to Trash (5 assets)').click();
    await until(() => trashed() === 5, 'page B trashed its five');

    // A's menu names the 1,200 it chose; the view holds 1,195 when the action starts.
    const from = a.calls.length;
    await a.page.click(card(five[0]), { button: 'right' });
    await menuItem(a.page, 'Move to Trash (1200 assets)').click();
    assert.equal(
      await refusal(a.page),
      'The view changed after this action was chosen: the selection named 1,200 assets and now holds 1,195 assets. ' +
        'Nothing was changed; select again to act on what the view shows now.',
    );
    assert.deepEqual(sent(a, 'add_assets_to_collection', from), []);
    assert.equal(trashed(), 5);

    // Chosen again on the view as it is, the action works on exactly the ids its menu counts.
    await until(
      async () => (await shownIds(a.page)).every((id) => !five.includes(id)),
      'page A shows the shelf as it is',
    );
    await selectAll(a.page);
    const again = a.calls.length;
    const [first] = await shownIds(a.page);
    await a.page.click(card(first), { button: 'right' });
    await menuItem(a.page, 'Move to Trash (1195 assets)').click();
    await until(() => trashed() === 1200, 'the rest of the shelf trashed');
    const [moved] = sent(a, 'add_assets_to_collection', again).map((c) => c.args);
    assert.equal(moved.collectionId, 'system:trash');
    assert.deepEqual(
      [...moved.assetIds].sort((x, y) => x - y),
      shelf.assetIds.filter((id) => !five.includes(id)).sort((x, y) => x - y),
    );
  });

  it('an action queued behind one that empties its view is refused when its turn comes, naming the count its menu showed', async (t) => {
    const target = await app.ok('create_collection', { name: 'Target', parentId: null });
    const { p, page, first, release } = await heldMoveToTrash(t, await collectionOf('Box', 1));

    // Chosen while the move runs, on the same 1,200.
    await page.click(card(first), { button: 'right' });
    await menuItem(page, 'Add to Collection').hover();
    await page.locator('.cm-sub').getByRole('menuitem', { name: 'Target', exact: true }).click();
    await page
      .locator('.ov-toast.action .waiting', { hasText: 'Add to Collection: Waits for Move to Trash' })
      .waitFor();

    release();
    assert.equal(
      await refusal(page),
      'The view changed after this action was chosen: the selection named 1,200 assets and now holds 0 assets. ' +
        'Nothing was changed; select again to act on what the view shows now.',
    );
    assert.deepEqual(
      sent(p, 'add_assets_to_collection').map((c) => c.args.collectionId),
      ['system:trash'],
    );
    assert.equal(members(target.id), 0);
    assert.equal(members('system:trash') >= 1200, true);
  });

  it("the action card follows its own change's reports only, and takes none that counts more done than there are", async (t) => {
    const crate = await collectionOf('Crate', 2);
    const { p, page, release } = await heldMoveToTrash(t, crate);
    const { changeId } = sent(p, 'add_assets_to_collection')[0].args;
    assert.match(changeId, /^.+:\d+$/);

    const actionCard = page.locator('.ov-toast.action');
    const report = (done, total, id) =>
      app.server.emit('assets_change_progress', { command: 'add_assets_to_collection', done, total, changeId: id });
    // Reports arrive in the order sent: had the page taken another's, or one past its total, it
    // would never show the report of its own that follows.
    await report(12_986, 198_010, 'another-page:1');
    await report(600, 1200, changeId);
    await actionCard.locator('.ov-toast-caption', { hasText: '600 / 1,200 assets' }).waitFor();
    assert.equal(await actionCard.locator('.ov-toast-label span').last().innerText(), '50%');
    await report(2_000_000_000, 10, changeId);
    await report(1_000, 1_000, null);
    await report(900, 1200, changeId);
    await actionCard.locator('.ov-toast-caption', { hasText: '900 / 1,200 assets' }).waitFor();
    assert.equal(await actionCard.locator('.ov-toast-label span').last().innerText(), '75%');

    release();
    await actionCard.waitFor({ state: 'detached' });
    await until(
      () =>
        Number(app.sql(`SELECT COUNT(*) FROM assets WHERE in_trash = 1 AND id IN (${crate.assetIds.join(',')})`)) ===
        1200,
      'the crate trashed',
    );
  });
});
