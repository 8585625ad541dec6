// The Properties panel on a small generated library the tests change: one asset's details and
// description, the shared tags of two assets, adding to a collection typed in another case,
// and the add input's keys.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openPage, startApp } from './fixture.mjs';
import { activate, until } from './gallery_grid_page.mjs';
import { indexedSampleLibrary } from './harness.mjs';
import { callsOf, choose, eventually, headerText, panel, settled } from './properties_page.mjs';

describe('the Properties panel on a small library', () => {
  let lib;
  let server;
  let browser;
  let ids; // by name
  let small; // the asset the test gives 1,536 bytes
  let plugged; // the asset with a "plugin:" tag and no plugin list
  const ok = async (cmd, args = {}) => {
    const answer = await server.invoke(cmd, args);
    assert.ok('ok' in answer, `${cmd}: ${JSON.stringify(answer)}`);
    return answer.ok;
  };
  const details = (id) => ok('get_asset_details', { assetId: id });
  const sql = (text) => execFileSync('sqlite3', [lib.db, text]).toString().trim();

  before(async () => {
    lib = indexedSampleLibrary('props', ['--assets', '8', '--seed', '11', '--malformed', '0']);
    ids = sql('SELECT id FROM assets ORDER BY name, id').split('\n').map(Number);
    [small, plugged] = [ids[0], ids[2]];
    // The pass stores whole kilobytes; the copy of the test holds a size between them.
    sql(`UPDATE assets SET size_bytes = 1536, total_size_bytes = 1536 WHERE id = ${small}`);
    sql(`UPDATE assets SET plugin_dependencies_json = NULL WHERE id = ${plugged}`);
    server = await startApp({ localAppData: lib.dataDir });
    const shared = await ok('create_tag', { name: 'shared' });
    await ok('add_tags_to_assets', { assetIds: [ids[0], ids[1]], tagIds: [shared.id] });
    const plugin = await ok('create_tag', { name: 'plugin:Niagara' });
    await ok('add_tags_to_assets', { assetIds: [plugged], tagIds: [plugin.id] });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    if (lib) rmSync(lib.root, { recursive: true, force: true });
  });

  async function open(t, { clock = false } = {}) {
    const p = await openPage(browser, server);
    t.after(() => p.close());
    p.expectConsoleError(/Failed to load resource: the server responded with a status of 404/);
    if (clock) await p.page.clock.install();
    await p.openShell();
    await activate(p.page, 'system:all');
    return p;
  }

  it('shows a tag two assets share once; its × removes it from both, and an empty tag input changes nothing', async (t) => {
    const p = await open(t);
    const { page } = p;
    await choose(page, [ids[0], ids[1]]);
    assert.equal(await headerText(page), '2 Assets Selected');
    const chips = panel(page).locator('[data-group="tags"] .chip');
    await chips.filter({ hasText: 'shared' }).waitFor();
    assert.equal(await chips.filter({ hasText: /^shared/ }).count(), 1);

    await panel(page).getByTitle('Add tag').click();
    const input = panel(page).getByPlaceholder('Add tag...');
    await input.waitFor();
    await input.press('Enter');
    await panel(page).getByTitle('Confirm (Enter)').waitFor();
    assert.ok(await panel(page).getByTitle('Confirm (Enter)').isDisabled());
    assert.deepEqual([...callsOf(p, 'create_tag'), ...callsOf(p, 'add_tags_to_assets')], []);

    await chips.filter({ hasText: 'shared' }).getByRole('button').click();
    await until(() => callsOf(p, 'remove_tags_from_assets').length === 1, 'the removal');
    await chips.filter({ hasText: 'shared' }).waitFor({ state: 'detached' });
    assert.deepEqual(callsOf(p, 'remove_tags_from_assets')[0].args.assetIds, [ids[0], ids[1]]);
    for (const id of [ids[0], ids[1]]) await eventually(async () => !(await details(id)).tags.includes('shared'), `asset ${id} without the tag`);
    p.check();
  });

  it('adds to a collection named in another letter case, and the collections are listed again at once', async (t) => {
    const crates = await ok('create_collection', { name: 'Crates' });
    const p = await open(t);
    const { page } = p;
    await choose(page, [ids[3]]);
    await headerText(page);
    const field = panel(page).locator('[data-field="collections"]');
    await field.getByTitle('Add to collection').click();
    const input = field.getByPlaceholder('Search or create collection...');
    await input.fill('cRATES');
    await field.locator('.suggestions').getByText('#Crates').waitFor();
    const listedBefore = callsOf(p, 'list_collections').length;
    await input.press('Enter');
    await field.locator('.chip', { hasText: 'Crates' }).waitFor();
    assert.deepEqual(callsOf(p, 'create_collection'), []);
    assert.deepEqual(callsOf(p, 'add_assets_to_collection').map((c) => c.args), [{ collectionId: crates.id, assetIds: [ids[3]] }]);
    // The collections store lists afresh right after the change, so the tree's count follows.
    await until(() => callsOf(p, 'list_collections').length === listedBefore + 1, 'the store listing again');
    const named = async () => (await ok('list_collections')).filter((c) => c.name.toLowerCase() === 'crates').map((c) => [c.id, c.itemCount]);
    await eventually(async () => JSON.stringify(await named()) === JSON.stringify([[crates.id, 1]]), 'one "Crates" holding the asset');
    p.check();
  });

  it('saves a description as text, keeps it over a reload, and puts the old text back when a save is refused', async (t) => {
    const p = await open(t);
    const { page } = p;
    await choose(page, [ids[4]]);
    const box = panel(page).getByPlaceholder('Add description...');
    await box.fill('  <b>x</b>  ');
    await box.press('Enter');
    await until(() => callsOf(p, 'set_asset_description').length === 1, 'the save');
    assert.deepEqual(callsOf(p, 'set_asset_description')[0].args, { assetId: ids[4], description: '<b>x</b>' });
    await eventually(async () => (await details(ids[4])).description === '<b>x</b>', 'the stored description');

    await page.reload();
    await page.waitForSelector('.lm_tab');
    await activate(page, 'system:all');
    await choose(page, [ids[4]]);
    await page.waitForFunction(() => document.querySelector('[data-panel="PropertiesPanel"] textarea')?.value === '<b>x</b>');
    assert.equal(await panel(page).locator('b').count(), 0, 'never inserted as markup');

    p.onCommand('set_asset_description', { refuse: 'database is locked' });
    p.expectConsoleError(/Failed to update description:/);
    await box.fill('changed');
    await box.press('Enter');
    await until(() => callsOf(p, 'set_asset_description').length === 2, 'the refused save');
    await page.waitForFunction(() => document.querySelector('[data-panel="PropertiesPanel"] textarea')?.value === '<b>x</b>');
    assert.equal((await details(ids[4])).description, '<b>x</b>');
    p.check();
  });

  it('shows 1,536 bytes as 1.5 KB, a "plugin:" tag under Plugin Dependencies, and copies the path', async (t) => {
    const p = await open(t);
    const { page } = p;
    await choose(page, [small]);
    await settled(page);
    const size = panel(page).locator('[data-field="size"]');
    await size.getByText('Asset:').waitFor();
    assert.equal((await size.innerText()).replace(/\s+/g, ' ').trim(), 'SIZE Asset: 1.5 KB Dependencies: — Total: 1.5 KB');

    await panel(page).getByTitle('Copy Path').click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), (await details(small)).path);

    await choose(page, [plugged]);
    const plugins = panel(page).locator('[data-field="plugins"]');
    await plugins.waitFor();
    assert.deepEqual(await plugins.locator('.chip').allInnerTexts(), ['Niagara']);
    assert.ok((await panel(page).locator('[data-field="tags"]').innerText()).includes('#plugin:Niagara'));
    p.check();
  });

  it('Arrow Up from the first suggestion chooses none and Enter adds the typed text; spaces cannot be confirmed', async (t) => {
    const p = await open(t);
    const { page } = p;
    await choose(page, [ids[5]]);
    await headerText(page);
    const field = panel(page).locator('[data-field="tags"]');
    await field.getByTitle('Add tag').click();
    const input = field.getByPlaceholder('Search or add tag...');
    await input.waitFor();
    await page.waitForFunction(() => document.activeElement?.placeholder === 'Search or add tag...');
    await input.pressSequentially('   ');
    assert.ok(await field.getByTitle('Confirm (Enter)').isDisabled());
    await input.fill('');
    await input.pressSequentially('sha');
    const entries = field.locator('.suggestions button');
    await entries.first().waitFor();
    assert.deepEqual(await entries.locator('.name').allInnerTexts(), ['#shared']);
    await input.press('ArrowDown');
    assert.equal(await field.locator('.suggestions .selected').count(), 1);
    await input.press('ArrowUp');
    assert.equal(await field.locator('.suggestions .selected').count(), 0);
    await input.press('Enter');
    await field.locator('.chip', { hasText: '#sha' }).waitFor();
    assert.deepEqual(callsOf(p, 'create_tag').map((c) => c.args), [{ name: 'sha', tagType: 'custom' }]);
    await eventually(async () => (await details(ids[5])).tags.includes('sha'), 'the typed tag on the asset');
    assert.ok(!(await details(ids[5])).tags.includes('shared'), 'not the suggestion');
    p.check();
  });

  it('animated values settle exactly on their final text', async (t) => {
    const p = await open(t, { clock: true });
    const { page } = p;
    const asset = panel(page).locator('[data-field="size"] .row').first().locator('.shown');
    await choose(page, [ids[6]]);
    await panel(page).locator('[data-field="size"]').waitFor();
    await page.clock.runFor(500);
    const other = await asset.textContent();
    assert.notEqual(other, '1.5 KB');
    const { name } = await details(small);
    await choose(page, [small]);
    await panel(page).locator('.header', { hasText: name }).waitFor();
    // Frames run only as the clock moves: the value churns for 240 ms, then stands exactly.
    await page.clock.runFor(400);
    assert.equal(await asset.textContent(), '1.5 KB');
    await settled(page);
    p.check();
  });
});
