// The Tags panel in Chromium through the loopback door, on a small generated library whose
// tags the tests create, count, delete and restore. What the core stored is read back
// through the door.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { until } from './fixture.mjs';
import { chip, chipNames, tagsLibrary, tagsPanel as panel } from './tags_page.mjs';

// Opens the hover rail with the sort label and the filters.
async function openRail(page) {
  await panel(page).hover({ position: { x: 120, y: 300 } });
  await panel(page).getByRole('button', { name: 'Filter and sort tags' }).hover();
  const region = panel(page).getByRole('region', { name: 'Filter and sort tags' });
  await region.waitFor();
  return region;
}
const groupsShown = (page) =>
  panel(page)
    .locator('.tags-header')
    .evaluateAll((hs) => hs.map((h) => h.getAttribute('data-group')));

describe('the Tags panel', () => {
  const dialogs = [];
  const lib = tagsLibrary(5, {
    async prepare({ ok, ids, sql }) {
      // Counts 5, 3, 1 and 0, and eleven more tags to delete.
      for (const [name, n] of [
        ['gem-ruby', 5],
        ['gem-opal', 3],
        ['gem-jade', 1],
        ['gem-onyx', 0],
      ]) {
        const tag = await ok('create_tag', { name });
        if (n > 0) await ok('add_tags_to_assets', { assetIds: ids.slice(0, n), tagIds: [tag.id] });
      }
      for (let i = 1; i <= 6; i++) await ok('create_tag', { name: `x-${i}` });
      for (let i = 1; i <= 5; i++) await ok('create_tag', { name: `y-${i}` });
      // Enough tags that the list cannot draw them all.
      for (let i = 1; i <= 80; i++) await ok('create_tag', { name: `zz-${String(i).padStart(3, '0')}` });
      // A project tag on one project, for the Projects workspace.
      const project = Number(sql('SELECT id FROM projects ORDER BY id LIMIT 1'));
      const stage = await ok('create_project_tag', { name: 'stage-set' });
      await ok('add_tags_to_projects', { projectIds: [project], tagIds: [stage.id] });
    },
    async open({ p }) {
      p.page.on('dialog', (d) => {
        dialogs.push(d.message());
        void d.accept();
      });
      await p.openShell();
      await p.page.locator('.lm_tab', { hasText: 'Tags' }).click();
      await chip(p.page, 'gem-ruby').waitFor();
    },
  });
  const { ok, callsOf } = lib;

  it('Enter on a name that exists in another case selects it; a new name creates a custom tag', async () => {
    const { page } = lib.p;
    const box = panel(page).getByPlaceholder('Search or create tag...');
    await box.fill('GEM-Ruby');
    await box.press('Enter');
    await until(
      async () => (await panel(page).locator('.tag-item.selected .tag-name').allInnerTexts()).join() === 'gem-ruby',
      'gem-ruby selected',
    );
    assert.equal(await box.inputValue(), '');
    assert.deepEqual(callsOf('create_tag'), []);

    await box.fill('Purple');
    await panel(page).getByRole('button', { name: 'Create or find tag' }).click();
    await until(
      async () => callsOf('create_tag').length === 1 && (await box.inputValue()) === '',
      'created, box emptied',
    );
    // The list is long: the search brings the new chip into view.
    await box.fill('purp');
    await chip(page, 'Purple').waitFor();
    await box.fill('');
    assert.deepEqual(
      callsOf('create_tag').map((c) => c.args),
      [{ name: 'Purple', tagType: 'custom' }],
    );
    const stored = (await ok('get_all_tags', { includeDeleted: false })).find((t) => t.name === 'Purple');
    assert.equal(stored?.tagType, 'custom');
  });

  it('turning all three type filters off leaves all three on', async () => {
    const { page } = lib.p;
    const rail = await openRail(page);
    const pressed = () =>
      rail.locator('.type-filter').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-pressed')));
    await rail.getByRole('button', { name: 'Autotags' }).click();
    await rail.getByRole('button', { name: 'Custom tags' }).click();
    assert.deepEqual(await pressed(), ['false', 'false', 'true']);
    await until(async () => (await chipNames(page)).length === 0, 'no AI tags listed');
    await rail.getByRole('button', { name: 'AI tags' }).click();
    assert.deepEqual(await pressed(), ['true', 'true', 'true']);
    await chip(page, 'gem-ruby').waitFor();
    // Narrowed types keep the trigger shown and marked after the rail closes.
    await rail.getByRole('button', { name: 'Autotags' }).click();
    await page.mouse.move(5, 5);
    await rail.waitFor({ state: 'detached' });
    const trigger = panel(page).getByRole('button', { name: 'Filter and sort tags' });
    assert.equal(
      await trigger.evaluate((b) => b.classList.contains('active-filters') && b.classList.contains('visible')),
      true,
    );
    await (await openRail(page)).getByRole('button', { name: 'Autotags' }).click();
    assert.equal(await trigger.evaluate((b) => b.classList.contains('active-filters')), false);
    await page.mouse.move(5, 5);
  });

  it('"Most" groups counts 5, 3, 1, 0 in that order, kept after a reload', async () => {
    const { page } = lib.p;
    // The search keeps the generated library's own tags out of the way.
    const only = async () => {
      await panel(page).getByPlaceholder('Search or create tag...').fill('gem-');
      await until(async () => (await chipNames(page)).length === 4, 'the four gem tags');
    };
    await only();
    await (await openRail(page)).getByRole('button', { name: 'Next category' }).click();
    await until(async () => (await groupsShown(page)).join() === '5,3,1,0', 'groups 5, 3, 1, 0');
    assert.deepEqual(await chipNames(page), ['gem-ruby', 'gem-opal', 'gem-jade', 'gem-onyx']);
    await page.reload();
    await page.waitForFunction(() => globalThis.__ovDockInstance && document.querySelectorAll('.lm_tab').length > 0);
    await page.locator('.lm_tab', { hasText: 'Tags' }).click();
    await chip(page, 'gem-ruby').waitFor();
    await only();
    assert.deepEqual(await groupsShown(page), ['5', '3', '1', '0']);
    const rail = await openRail(page);
    assert.equal(await rail.getByRole('button', { name: 'Toggle state' }).innerText(), 'Most');
    await rail.getByRole('button', { name: 'Previous category' }).click();
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('orlix_tags_sort'))), {
      sortBy: 'az',
      sortDirection: 'asc',
    });
    await page.mouse.move(5, 5);
    await panel(page).getByPlaceholder('Search or create tag...').fill('');
  });

  it('deleting six selected tags asks first, five do not; the deleted view lists and restores them', async () => {
    const { page } = lib.p;
    const box = panel(page).getByPlaceholder('Search or create tag...');
    const deleteSelected = async (prefix, n) => {
      await box.fill(prefix);
      await until(async () => (await chipNames(page)).length === n, `${n} chips for ${prefix}`);
      // Leaving the box by Tab keeps the search; a click elsewhere would empty it.
      await box.press('Tab');
      await chip(page, `${prefix}1`).click();
      await chip(page, `${prefix}${n}`).click({ modifiers: ['Shift'] });
      await chip(page, `${prefix}2`).click({ button: 'right' });
      await page.locator('.cm-card .cm-item', { hasText: `Delete (${n})` }).click();
      await until(async () => (await chipNames(page)).length === 0, `${prefix} tags gone`);
    };
    await deleteSelected('x-', 6);
    assert.deepEqual(dialogs, ['Are you sure you want to delete 6 tags?']);
    await deleteSelected('y-', 5);
    assert.equal(dialogs.length, 1, 'five tags are deleted without asking');
    await box.fill('');
    const live = (await ok('get_all_tags', { includeDeleted: false })).map((t) => t.name);
    assert.ok(!live.some((n) => /^[xy]-/.test(n)), `left: ${live}`);

    await (await openRail(page)).getByTitle('Show deleted tags').click();
    await page.mouse.move(5, 5);
    await panel(page).getByPlaceholder('Search deleted tags...').waitFor();
    await until(async () => (await chipNames(page)).length === 11, 'eleven deleted tags');
    // One restored by its own button, the rest through the menu over a Ctrl+A selection.
    await chip(page, 'x-1').getByTitle('Restore tag').click();
    await until(async () => (await chipNames(page)).length === 10, 'x-1 restored');
    await panel(page).hover({ position: { x: 20, y: 200 } });
    await page.keyboard.press('Control+KeyA');
    await chip(page, 'y-5').click({ button: 'right' });
    await page.locator('.cm-card .cm-item', { hasText: 'Restore (10)' }).click();
    await until(async () => (await chipNames(page)).length === 0, 'all restored');
    const back = (await ok('get_all_tags', { includeDeleted: false })).filter((t) => /^[xy]-/.test(t.name));
    assert.equal(back.length, 11);
    await (await openRail(page)).getByTitle('Hide deleted tags').click();
    await page.mouse.move(5, 5);
    await box.fill('x-');
    await chip(page, 'x-6').waitFor();
    await box.fill('');
  });

  it('a marquee selects the chips under the box; with Ctrl it flips them', async () => {
    const { page } = lib.p;
    const box = panel(page).getByPlaceholder('Search or create tag...');
    await box.fill('gem-');
    await until(async () => (await chipNames(page)).length === 4, 'the four gem tags');
    await box.press('Tab');
    // Two chips to a row in this narrow panel: gem-jade and gem-onyx, then gem-opal and
    // gem-ruby. Content y: the search bar ends at 104, the header at 130, rows of 34 follow.
    const origin = await panel(page)
      .locator('.virtual-list-container')
      .evaluate((el) => {
        const r = el.getBoundingClientRect();
        return { x: r.left - el.scrollLeft, y: r.top - el.scrollTop };
      });
    const drawBox = async (from, to, modifiers = []) => {
      for (const m of modifiers) await page.keyboard.down(m);
      await page.mouse.move(origin.x + from.x, origin.y + from.y);
      await page.mouse.down();
      await page.mouse.move(origin.x + from.x + 3, origin.y + from.y + 3);
      assert.equal(
        await page.evaluate(() => document.body.classList.contains('drag-selecting')),
        false,
        'no box before 5 px',
      );
      await page.mouse.move(origin.x + to.x, origin.y + to.y, { steps: 4 });
      assert.equal(await page.evaluate(() => document.body.classList.contains('drag-selecting')), true);
      await page.mouse.up();
      for (const m of modifiers) await page.keyboard.up(m);
    };
    const selectedNames = () => panel(page).locator('.tag-item.selected .tag-name').allInnerTexts();
    await chip(page, 'gem-ruby').click();

    // From the header's empty left end down over the first column of both rows.
    await drawBox({ x: 20, y: 115 }, { x: 60, y: 180 });
    await until(async () => (await selectedNames()).join() === 'gem-jade,gem-opal', 'first column selected');
    assert.equal(
      await panel(page)
        .locator('.marquee')
        .evaluate((el) => getComputedStyle(el).display),
      'none',
    );
    // The click that ends the box does not clear what it selected.
    assert.deepEqual(await selectedNames(), ['gem-jade', 'gem-opal']);

    // With Ctrl a box over gem-jade and gem-onyx flips them.
    await drawBox({ x: 20, y: 140 }, { x: 200, y: 150 }, ['Control']);
    await until(async () => (await selectedNames()).join() === 'gem-onyx,gem-opal', 'flipped');

    // A plain press on the empty space clears the selection.
    await page.mouse.click(origin.x + 20, origin.y + 250);
    await until(async () => (await selectedNames()).length === 0, 'selection cleared');
    await box.fill('');
  });

  it('the list draws only the rows in view', async () => {
    const { page } = lib.p;
    await until(async () => (await chipNames(page)).length > 0, 'chips drawn');
    const listed = (await ok('get_all_tags', { includeDeleted: false })).length;
    assert.ok(listed > 80);
    const drawn = await panel(page).locator('.tag-item').count();
    assert.ok(drawn > 0 && drawn < listed / 2, `${drawn} of ${listed} chips drawn`);
    await panel(page)
      .locator('.virtual-list-container')
      .evaluate((el) => (el.scrollTop = el.scrollHeight));
    await chip(page, 'zz-080').waitFor();
    assert.equal(await chip(page, 'gem-jade').count(), 0);
    await panel(page)
      .locator('.virtual-list-container')
      .evaluate((el) => (el.scrollTop = 0));
    await chip(page, 'gem-jade').waitFor();
    // Scrolled to the end, a filter that leaves a shorter list shows its end, and its start
    // once scrolled back: every tag of the filter is reached.
    const others = (await ok('get_all_tags', { includeDeleted: false }))
      .filter((t) => t.tagType.toLowerCase() !== 'custom')
      .map((t) => t.name);
    assert.ok(others.length > 0, 'the library has tags that are not custom');
    const list = panel(page).locator('.virtual-list-container');
    await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await chip(page, 'zz-080').waitFor();
    const rail = await openRail(page);
    await rail.getByRole('button', { name: 'Custom tags' }).click();
    const seen = new Set();
    await until(async () => {
      const names = await chipNames(page);
      names.forEach((n) => seen.add(n));
      return names.length > 0 && names.every((n) => others.includes(n));
    }, 'the end of the shorter list');
    await list.evaluate((el) => (el.scrollTop = 0));
    await until(async () => {
      (await chipNames(page)).forEach((n) => seen.add(n));
      return others.every((n) => seen.has(n));
    }, 'every tag of the filter reached');
    await rail.getByRole('button', { name: 'Custom tags' }).click();
    await page.mouse.move(5, 5);
    await panel(page)
      .locator('.virtual-list-container')
      .evaluate((el) => (el.scrollTop = 0));
    await chip(page, 'gem-jade').waitFor();
  });

  it('the Projects workspace lists project tags as custom with their project counts and creates project tags', async () => {
    const { page } = lib.p;
    const workspace = async (name) => {
      await page.getByRole('button', { name: 'Select workspace' }).click();
      await page.getByRole('menuitem', { name }).click();
    };
    await workspace('Projects');
    await chip(page, 'stage-set').waitFor();
    await until(
      async () => (await chip(page, 'stage-set').locator('.tag-count').innerText()) === '1',
      'one project counted',
    );
    assert.equal(await chip(page, 'gem-ruby').count(), 0);
    assert.deepEqual(
      callsOf('get_all_project_tags').map((c) => c.args),
      [{ includeDeleted: false }],
    );

    const box = panel(page).getByPlaceholder('Search or create tag...');
    await box.fill('Workshop');
    await box.press('Enter');
    await chip(page, 'Workshop').waitFor();
    assert.deepEqual(
      callsOf('create_project_tag').map((c) => c.args),
      [{ name: 'Workshop' }],
    );
    assert.deepEqual(
      callsOf('create_tag').map((c) => c.args.name),
      ['Purple'],
    );
    assert.ok((await ok('get_all_project_tags', { includeDeleted: false })).some((t) => t.name === 'Workshop'));

    // Every project tag is a custom one: without that type none is listed.
    const rail = await openRail(page);
    await rail.getByRole('button', { name: 'Custom tags' }).click();
    await until(async () => (await chipNames(page)).length === 0, 'no chips without custom tags');
    await rail.getByRole('button', { name: 'Custom tags' }).click();
    await chip(page, 'Workshop').waitFor();
    await page.mouse.move(5, 5);

    await workspace('UE Library');
    await chip(page, 'gem-ruby').waitFor();
  });
});
