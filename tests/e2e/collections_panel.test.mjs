// The collections panel in Chromium through the loopback door, on a library without projects:
// the empty state, the inline new-collection row, F2 renames and deleting several collections.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openPage, startApp } from './fixture.mjs';

const row = (page, name) => page.locator(`[role="treeitem"][aria-label="Select ${name} collection"]`);
const callsOf = (p, cmd) => p.calls.filter((c) => c.cmd === cmd);

describe('collections panel on a library without projects', () => {
  let server;
  let browser;

  before(async () => {
    server = await startApp();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  const users = async () => (await server.invoke('list_collections')).ok.filter((c) => !c.isSystem && !c.id.startsWith('system:'));
  const clearUsers = async () => {
    for (const c of await users()) if (!c.parentId) assert.deepEqual(await server.invoke('delete_collection', { id: c.id }), { ok: null });
  };
  const create = async (name, extra = {}) => (await server.invoke('create_collection', { name, ...extra })).ok;

  async function open(t) {
    const p = await openPage(browser, server);
    t.after(() => p.close());
    await p.openShell();
    return p;
  }

  it('offers the first collection on an empty library; spaces create nothing and "Alpha" is created and selected alone', async (t) => {
    await clearUsers();
    await create('Before'); // selected first, to see the new one replace the selection
    const before = (await users())[0];
    const p = await open(t);
    const { page } = p;
    await row(page, 'Before').click();
    assert.deepEqual(await server.invoke('delete_collection', { id: before.id }), { ok: null });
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
    assert.deepEqual(await page.locator('[role="treeitem"][aria-selected="true"]').evaluateAll((els) => els.map((e) => e.dataset.nodeId)), [alpha.id]);
    p.check();
  });

  it('a click outside commits the typed name; Escape closes the row without creating', async (t) => {
    await clearUsers();
    await create('Keep');
    const p = await open(t);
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

  it('F2 renames the one selected collection; not with two selected', async (t) => {
    await clearUsers();
    const one = await create('One');
    const two = await create('Two');
    const p = await open(t);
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
    assert.deepEqual(callsOf(p, 'rename_collection').map((c) => c.args), [{ id: two.id, newName: 'Zwei' }]);
    assert.equal((await users()).find((c) => c.id === two.id).name, 'Zwei');
    assert.equal((await users()).find((c) => c.id === one.id).name, 'One');

    p.check();
  });

  it('"Delete 2 collections" asks first; Escape deletes nothing, confirming removes both', async (t) => {
    await clearUsers();
    const a = await create('Del A');
    const b = await create('Del B');
    const keep = await create('Del Keep');
    const p = await open(t);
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
    assert.deepEqual(callsOf(p, 'delete_collection').map((c) => c.args.id).sort(), [a.id, b.id].sort());
    assert.deepEqual((await users()).map((c) => c.id), [keep.id]);
    await row(page, 'Del Keep').waitFor();
    p.check();
  });
});

const nextFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));

async function assertFocused(locator) {
  await locator.page().waitForFunction((el) => document.activeElement === el, await locator.elementHandle());
}
