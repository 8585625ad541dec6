// The gallery's menus and card buttons in Chromium through the loopback door, on a generated
// library of 1,200 assets in two projects that the tests change: selection on right-click,
// trash and restore of a select-all, moving between collections, the favourite star, deleting
// for good, naming a new collection in place, revealing and AI tagging. The file manager is a
// recording `xdg-open` first on PATH with no session bus to reach.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { generatedProjects, pauseClock, until } from './fixture.mjs';
import { changeArgs } from './harness.mjs';

const GRID = '.virtual-grid-scroll';
const card = (id) => `.card[data-asset-id="${id}"]`;
const row = (page, name) => page.locator(`[role="treeitem"][aria-label="Select ${name} collection"]`);
const treeCount = (page, name) => row(page, name).locator('.count .animated-count').getAttribute('data-final');

describe('gallery menus and card buttons', () => {
  const app = generatedProjects({
    projects: [
      '--projects',
      '2',
      '--assets',
      '600',
      '--previews',
      '1',
      '--source-files',
      '1',
      '--seed',
      '4',
      '--malformed',
      '0',
      '--path-variants',
      '0',
    ],
    fileManager: true,
    browser: true,
  });
  const { sql, ok } = app;
  let p;
  let page;
  const trashed = () => Number(sql("SELECT COUNT(*) FROM asset_collections WHERE collection_id = 'system:trash'"));
  // The door calls made since `from` (an index into the recorded calls).
  const since = (from, cmd) => p.calls.slice(from).filter((c) => c.cmd === cmd);
  // A main-menu entry by its label (an entry with a submenu ends in its mark).
  const menuItem = (name) =>
    page
      .locator('.cm-card [role="menuitem"]')
      .filter({ hasText: new RegExp(`^\\s*${name.replace(/[()]/g, '\\$&')}\\s*›?\\s*$`) });
  // The main menu's entries, without the submenu marks.
  const menuLabels = async () =>
    (await page.locator('.cm-card [role="menuitem"]').allTextContents()).map((t) => t.replace('›', '').trim());
  const shownIds = async () =>
    await page.locator(`${GRID} .card[data-asset-id]`).evaluateAll((els) => els.map((e) => Number(e.dataset.assetId)));
  const selectedIds = async () =>
    await page.locator(`${GRID} .card.selected`).evaluateAll((els) => els.map((e) => Number(e.dataset.assetId)));

  // Shows a collection and waits for the grid to have drawn its first page.
  async function show(collectionId) {
    const answered = page.waitForResponse(
      (r) => r.url().endsWith('/ipc/invoke') && JSON.parse(r.request().postData() ?? 'null')?.cmd === 'page',
    );
    await page.evaluate((id) => globalThis.__orlix.collections.setActiveCollection(id), collectionId);
    await answered;
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }

  async function closeMenu() {
    await page.keyboard.press('Escape');
    await page.locator('.cm-card').waitFor({ state: 'detached' });
  }

  // The one notice of a refused "AI Auto-Tag", read and closed with its only button.
  async function aiTagRefusal(reason) {
    const dialog = page.getByRole('dialog');
    await dialog.locator('h2', { hasText: 'AI Auto-Tag Failed' }).waitFor();
    assert.equal(await dialog.count(), 1);
    assert.equal(await dialog.locator('p').innerText(), `AI tagging could not start: ${reason}`);
    assert.deepEqual(await dialog.locator('button').allInnerTexts(), ['OK']);
    await dialog.getByRole('button', { name: 'OK' }).click();
    await dialog.waitFor({ state: 'detached' });
  }

  // Ctrl+A with the pointer brought into the grid.
  async function selectAll() {
    await page.mouse.move(1, 1);
    await page.hover(GRID, { position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+a');
  }

  before(async () => {
    p = await app.open(null, {
      errors: [/AI tagging module is disabled or not initialized/, /AI module is disabled or model files are missing/],
      clock: true,
      // A build whose vocabulary is there, with a model the core cannot use: the page offers
      // "AI Auto-Tag" (a build without a vocabulary offers it disabled) and the core refuses it.
      setup: (q) =>
        q.onCommand('get_ai_model_status', {
          answer: { present: true, installed_version: 't1', latest_version: 't1', update_available: false, size: null },
        }),
    });
    page = p.page;
    await show('system:all');
  });

  it('a right-click on an unselected asset while three are selected selects it alone and offers "Edit Preview" and an uncounted "Move to Trash"', async () => {
    const [a, b, c, , e] = await shownIds();
    await page.click(card(a));
    await page.click(card(b), { modifiers: ['Control'] });
    await page.click(card(c), { modifiers: ['Control'] });
    assert.deepEqual((await selectedIds()).sort(), [a, b, c].sort());
    await page.click(card(e), { button: 'right' });
    assert.deepEqual(await selectedIds(), [e]);
    assert.deepEqual(await menuLabels(), [
      'Add to Project',
      'AI Auto-Tag',
      'Edit Preview',
      'Reveal in Explorer',
      'Move to Collection',
      'Add to Collection',
      'Move to Trash',
    ]);
    await closeMenu();
    p.check();
  });

  it('"Export to project" selects its card alone and opens "Add to Project" by itself, the card marked until the menu closes', async () => {
    const [a, b] = await shownIds();
    await page.click(card(a));
    await page.hover(card(b));
    await page.click(`${card(b)} .action.export`);
    assert.deepEqual(await selectedIds(), [b]);
    assert.deepEqual(await menuLabels(), ['Add to Project']);
    assert.equal(await page.locator(`${GRID} .card.menu-open`).count(), 1);
    assert.ok(await page.locator(`${card(b)}.menu-open .action.export.menu-open`).isVisible());
    await closeMenu();
    assert.equal(await page.locator(`${GRID} .menu-open`).count(), 0);
    p.check();
  });

  it('"Reveal in Explorer" hands the file manager the asset\'s folder, never a file', async () => {
    const [id] = await shownIds();
    const from = p.calls.length;
    await page.click(card(id), { button: 'right' });
    await menuItem('Reveal in Explorer').click();
    await until(
      () => existsSync(app.revealLog) && readFileSync(app.revealLog, 'utf8').endsWith('\n'),
      'the file manager called',
    );
    assert.deepEqual(
      since(from, 'reveal_asset_in_explorer').map((c) => c.args),
      [{ assetId: id }],
    );
    const lines = readFileSync(app.revealLog, 'utf8').trim().split('\n');
    assert.equal(lines.length, 1);
    const [, count, opened] = lines[0].match(/^(\d+) <(.*)>$/);
    assert.equal(count, '1');
    assert.ok(statSync(opened).isDirectory(), opened);
    assert.ok(opened.startsWith(path.join(app.root, 'exports')), opened);
    p.check();
  });

  it('"AI Auto-Tag" queues three cards of two projects per project, and a select-all as one request of the view', async () => {
    const shown = await shownIds();
    const project = new Map(
      sql(`SELECT id, project_id FROM assets WHERE id IN (${shown.join(',')})`)
        .split('\n')
        .map((l) => l.split('|').map(Number)),
    );
    const first = shown.filter((id) => project.get(id) === 1).slice(0, 2);
    const other = shown.find((id) => project.get(id) === 2);
    assert.ok(first.length === 2 && other, 'both projects are on screen');
    await page.click(card(first[0]));
    await page.click(card(first[1]), { modifiers: ['Control'] });
    await page.click(card(other), { modifiers: ['Control'] });
    let from = p.calls.length;
    await page.click(card(other), { button: 'right' });
    await menuItem('AI Auto-Tag').click();
    await until(() => since(from, 'force_reindex_assets').length === 2, 'both projects queued');
    const sent = since(from, 'force_reindex_assets').map((c) => c.args);
    assert.deepEqual(
      sent.sort((x, y) => x.projectId - y.projectId),
      [
        { assetIds: first, projectId: 1 },
        { assetIds: [other], projectId: 2 },
      ],
    );
    // Tagging is off in this library: both projects are refused, and one notice says so.
    await aiTagRefusal('AI module is disabled or model files are missing');

    await selectAll();
    from = p.calls.length;
    await page.click(card(shown[0]), { button: 'right' });
    await menuItem('AI Auto-Tag').click();
    await until(() => since(from, 'ai_tag_by_filter').length === 1, 'the view sent');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
    const [request] = since(from, 'ai_tag_by_filter').map((c) => c.args.request);
    assert.equal(request.limit, 500000);
    assert.deepEqual(since(from, 'force_reindex_assets'), []);
    assert.deepEqual(since(from, 'get_asset_ids_by_page'), []);
    await aiTagRefusal('AI tagging module is disabled or not initialized');
    await page.keyboard.press('Escape');
    p.check();
  });

  it('a select-all of 1,200 less one Ctrl-click trashes exactly 1,199, and "Restore from Trash" brings them back', async () => {
    const [kept, other] = await shownIds();
    await selectAll();
    await page.click(card(kept), { modifiers: ['Control'] });
    let from = p.calls.length;
    await page.click(card(other), { button: 'right' });
    await menuItem('Move to Trash (1199 assets)').click();
    await until(() => since(from, 'add_assets_to_collection').length === 1, 'the trash call');
    const [add] = since(from, 'add_assets_to_collection').map((c) => c.args);
    assert.equal(add.collectionId, 'system:trash');
    assert.equal(new Set(add.assetIds).size, 1199);
    assert.ok(!add.assetIds.includes(kept));
    await until(() => trashed() === 1199, 'the trash filled');
    await until(async () => (await shownIds()).join() === String(kept), 'the grid holds only the one kept');

    await show('system:trash');
    await selectAll();
    from = p.calls.length;
    await page.click(card(other), { button: 'right' });
    const labels = await menuLabels();
    assert.ok(labels.includes('Restore from Trash (1199 assets)'), labels.join(' | '));
    await menuItem('Restore from Trash (1199 assets)').click();
    await until(() => since(from, 'remove_assets_from_collection').length === 1, 'the restore call');
    const [removed] = since(from, 'remove_assets_from_collection').map((c) => c.args);
    assert.deepEqual([removed.collectionId, new Set(removed.assetIds).size], ['system:trash', 1199]);
    await until(() => trashed() === 0, 'the trash emptied');
    await show('system:all');
    p.check();
  });

  it('a favourite toggle the core refuses shows the star at once and puts it back', async () => {
    const [id] = await shownIds();
    assert.equal(
      sql(`SELECT COUNT(*) FROM asset_collections WHERE collection_id = 'system:favorites' AND asset_id = ${id}`),
      '0',
    );
    p.expectConsoleError(/\[AssetGrid\] Failed to toggle favorite:/);
    // The refusal is held until the star has been seen on.
    let release;
    p.onCommand('add_assets_to_collection', {
      refuse: 'database is locked',
      hold: new Promise((resolve) => (release = resolve)),
    });
    const star = page.locator(`${card(id)} .action.favorite`);
    await page.hover(card(id));
    await star.click();
    await until(async () => (await star.getAttribute('class')).includes('active'), 'the star shown at once');
    release();
    await until(async () => !(await star.getAttribute('class')).includes('active'), 'the star put back');
    p.onCommand('add_assets_to_collection', {});
    assert.equal(
      sql(`SELECT COUNT(*) FROM asset_collections WHERE collection_id = 'system:favorites' AND asset_id = ${id}`),
      '0',
    );
    p.check();
  });

  // The membership calls the page sent since `from`, as [command, args].
  const membershipCalls = (from) =>
    p.calls
      .slice(from)
      .filter((c) =>
        /^(change_asset_memberships|add_assets_to_collection|remove_assets_from_collection|remove_assets_from_all_user_collections)$/.test(
          c.cmd,
        ),
      )
      .map((c) => [c.cmd, { ...changeArgs(c.cmd, c.args), assetIds: [...c.args.assetIds].sort((x, y) => x - y) }]);

  it('"Move to Collection" B of three assets in A asks, moves them as one change and both tree counts follow at once', async () => {
    const ids = (await shownIds()).slice(0, 3);
    await ok('create_collection', { id: 'col-a', name: 'A', parentId: null });
    await ok('create_collection', { id: 'col-b', name: 'B', parentId: null });
    await ok('add_assets_to_collection', { collectionId: 'col-a', assetIds: ids });
    await page.evaluate(() => globalThis.__orlix.collections.loadCollections());
    await show('col-a');
    assert.equal(await treeCount(page, 'A'), '3');
    await selectAll();
    await page.click(card(ids[1]), { button: 'right' });
    await menuItem('Move to Collection').hover();
    const sub = page.locator('.cm-sub');
    await sub.getByRole('menuitem', { name: 'B', exact: true }).click();
    const dialog = page.getByRole('dialog');
    assert.equal(await dialog.locator('h2').innerText(), 'Move Assets');
    assert.equal(await dialog.locator('p').innerText(), 'Move 3 assets from "A" to "B"?');
    const from = p.calls.length;
    await dialog.getByRole('button', { name: 'Move' }).click();
    await dialog.locator('h2', { hasText: 'Move Successful' }).waitFor();
    const sortedIds = [...ids].sort((x, y) => x - y);
    assert.deepEqual(membershipCalls(from), [
      [
        'change_asset_memberships',
        {
          assetIds: sortedIds,
          steps: [
            { op: 'remove', collectionId: 'col-a' },
            { op: 'add', collectionId: 'col-b' },
          ],
        },
      ],
    ]);
    assert.equal(await dialog.locator('p').innerText(), '3 assets moved to "B"');
    assert.deepEqual([await treeCount(page, 'A'), await treeCount(page, 'B')], ['0', '3']);
    assert.equal(sql("SELECT COUNT(*) FROM asset_collections WHERE collection_id = 'col-a'"), '0');
    assert.equal(
      sql(
        `SELECT group_concat(asset_id) FROM (SELECT asset_id FROM asset_collections WHERE collection_id = 'col-b' ORDER BY asset_id)`,
      ),
      [...ids].sort((x, y) => x - y).join(','),
    );
    await dialog.getByRole('button', { name: 'OK' }).click();
    await dialog.waitFor({ state: 'detached' });
    await until(async () => (await shownIds()).length === 0, 'A shown empty');
    p.check();
  });

  it('"Move to Collection" into a collection another window deleted meanwhile is refused whole: the assets stay where they were', async () => {
    await show('system:all');
    const ids = (await shownIds()).slice(0, 2).sort((x, y) => x - y);
    await ok('create_collection', { id: 'col-c', name: 'C', parentId: null });
    await ok('create_collection', { id: 'col-d', name: 'D', parentId: null });
    await ok('add_assets_to_collection', { collectionId: 'col-c', assetIds: ids });
    await page.evaluate(() => globalThis.__orlix.collections.loadCollections());
    await show('col-c');
    await selectAll();
    await page.click(card(ids[0]), { button: 'right' });
    await menuItem('Move to Collection').hover();
    await page.locator('.cm-sub').getByRole('menuitem', { name: 'D', exact: true }).click();
    const dialog = page.getByRole('dialog');
    await dialog.locator('h2', { hasText: 'Move Assets' }).waitFor();
    await ok('delete_collection', { id: 'col-d' });
    p.expectConsoleError(/\[AssetGrid\] Failed to move assets:/);
    const from = p.calls.length;
    await dialog.getByRole('button', { name: 'Move' }).click();
    await dialog.locator('h2', { hasText: 'Move Failed' }).waitFor();
    assert.match(await dialog.locator('p').innerText(), /^Failed to move assets: ./);
    assert.deepEqual(membershipCalls(from), [
      [
        'change_asset_memberships',
        {
          assetIds: ids,
          steps: [
            { op: 'remove', collectionId: 'col-c' },
            { op: 'add', collectionId: 'col-d' },
          ],
        },
      ],
    ]);
    assert.equal(
      sql(
        "SELECT group_concat(asset_id) FROM (SELECT asset_id FROM asset_collections WHERE collection_id = 'col-c' ORDER BY asset_id)",
      ),
      ids.join(','),
    );
    assert.equal(sql("SELECT COUNT(*) FROM asset_collections WHERE collection_id = 'col-d'"), '0');
    await dialog.getByRole('button', { name: 'OK' }).click();
    await dialog.waitFor({ state: 'detached' });
    await show('system:all');
    p.check();
  });

  it('"Delete permanently" in the Trash removes the asset\'s row and files', async () => {
    const [id, keep] = sql(
      "SELECT id FROM assets WHERE id NOT IN (SELECT asset_id FROM asset_collections WHERE collection_id IN ('system:trash', 'col-b')) ORDER BY id LIMIT 2",
    )
      .split('\n')
      .map(Number);
    const folder = path.join(
      path.dirname(sql(`SELECT p.path FROM assets a JOIN projects p ON p.id = a.project_id WHERE a.id = ${id}`)),
      sql(`SELECT meta_dir_rel FROM assets WHERE id = ${id}`),
    );
    assert.ok(existsSync(folder), folder);
    await ok('add_assets_to_collection', { collectionId: 'system:trash', assetIds: [id, keep] });
    await page.evaluate(() => globalThis.__orlix.collections.loadCollections());
    await show('system:trash');
    const from = p.calls.length;
    await page.hover(card(id));
    await page.click(`${card(id)} .action.delete`);
    const dialog = page.getByRole('dialog');
    assert.equal(await dialog.locator('h2').innerText(), 'Delete Asset Permanently');
    assert.equal(
      await dialog.locator('p').innerText(),
      'This asset will be permanently deleted. This action cannot be undone.',
    );
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await until(() => since(from, 'delete_assets_from_trash').length === 1, 'the delete sent');
    assert.deepEqual(since(from, 'delete_assets_from_trash')[0].args, { assetIds: [id] });
    await until(async () => !(await shownIds()).includes(id), 'the card gone');
    assert.equal(sql(`SELECT COUNT(*) FROM assets WHERE id = ${id}`), '0');
    assert.ok(!existsSync(folder), folder);
    assert.deepEqual(await shownIds(), [keep]);
    assert.equal(sql(`SELECT COUNT(*) FROM assets WHERE id = ${keep}`), '1');
    p.check();
  });

  it('"Restore from trash" on a card whose source is gone takes it out of the Trash', async () => {
    const [keep] = await shownIds();
    const row = sql(
      `SELECT p.path || '|' || a.path FROM assets a JOIN projects p ON p.id = a.project_id WHERE a.id = ${keep}`,
    ).split('|');
    rmSync(path.join(path.dirname(row[0]), 'Content', ...row[1].slice('/Game/'.length).split('/')) + '.uasset');
    await page.mouse.move(1, 1);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.locator(`${card(keep)}.missing`).waitFor();
    const from = p.calls.length;
    await page.hover(card(keep));
    await page.click(`${card(keep)} .action.restore`);
    await until(() => since(from, 'remove_assets_from_collection').length === 1, 'the restore sent');
    assert.deepEqual(
      changeArgs('remove_assets_from_collection', since(from, 'remove_assets_from_collection')[0].args),
      {
        collectionId: 'system:trash',
        assetIds: [keep],
      },
    );
    await until(async () => (await shownIds()).length === 0, 'the card gone');
    assert.equal(trashed(), 0);
    p.check();
  });

  it('"Create New Collection" on the background opens a folder card for naming: a blank name deletes it, "Alpha" names it', async () => {
    await page.evaluate(() => globalThis.__orlix.collectionsTree.clear());
    await page.waitForSelector(`${GRID} .folder-card[data-folder-id="col-a"]`);
    const names = async () =>
      (await ok('list_collections'))
        .filter((c) => !c.isSystem && !c.id.startsWith('system:'))
        .map((c) => c.name)
        .sort();
    const before = await names();
    const box = await page.locator(GRID).boundingBox();

    for (const typed of ['   ', 'Alpha']) {
      await pauseClock(page, 200);
      await page.mouse.click(box.x + box.width - 30, box.y + box.height - 30, { button: 'right' });
      await menuItem('Create New Collection').click();
      const input = page.locator(`${GRID} .folder-card .folder-name-input`);
      await input.waitFor();
      const id = await input.evaluate((el) => el.closest('.folder-card').dataset.folderId);
      assert.deepEqual(await names(), [...before, 'New Collection'].sort());
      await page.clock.runFor(100);
      assert.ok(await input.evaluate((el) => document.activeElement === el), 'the name field has the focus');
      assert.equal(await input.inputValue(), '');
      await input.fill(typed);
      await input.press('Enter');
      await page.clock.resume();
      if (typed.trim()) {
        await until(async () => (await names()).includes('Alpha'), 'named Alpha');
        await page.locator(`${GRID} .folder-card[data-folder-id="${id}"] .name-text`, { hasText: 'Alpha' }).waitFor();
      } else {
        await until(async () => (await names()).join() === before.join(), 'the blank one deleted');
        await page.locator(`${GRID} .folder-card[data-folder-id="${id}"]`).waitFor({ state: 'detached' });
      }
    }
    assert.deepEqual(await names(), [...before, 'Alpha'].sort());
    p.check();
  });

  it('"Rename" on a folder card edits its name in place; "Delete collection" asks and deletes it', async () => {
    const alpha = (await ok('list_collections')).find((c) => c.name === 'Alpha');
    const folder = `${GRID} .folder-card[data-folder-id="${alpha.id}"]`;
    await pauseClock(page, 200);
    await page.click(folder, { button: 'right' });
    assert.deepEqual(await menuLabels(), [
      'Add Collection to Project',
      'Edit Preview',
      'Move to Collection',
      'Rename',
      'Delete collection',
    ]);
    await menuItem('Rename').click();
    await page.clock.runFor(50);
    const input = page.locator(`${folder} .folder-name-input`);
    await input.waitFor();
    assert.equal(await input.inputValue(), 'Alpha');
    await input.fill('Beta ');
    await input.press('Enter');
    await page.clock.resume();
    await until(
      async () => (await ok('list_collections')).some((c) => c.id === alpha.id && c.name === 'Beta'),
      'renamed Beta',
    );
    await page.locator(`${folder} .name-text`, { hasText: 'Beta' }).waitFor();

    await page.click(folder, { button: 'right' });
    await menuItem('Delete collection').click();
    const dialog = page.getByRole('dialog');
    assert.equal(await dialog.locator('h2').innerText(), 'Delete Collection');
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await page.locator(folder).waitFor({ state: 'detached' });
    assert.ok(!(await ok('list_collections')).some((c) => c.id === alpha.id));
    p.check();
  });
});
