// The collections tree in Chromium through the loopback door: subtree counts, the folder
// colours and indents, selecting with Shift and Ctrl, branch selection, clearing, and the
// expansion kept across a reload.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { ok, sharedTree, row, rowNames, selectedNames, treeApp } from './collections_tree_page.mjs';
import { pauseClock } from './fixture.mjs';

const selected = (page) => page.evaluate(() => globalThis.__orlix.collectionsTree.selected());
const active = (page) => page.evaluate(() => globalThis.__orlix.collectionsTree.active());
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

describe('collections tree', () => {
  const app = treeApp();

  it('counts each branch whole, indents children and colours the folders', async (t) => {
    const { server, assetIds } = app;
    const p = await sharedTree(app, t, [['Parent'], ['KidA', 'Parent'], ['KidB', 'Parent']], {
      expanded: ['Parent'],
      async prepare() {
        await ok(server, 'add_assets_to_collection', { collectionId: 'Parent', assetIds: assetIds.slice(0, 2) });
        await ok(server, 'add_assets_to_collection', { collectionId: 'KidA', assetIds: assetIds.slice(2, 5) });
        await ok(server, 'add_assets_to_collection', { collectionId: 'KidB', assetIds: assetIds.slice(5, 9) });
        await ok(server, 'update_collection_color', { collectionId: 'KidB', color: '#ff0000' });
      },
    });
    const { page } = p;
    const count = (name) => row(page, name).locator('.count .animated-count').getAttribute('data-final');
    assert.deepEqual([await count('Parent'), await count('KidA'), await count('KidB')], ['9', '3', '4']);
    const indent = (name) => row(page, name).evaluate((el) => getComputedStyle(el).paddingLeft);
    assert.deepEqual([await indent('Parent'), await indent('KidA')], ['4px', '12px']);
    const fill = (name) => row(page, name).locator('.folder path').getAttribute('fill');
    assert.deepEqual([await fill('KidA'), await fill('KidB')], ['#9ca3af', '#ff0000']);
    assert.equal(await row(page, 'Parent').getAttribute('data-node-id'), 'Parent');

    // The toggle closes the branch without selecting the row.
    await row(page, 'Parent').getByLabel('Toggle expansion').click();
    await row(page, 'KidA').waitFor({ state: 'detached' });
    assert.deepEqual(await selected(page), []);
    p.check();
  });

  it('Shift selects a visible range, Ctrl+Shift adds one without repeats, Ctrl on the only selection clears it', async (t) => {
    const p = await sharedTree(
      app,
      t,
      ['A', 'B', 'C', 'D', 'E'].map((id) => [id]),
    );
    const { page } = p;
    assert.deepEqual(
      (await rowNames(page)).filter((n) => n.length === 1),
      ['A', 'B', 'C', 'D', 'E'],
    );
    await row(page, 'B').click();
    await row(page, 'D').click({ modifiers: ['Shift'] });
    assert.deepEqual(await selected(page), ['B', 'C', 'D']);
    await row(page, 'A').click({ modifiers: ['Control', 'Shift'] });
    assert.deepEqual(await selected(page), ['B', 'C', 'D', 'A']);
    assert.deepEqual(await selectedNames(page), ['A', 'B', 'C', 'D']);
    assert.equal(await active(page), 'A');

    await row(page, 'E').click();
    assert.equal(await stored(page, 'ov_active_collection'), 'E');
    await row(page, 'E').click({ modifiers: ['Control'] });
    assert.deepEqual(await selected(page), []);
    assert.equal(await stored(page, 'ov_active_collection'), null);
    p.check();
  });

  it('Enter on a focused row selects it', async (t) => {
    const p = await sharedTree(app, t, [['Solo'], ['Other']]);
    await row(p.page, 'Other').focus();
    await p.page.keyboard.press('Enter');
    assert.deepEqual(await selected(p.page), ['Other']);
    p.check();
  });

  it('a double-click opens the branch and, 50 ms later, selects it whole with the node active', async (t) => {
    const p = await sharedTree(app, t, [['Top'], ['Mid', 'Top'], ['Leaf', 'Mid'], ['Side']]);
    const { page } = p;
    await pauseClock(page, 1000);
    await row(page, 'Top').dblclick();
    await row(page, 'Leaf').waitFor();
    assert.deepEqual(await selected(page), ['Top']);
    await page.clock.runFor(60);
    assert.deepEqual(await selected(page), ['Top', 'Mid', 'Leaf']);
    assert.equal(await active(page), 'Top');
    assert.deepEqual(JSON.parse(await stored(page, 'ov_tree_expanded')).sort(), ['Mid', 'Top']);
    await page.clock.resume();
    p.check();
  });

  it('a press below the rows or Escape clears the selection, but not while the grid holds one', async (t) => {
    const p = await sharedTree(app, t, [['One'], ['Two']]);
    const { page } = p;
    await row(page, 'One').click();
    await page.locator('.collections-tree .drop-area').click();
    assert.deepEqual([await selected(page), await active(page)], [[], null]);

    await row(page, 'Two').click();
    await page.evaluate(() =>
      window.dispatchEvent(
        new CustomEvent('assetGridSelectionChanged', { detail: { hasSelection: true, folderCount: 0, assetCount: 1 } }),
      ),
    );
    await page.keyboard.press('Escape');
    assert.deepEqual(await selected(page), ['Two']);
    await page.evaluate(() =>
      window.dispatchEvent(
        new CustomEvent('assetGridSelectionChanged', {
          detail: { hasSelection: false, folderCount: 0, assetCount: 0 },
        }),
      ),
    );
    await page.keyboard.press('Escape');
    assert.deepEqual([await selected(page), await active(page)], [[], null]);
    p.check();
  });

  it('keeps the expansion across a reload and opens the ancestors of the active row', async (t) => {
    const p = await sharedTree(app, t, [['Outer'], ['Inner', 'Outer'], ['Deep', 'Inner']]);
    const { page } = p;
    await row(page, 'Outer').getByLabel('Toggle expansion').click();
    await row(page, 'Inner').waitFor();
    await page.reload();
    await row(page, 'Inner').waitFor();
    assert.equal(await row(page, 'Deep').count(), 0);

    await page.evaluate(() => globalThis.__orlix.collectionsTree.collapseAll());
    await page.evaluate(() => globalThis.__orlix.collections.setActiveCollection('Deep'));
    await row(page, 'Deep').waitFor();
    assert.deepEqual(JSON.parse(await stored(page, 'ov_tree_expanded')).sort(), ['Inner', 'Outer']);
    p.check();
  });
});
