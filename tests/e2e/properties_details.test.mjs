// One asset in the Properties panel on a small generated library the tests change: the
// description as text, sizes, plugin tags, the path on the clipboard and the animated values.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { activate } from './gallery_grid_page.mjs';
import { callsOf, choose, eventually, panel, propertiesLibrary, settled } from './properties_page.mjs';
import { until } from './fixture.mjs';

describe('one asset in the Properties panel', () => {
  const lib = propertiesLibrary();

  it('saves a description as text, keeps it over a reload, and puts the old text back when a save is refused', async (t) => {
    const p = await lib.open(t);
    const { page } = p;
    await choose(page, [lib.ids[4]]);
    const box = panel(page).getByPlaceholder('Add description...');
    await box.fill('  <b>x</b>  ');
    await box.press('Enter');
    await until(() => callsOf(p, 'set_asset_description').length === 1, 'the save');
    assert.deepEqual(callsOf(p, 'set_asset_description')[0].args, { assetId: lib.ids[4], description: '<b>x</b>' });
    await eventually(async () => (await lib.details(lib.ids[4])).description === '<b>x</b>', 'the stored description');

    await page.reload();
    await page.waitForSelector('.lm_tab');
    await activate(page, 'system:all');
    await choose(page, [lib.ids[4]]);
    await page.waitForFunction(
      () => document.querySelector('[data-panel="PropertiesPanel"] textarea')?.value === '<b>x</b>',
    );
    assert.equal(await panel(page).locator('b').count(), 0, 'never inserted as markup');

    p.onCommand('set_asset_description', { refuse: 'database is locked' });
    p.expectConsoleError(/Failed to update description:/);
    await box.fill('changed');
    await box.press('Enter');
    await until(() => callsOf(p, 'set_asset_description').length === 2, 'the refused save');
    await page.waitForFunction(
      () => document.querySelector('[data-panel="PropertiesPanel"] textarea')?.value === '<b>x</b>',
    );
    assert.equal((await lib.details(lib.ids[4])).description, '<b>x</b>');
    p.check();
  });

  it('shows 1,536 bytes as 1.5 KB, a "plugin:" tag under Plugin Dependencies, and copies the path', async (t) => {
    const p = await lib.open(t);
    const { page } = p;
    await choose(page, [lib.small]);
    await settled(page);
    const size = panel(page).locator('[data-field="size"]');
    await size.getByText('Asset:').waitFor();
    assert.equal(
      (await size.innerText()).replace(/\s+/g, ' ').trim(),
      'SIZE Asset: 1.5 KB Dependencies: — Total: 1.5 KB',
    );

    await panel(page).getByTitle('Copy Path').click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), (await lib.details(lib.small)).path);

    await choose(page, [lib.plugged]);
    const plugins = panel(page).locator('[data-field="plugins"]');
    await plugins.waitFor();
    assert.deepEqual(await plugins.locator('.chip').allInnerTexts(), ['Niagara']);
    assert.ok((await panel(page).locator('[data-field="tags"]').innerText()).includes('#plugin:Niagara'));
    p.check();
  });

  it('animated values settle exactly on their final text', async (t) => {
    const p = await lib.open(t, { clock: true });
    const { page } = p;
    const asset = panel(page).locator('[data-field="size"] .row').first().locator('.shown');
    await choose(page, [lib.ids[6]]);
    await panel(page).locator('[data-field="size"]').waitFor();
    await page.clock.runFor(500);
    const other = await asset.textContent();
    assert.notEqual(other, '1.5 KB');
    const { name } = await lib.details(lib.small);
    await choose(page, [lib.small]);
    await panel(page).locator('.header', { hasText: name }).waitFor();
    // Frames run only as the clock moves: the value churns for 240 ms, then stands exactly.
    await page.clock.runFor(400);
    assert.equal(await asset.textContent(), '1.5 KB');
    await settled(page);
    p.check();
  });
});
