// Renaming a collection from the collections panel in Chromium through the loopback door: F2
// and its rules, and the menu's Rename with a rename the core refuses.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { callsOf, nextFrame, panelApp, row } from './collections_panel_page.mjs';

describe('renaming from the collections panel', () => {
  const app = panelApp();
  const { users, clearUsers, create } = app;

  it('F2 renames the one selected collection; not with two selected', async (t) => {
    await clearUsers();
    const one = await create('One');
    const two = await create('Two');
    const p = await app.open(t);
    const { page } = p;
    await row(page, 'One').click();
    await row(page, 'Two').click({ modifiers: ['Control'] });
    await page.keyboard.press('F2');
    await nextFrame(page);
    assert.equal(await page.locator('[role="treeitem"] input').count(), 0);

    await row(page, 'Two').click();
    await page.keyboard.press('F2');
    const input = row(page, 'Two').locator('input');
    await input.waitFor();
    assert.equal(await input.inputValue(), 'Two');
    assert.deepEqual(await input.evaluate((el) => [el.selectionStart, el.selectionEnd]), [0, 3]);
    await input.fill(' Zwei ');
    await input.press('Enter');
    await row(page, 'Zwei').waitFor();
    assert.deepEqual(
      callsOf(p, 'rename_collection').map((c) => c.args),
      [{ id: two.id, newName: 'Zwei' }],
    );
    assert.equal((await users()).find((c) => c.id === two.id).name, 'Zwei');
    assert.equal((await users()).find((c) => c.id === one.id).name, 'One');

    p.check();
  });

  it("the menu's Rename opens the box; a refused rename keeps it open with the typed name", async (t) => {
    await clearUsers();
    const menuMade = await create('Menu Named');
    const p = await app.open(t);
    const { page } = p;
    p.onCommand('rename_collection', { refuse: 'Failed to rename collection: name taken' });
    p.expectConsoleError(/Failed to rename collection:/);
    await row(page, 'Menu Named').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Rename' }).click();
    const input = row(page, 'Menu Named').locator('input');
    await input.waitFor();
    await input.fill('Taken');
    const refused = page.waitForEvent('console', (m) => m.text().startsWith('Failed to rename collection:'));
    await input.press('Enter');
    await refused;
    await nextFrame(page);
    assert.equal(callsOf(p, 'rename_collection').length, 1);
    assert.equal(await input.inputValue(), 'Taken');
    assert.equal((await users()).find((c) => c.id === menuMade.id).name, 'Menu Named');
    p.check();
  });
});
