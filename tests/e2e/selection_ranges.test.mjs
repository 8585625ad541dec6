// The gallery's selection in Chromium through the loopback door, on a generated library of
// 3,000 assets: a Shift range holds every asset between its two cards, read from the door by
// place when the pages between are not loaded (a range across an End), and the selection goes
// on while an action runs: a click selects, a second action waits with its card saying what it
// waits for, and the first action's end leaves the selection made meanwhile as it is; a long
// action's failure, or the core's note on it, stays on its card in the core's words.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { generatedProjects, pauseClock, until } from './fixture.mjs';
import { activate, cardAt, collectionOf } from './gallery_grid_page.mjs';

const GRID = '.virtual-grid-scroll';
const card = (id) => `${GRID} .card[data-asset-id="${id}"]`;
// Longer than the grid waits after the last scroll event before it takes the scroll as ended.
const REST_MS = 300;

describe('the gallery selection', () => {
  const app = generatedProjects({
    projects: [
      '--projects',
      '2',
      '--assets',
      '1500',
      '--previews',
      '1',
      '--source-files',
      '1',
      '--seed',
      '11',
      '--malformed',
      '0',
      '--path-variants',
      '0',
    ],
    browser: true,
  });
  const members = (id) => Number(app.sql(`SELECT COUNT(*) FROM asset_collections WHERE collection_id = '${id}'`));
  const sent = (p, cmd, from = 0) => p.calls.slice(from).filter((c) => c.cmd === cmd);
  const menuItem = (page, name) =>
    page
      .locator('.cm-card [role="menuitem"]')
      .filter({ hasText: new RegExp(`^\\s*${name.replace(/[()]/g, '\\$&')}\\s*›?\\s*$`) });
  const isSelected = (page, id) => page.$eval(card(id), (el) => el.classList.contains('selected'));

  // Chooses `target` in the asset menu's "Add to Collection" submenu of the card `id`, once
  // `seen` has read the menu.
  async function addToCollection(page, id, target, seen = async () => {}) {
    await page.click(card(id), { button: 'right' });
    await seen();
    await menuItem(page, 'Add to Collection').hover();
    await page.locator('.cm-sub').getByRole('menuitem', { name: target, exact: true }).click();
  }

  // The outcome's dialog, read and closed.
  async function outcome(page, title) {
    const dialog = page.getByRole('dialog');
    await dialog.locator('h2', { hasText: title }).waitFor();
    const text = await dialog.locator('p').innerText();
    await dialog.getByRole('button', { name: 'OK' }).click();
    await dialog.waitFor({ state: 'detached' });
    return text;
  }

  it('a Shift range from the first card to the last across an End holds every asset of the view', async (t) => {
    const keep = await app.ok('create_collection', { name: 'Keep', parentId: null });
    const total = (await app.ok('page', { request: { limit: 1 } })).total;
    assert.equal(total, 3000);
    // A tenth of the generated previews name files that are not there.
    const p = await app.open(t, { clock: true, errors: [/Failed to load resource: the server responded/] });
    const { page } = p;
    await page.evaluate(() => globalThis.__orlix.collections.loadCollections());
    await activate(page, 'system:all');
    await cardAt(page, 0).waitFor();
    const pausedAt = await pauseClock(page, 500);
    await until(async () => (await page.evaluate(() => Date.now())) >= pausedAt, 'the page clock paused');
    const first = Number(await cardAt(page, 0).getAttribute('data-asset-id'));
    await page.click(card(first));

    const scroller = page.locator(GRID);
    await scroller.focus();
    await page.keyboard.press('End');
    const range = await scroller.evaluate((el) => el.scrollHeight - el.clientHeight);
    await until(async () => (await scroller.evaluate((el) => el.scrollTop)) >= range - 1, 'the scroll reached the end');
    await page.clock.runFor(REST_MS);
    await cardAt(page, total - 1).waitFor();
    const loaded = await page.$$eval(`${GRID} .card[data-asset-id]`, (els) => els.length);
    assert.ok(loaded < total / 2, `${loaded} cards drawn`);
    const last = Number(await cardAt(page, total - 1).getAttribute('data-asset-id'));

    const from = p.calls.length;
    let read;
    p.onCommand('get_asset_ids_by_page', { hold: new Promise((r) => (read = r)) });
    await page.click(card(last), { modifiers: ['Shift'] });
    await until(() => sent(p, 'get_asset_ids_by_page', from).length === 1, 'the range read');
    // The grid says it is busy while the range is read.
    const region = page.getByRole('region', { name: 'Asset grid' });
    assert.equal(await region.getAttribute('aria-busy'), 'true');
    p.onCommand('get_asset_ids_by_page', {});
    read();
    const [places] = sent(p, 'get_asset_ids_by_page', from).map((c) => c.args);
    assert.deepEqual([places.from, places.count], [0, total]);
    await page.waitForFunction((sel) => document.querySelector(sel)?.classList.contains('selected'), card(last));
    assert.equal(await region.getAttribute('aria-busy'), 'false');

    // The range is what the menu names and what its action changes: every asset of All.
    await page.clock.resume();
    await addToCollection(page, last, 'Keep', () => menuItem(page, `Move to Trash (${total} assets)`).waitFor());
    assert.equal(await outcome(page, 'Add Successful'), `${total} assets added to "Keep"`);
    const [added] = sent(p, 'add_assets_to_collection', from).map((c) => c.args);
    assert.equal(new Set(added.assetIds).size, total);
    assert.equal(added.assetIds[0], first);
    assert.equal(added.assetIds.at(-1), last);
    assert.equal(members(keep.id), total);
  });

  it('selection goes on while an action runs: a second action waits, its card says for what, and the first one leaves the new selection alone', async (t) => {
    const target = await app.ok('create_collection', { name: 'Target', parentId: null });
    const p = await app.open(t, { errors: [/Failed to load resource: the server responded/] });
    const { page } = p;
    await page.evaluate(() => globalThis.__orlix.collections.loadCollections());
    await activate(page, 'system:all');
    await cardAt(page, 7).waitFor();
    const ids = await page.$$eval(`${GRID} .card[data-asset-id]`, (els) =>
      els.slice(0, 8).map((e) => Number(e.dataset.assetId)),
    );
    const [a1, a2, b1, b2] = ids;

    // Two assets to the Trash, their change held in the door.
    let open;
    p.onCommand('add_assets_to_collection', { hold: new Promise((r) => (open = r)) });
    await page.click(card(a1));
    await page.click(card(a2), { modifiers: ['Control'] });
    await page.click(card(a2), { button: 'right' });
    await menuItem(page, 'Move to Trash (2 assets)').click();
    await until(() => sent(p, 'add_assets_to_collection').length === 1, 'the move sent');

    // Meanwhile the user selects two others and adds them to Target: the add waits.
    await page.click(card(b1));
    assert.deepEqual(
      [await isSelected(page, a1), await isSelected(page, a2), await isSelected(page, b1)],
      [false, false, true],
    );
    await page.click(card(b2), { modifiers: ['Control'] });
    await addToCollection(page, b2, 'Target');
    await page
      .locator('.ov-toast.action .waiting', { hasText: 'Add to Collection: Waits for Move to Trash' })
      .waitFor();
    assert.equal(sent(p, 'add_assets_to_collection').length, 1, 'the add waits for the move');

    p.onCommand('add_assets_to_collection', {});
    open();
    assert.equal(await outcome(page, 'Add Successful'), '2 assets added to "Target"');
    const calls = sent(p, 'add_assets_to_collection').map((c) => c.args);
    assert.deepEqual(
      calls.map((c) => [c.collectionId, [...c.assetIds].sort((x, y) => x - y)]),
      [
        ['system:trash', [a1, a2].sort((x, y) => x - y)],
        [target.id, [b1, b2].sort((x, y) => x - y)],
      ],
    );
    assert.equal(members(target.id), 2);
    // The trashed cards leave All; the move's end cleared nothing of the selection made since.
    await page.locator(card(a1)).waitFor({ state: 'detached' });
    assert.deepEqual([await isSelected(page, b1), await isSelected(page, b2)], [true, true]);
    await page.locator('.ov-toast.action').waitFor({ state: 'detached' });
  });

  it("a long action's failure, and the core's note on one that ended, stay on its card as the core's text until closed", async (t) => {
    const bin = await collectionOf(app.server, 'Bin', 200, 1000);
    const p = await app.open(t, { errors: [/Failed to load resource: the server responded/] });
    const { page } = p;
    await page.evaluate(() => globalThis.__orlix.collections.loadCollections());
    await activate(page, bin.id);
    await page.locator(`${GRID} .card[data-asset-id]`).first().waitFor();
    p.expectConsoleError(/\[AssetGrid\] Failed to move to trash:/);
    // The collection's 200 are all loaded: Ctrl+A selects them as they are.
    await page.mouse.move(1, 1);
    await page.hover(GRID, { position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+a');
    const first = Number(await cardAt(page, 0).getAttribute('data-asset-id'));
    const report = (done, total, changeId, more = {}) =>
      app.server.emit('assets_change_progress', {
        command: 'add_assets_to_collection',
        done,
        total,
        changeId,
        ...more,
      });
    const actionCard = page.locator('.ov-toast.action');
    const outcome = page.locator('.ov-toast.action.outcome');

    // The core refuses the move after it has reported on it.
    let open;
    p.onCommand('add_assets_to_collection', {
      hold: new Promise((r) => (open = r)),
      refuse: 'database or disk is full (the parts already written were undone)',
    });
    await page.click(card(first), { button: 'right' });
    await menuItem(page, `Move to Trash (${bin.assetIds.length} assets)`).click();
    await until(() => sent(p, 'add_assets_to_collection').length === 1, 'the move sent');
    await report(100, bin.assetIds.length, sent(p, 'add_assets_to_collection')[0].args.changeId);
    await actionCard.locator('.ov-toast-caption', { hasText: `100 / ${bin.assetIds.length} assets` }).waitFor();
    open();
    await outcome.filter({ hasText: 'Move to Trash' }).waitFor();
    assert.equal(await outcome.getAttribute('role'), 'alert');
    assert.equal(
      await outcome.locator('.ov-toast-caption').innerText(),
      'Move to Trash failed: database or disk is full (the parts already written were undone)',
    );
    await outcome.getByRole('button', { name: 'OK' }).click();
    await actionCard.waitFor({ state: 'detached' });

    // The same move again, which the core answers with a note in its last report.
    p.onCommand('add_assets_to_collection', { hold: new Promise((r) => (open = r)) });
    await page.click(card(first), { button: 'right' });
    await menuItem(page, `Move to Trash (${bin.assetIds.length} assets)`).click();
    await until(() => sent(p, 'add_assets_to_collection').length === 2, 'the move sent again');
    const { changeId } = sent(p, 'add_assets_to_collection')[1].args;
    // Held first by the core for another window's long change, then run.
    const waits = actionCard.locator('.ov-toast-caption', { hasText: 'Waits for a change in another window' });
    await report(0, bin.assetIds.length, changeId, { waitsFor: 'add_assets_to_collection', waitsForChangeId: 'b:1' });
    await waits.waitFor();
    await report(bin.assetIds.length, bin.assetIds.length, changeId, {
      note: '5 assets no longer exist and were skipped',
    });
    await actionCard
      .locator('.ov-toast-caption', { hasText: `${bin.assetIds.length} / ${bin.assetIds.length} assets` })
      .waitFor();
    assert.equal(await waits.count(), 0);
    p.onCommand('add_assets_to_collection', {});
    open();
    await outcome.locator('.ov-toast-caption', { hasText: '5 assets no longer exist and were skipped' }).waitFor();
    assert.equal(await outcome.getAttribute('role'), 'status');
    await outcome.getByRole('button', { name: 'OK' }).click();
    await actionCard.waitFor({ state: 'detached' });
  });
});
