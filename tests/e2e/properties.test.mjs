// The Properties panel's chips and add inputs on a small generated library the tests change:
// the shared tags of two assets, a collection typed in another letter case, and the keys of
// the add input.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { row } from './collections_tree_page.mjs';
import { changeArgs } from './harness.mjs';
import { callsOf, choose, eventually, headerText, panel, propertiesLibrary } from './properties_page.mjs';
import { until } from './fixture.mjs';

describe("the Properties panel's tags and collections", () => {
  const lib = propertiesLibrary();
  // A page with the asset `id` chosen and the add input of its field `name` open.
  const openAdding = async (t, id, name, button, placeholder) => {
    const p = await lib.open(t);
    await choose(p.page, [id]);
    await headerText(p.page);
    const field = panel(p.page).locator(`[data-field="${name}"]`);
    await field.getByTitle(button).click();
    return { p, page: p.page, field, input: field.getByPlaceholder(placeholder) };
  };

  it('shows a tag two assets share once; its × removes it from both, and an empty tag input changes nothing', async (t) => {
    const p = await lib.open(t);
    const { page } = p;
    await choose(page, [lib.ids[0], lib.ids[1]]);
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
    assert.deepEqual(callsOf(p, 'remove_tags_from_assets')[0].args.assetIds, [lib.ids[0], lib.ids[1]]);
    for (const id of [lib.ids[0], lib.ids[1]])
      await eventually(async () => !(await lib.details(id)).tags.includes('shared'), `asset ${id} without the tag`);
    p.check();
  });

  it('adds to a collection named in another letter case, and the collections are listed again at once', async (t) => {
    const crates = await lib.ok('create_collection', { name: 'Crates' });
    const { p, page, field, input } = await openAdding(
      t,
      lib.ids[3],
      'collections',
      'Add to collection',
      'Search or create collection...',
    );
    await input.fill('cRATES');
    await field.locator('.suggestions').getByText('#Crates').waitFor();
    const listedBefore = callsOf(p, 'list_collections').length;
    await input.press('Enter');
    await field.locator('.chip', { hasText: 'Crates' }).waitFor();
    assert.deepEqual(callsOf(p, 'create_collection'), []);
    assert.deepEqual(
      callsOf(p, 'add_assets_to_collection').map((c) => changeArgs(c.cmd, c.args)),
      [{ collectionId: crates.id, assetIds: [lib.ids[3]] }],
    );
    // The collections store lists afresh right after the change, so the tree's count follows.
    await until(() => callsOf(p, 'list_collections').length === listedBefore + 1, 'the store listing again');
    const named = async () =>
      (await lib.ok('list_collections'))
        .filter((c) => c.name.toLowerCase() === 'crates')
        .map((c) => [c.id, c.itemCount]);
    await eventually(
      async () => JSON.stringify(await named()) === JSON.stringify([[crates.id, 1]]),
      'one "Crates" holding the asset',
    );
    const treeCount = () => row(page, 'Crates').locator('.count .animated-count').getAttribute('data-final');
    await eventually(async () => (await treeCount()) === '1', 'the tree row counting the asset');
    p.check();
  });

  it('Arrow Up from the first suggestion chooses none and Enter adds the typed text; spaces cannot be confirmed', async (t) => {
    const { p, page, field, input } = await openAdding(t, lib.ids[5], 'tags', 'Add tag', 'Search or add tag...');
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
    assert.deepEqual(
      callsOf(p, 'create_tag').map((c) => c.args),
      [{ name: 'sha', tagType: 'custom' }],
    );
    await eventually(async () => (await lib.details(lib.ids[5])).tags.includes('sha'), 'the typed tag on the asset');
    assert.ok(!(await lib.details(lib.ids[5])).tags.includes('shared'), 'not the suggestion');
    p.check();
  });
});
