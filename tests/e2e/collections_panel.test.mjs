// The collections panel in Chromium through the loopback door, on a library without projects:
// the empty state, the inline new-collection row and deleting several collections.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { callsOf, panelApp, row } from './collections_panel_page.mjs';

describe('collections panel on a library without projects', () => {
  const app = panelApp();
  const { users, clearUsers, create } = app;

  it('offers the first collection on an empty library; spaces create nothing and "Alpha" is created and selected alone', async (t) => {
    await clearUsers();
    await create('Before'); // selected first, to see the new one replace the selection
    const before = (await users())[0];
    const p = await app.open(t);
    const { page } = p;
    await row(page, 'Before').click();
    assert.deepEqual(await app.server.invoke('delete_collection', { id: before.id }), { ok: null });
    await page.evaluate(() => globalThis.__orlix.collections.loadCollections());

    const panel = page.getByRole('group', { name: 'Collections panel' });
    await panel.getByText('No collections yet').waitFor();
    await panel.getByRole('button', { name: 'Create your first collection' }).click();
    const box = panel.getByPlaceholder('Collection name');
    await box.waitFor();
    await assertFocused(box);
    await box.fill('   ');
    await box.press('Enter');
    await box.waitFor({ state: 'detached' });
    assert.deepEqual(callsOf(p, 'create_collection'), []);
    assert.deepEqual(await users(), []);

    // The footer's button opens the row too.
    await page.getByRole('button', { name: 'Create new collection' }).click();
    await box.waitFor();
    await box.fill('  Alpha ');
    await box.press('Enter');
    await row(page, 'Alpha').waitFor();
    await box.waitFor({ state: 'detached' });
    const [alpha] = await users();
    assert.equal(alpha.name, 'Alpha');
    assert.equal(alpha.parentId ?? null, null);
    assert.equal(await panel.getByText('No collections yet').count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('ov_active_collection')), alpha.id);
    assert.deepEqual(
      await page
        .locator('[role="treeitem"][aria-selected="true"]')
        .evaluateAll((els) => els.map((e) => e.dataset.nodeId)),
      [alpha.id],
    );
    p.check();
  });

  it('a click outside commits the typed name; Escape closes the row without creating', async (t) => {
    await clearUsers();
    await create('Keep');
    const p = await app.open(t);
    const { page } = p;
    const box = page.getByPlaceholder('Collection name');
    await page.getByRole('button', { name: 'Create new collection' }).click();
    await box.fill('Gone');
    await page.keyboard.press('Escape');
    await box.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Create new collection' }).click();
    await box.fill('Outside');
    await page.locator('.system-entries').click({ position: { x: 2, y: 2 } });
    await row(page, 'Outside').waitFor();
    assert.deepEqual((await users()).map((c) => c.name).sort(), ['Keep', 'Outside']);
    assert.equal(callsOf(p, 'create_collection').length, 1);
    p.check();
  });

  it('"Delete 2 collections" asks first; Escape deletes nothing, confirming removes both', async (t) => {
    await clearUsers();
    const a = await create('Del A');
    const b = await create('Del B');
    const keep = await create('Del Keep');
    const p = await app.open(t);
    const { page } = p;
    const ask = async () => {
      await row(page, 'Del A').click();
      await row(page, 'Del B').click({ modifiers: ['Control'] });
      await row(page, 'Del B').click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Delete 2 collections' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.waitFor();
      assert.equal(await dialog.locator('h2').innerText(), 'Delete 2 Collections');
      assert.equal(
        await dialog.locator('p').innerText(),
        '2 collections will be permanently deleted. Assets in these collections will not be deleted.',
      );
      return dialog;
    };
    const dialog = await ask();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(callsOf(p, 'delete_collection'), []);
    assert.equal((await users()).length, 3);

    await (await ask()).getByRole('button', { name: 'Delete', exact: true }).click();
    await row(page, 'Del A').waitFor({ state: 'detached' });
    await row(page, 'Del B').waitFor({ state: 'detached' });
    assert.deepEqual(
      callsOf(p, 'delete_collection')
        .map((c) => c.args.id)
        .sort(),
      [a.id, b.id].sort(),
    );
    assert.deepEqual(
      (await users()).map((c) => c.id),
      [keep.id],
    );
    await row(page, 'Del Keep').waitFor();
    p.check();
  });
});

async function assertFocused(locator) {
  await locator.page().waitForFunction((el) => document.activeElement === el, await locator.elementHandle());
}
