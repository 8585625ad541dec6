// The collection menu's "Move to Collection" in Chromium through the loopback door, on a small
// indexed library: what the submenu offers, moving with its question and answer, "Move to
// Root", creating a collection from the submenu's box; and F2 while cards are selected.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';

const row = (page, name) => page.locator(`[role="treeitem"][aria-label="Select ${name} collection"]`);
const callsOf = (p, cmd) => p.calls.filter((c) => c.cmd === cmd);

describe('collection menu on a small indexed library', () => {
  const app = generatedProjects({
    projects: ['--projects', '1', '--assets', '6', '--seed', '3', '--malformed', '0', '--path-variants', '0'],
    browser: true,
  });
  const { ok, invoke } = app;
  let assetIds;
  const byId = async () => new Map((await ok('list_collections')).map((c) => [c.id, c]));

  before(async () => {
    assetIds = await ok('get_asset_ids_by_page', { request: { limit: 10 } });
  });

  // `tree` lists [id, name, parent id]; `expanded` the ids open at load.
  async function open(t, tree, expanded = []) {
    for (const [id, name, parentId] of tree) await ok('create_collection', { id, name, parentId: parentId ?? null });
    const p = await app.open(t, {
      errors: [/Failed to load resource: the server responded with a status of 404/],
      setup: (p) =>
        p.page.addInitScript((ids) => localStorage.setItem('ov_tree_expanded', JSON.stringify(ids)), expanded),
    });
    t.after(async () => {
      for (const [id] of tree) await invoke('delete_collection', { id });
    });
    return p;
  }

  async function moveSubmenu(page, name) {
    await row(page, name).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Move to Collection' }).hover();
    const sub = page.locator('.cm-sub');
    await sub.locator('.cm-search input').waitFor();
    return sub;
  }

  it('never offers the collection, its descendants or the active one; confirming moves it and says so', async (t) => {
    const p = await open(
      t,
      [
        ['ma', 'A', null],
        ['ma1', 'A1', 'ma'],
        ['ma11', 'A11', 'ma1'],
        ['mb', 'B', null],
        ['mc', 'C', null],
      ],
      ['ma', 'ma1'],
    );
    const { page } = p;
    await row(page, 'C').click();
    const sub = await moveSubmenu(page, 'A');
    const offered = await sub.locator('.cm-item').allInnerTexts();
    for (const name of ['A', 'A1', 'A11', 'C', 'Move to Root'])
      assert.ok(!offered.includes(name), `${name} in ${offered}`);
    assert.ok(offered.includes('B'), offered.join());

    await sub.locator('.cm-item', { hasText: /^B$/ }).click();
    const dialog = page.getByRole('dialog');
    assert.equal(await dialog.locator('h2').innerText(), 'Move Collection');
    assert.equal(await dialog.locator('p').innerText(), 'Move collection "A" into "B"?');
    await dialog.getByRole('button', { name: 'Move' }).click();
    await dialog.locator('h2', { hasText: 'Success' }).waitFor();
    assert.equal(await dialog.locator('p').innerText(), 'Collection "A" moved to "B"');
    await dialog.getByRole('button', { name: 'OK' }).click();
    await dialog.waitFor({ state: 'detached' });

    const records = await byId();
    assert.equal(records.get('ma').parentId, 'mb');
    assert.equal(records.get('ma1').parentId, 'ma', 'the subtree moves with it');
    assert.deepEqual(
      callsOf(p, 'update_collection_hierarchy').map((c) => c.args),
      [{ collectionId: 'ma', parentId: 'mb', orderIndex: 9999 }],
    );
    // In the tree: under B, which is closed.
    await row(page, 'A').waitFor({ state: 'detached' });
    await row(page, 'B').getByRole('button', { name: 'Toggle expansion' }).click();
    const order = await page.locator('[role="treeitem"]').evaluateAll((els) => els.map((e) => e.dataset.nodeId));
    assert.equal(order.indexOf('ma'), order.indexOf('mb') + 1);
    p.check();
  });

  it('"Move to Root" takes a nested collection to the top level without a success dialog', async (t) => {
    const p = await open(
      t,
      [
        ['rd', 'D', null],
        ['rd1', 'D1', 'rd'],
      ],
      ['rd'],
    );
    const { page } = p;
    // A top-level collection is not offered the root.
    let sub = await moveSubmenu(page, 'D');
    assert.ok(!(await sub.locator('.cm-item').allInnerTexts()).includes('Move to Root'));
    await page.keyboard.press('Escape');
    await sub.waitFor({ state: 'detached' });

    sub = await moveSubmenu(page, 'D1');
    assert.equal(await sub.locator('.cm-item').first().innerText(), 'Move to Root');
    await sub.locator('.cm-item').first().click();
    const dialog = page.getByRole('dialog');
    assert.equal(await dialog.locator('h2').innerText(), 'Move to Root');
    assert.equal(await dialog.locator('p').innerText(), 'Move collection "D1" to root level?');
    await dialog.getByRole('button', { name: 'Move' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await byId()).get('rd1').parentId ?? null, null);
    // Drawn at the top level: its name starts where D's does.
    const nameX = async (name) => (await row(page, name).getByText(name, { exact: true }).boundingBox()).x;
    assert.equal(await nameX('D1'), await nameX('D'));
    assert.equal(await dialog.count(), 0);
    p.check();
  });

  it('"Gamma" typed in the submenu\'s box is created and holds the collections acted on', async (t) => {
    const p = await open(t, [
      ['ge', 'E', null],
      ['gf', 'F', null],
      ['gg', 'G', null],
    ]);
    const { page } = p;
    await row(page, 'E').click();
    await row(page, 'F').click({ modifiers: ['Control'] });
    const sub = await moveSubmenu(page, 'F');
    await sub.locator('.cm-search input').fill('Gamma');
    await sub.getByRole('button', { name: 'Create new collection' }).click();
    await row(page, 'Gamma').waitFor();
    // Both are drawn inside it once the moves are saved and listed.
    for (const id of ['ge', 'gf'])
      await page.locator(`[role="treeitem"][data-node-id="${id}"][aria-level="2"]`).waitFor();
    const records = [...(await byId()).values()];
    const gamma = records.find((c) => c.name === 'Gamma');
    t.after(() => invoke('delete_collection', { id: gamma.id }));
    assert.equal(gamma.parentId ?? null, null);
    assert.deepEqual(
      records
        .filter((c) => c.parentId === gamma.id)
        .map((c) => c.id)
        .sort(),
      ['ge', 'gf'],
    );
    assert.equal(records.find((c) => c.id === 'gg').parentId ?? null, null);
    p.check();
  });

  it('F2 starts no rename while cards are selected in the grid', async (t) => {
    await ok('create_collection', { id: 'kh', name: 'H' });
    await ok('add_assets_to_collection', { collectionId: 'kh', assetIds: assetIds.slice(0, 2) });
    const p = await open(t, []);
    t.after(() => invoke('delete_collection', { id: 'kh' }));
    const { page } = p;
    await row(page, 'H').click();
    const card = page.locator(`.virtual-grid-item [data-asset-id="${assetIds[0]}"]`);
    await card.click();
    await page.locator('.virtual-grid-item [data-asset-id].selected').waitFor();
    await page.keyboard.press('F2');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    assert.equal(await page.locator('[role="treeitem"] input').count(), 0);

    // With the grid's selection gone, F2 renames the selected collection.
    await page.keyboard.press('Escape');
    await page.locator('.virtual-grid-item [data-asset-id].selected').waitFor({ state: 'detached' });
    await page.keyboard.press('F2');
    await row(page, 'H').locator('input').waitFor();
    p.check();
  });
});
