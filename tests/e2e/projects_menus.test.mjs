// The Projects workspace's menus and card buttons on a library that holds the fake home's
// projects, one of them indexed: the favourite button and menu entry, the entries for one and
// several projects and inside a collection, the background menu, the double-click, "Remove from
// List" with its question (the project and its assets leave the library), and the Properties
// panel's project tags. One page runs the steps in order.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { callsOf, cardOf, cards, projectsApp, propertiesPanel, search, until } from './projects_page.mjs';

describe('the Projects workspace menus', () => {
  const app = projectsApp();
  let sample, bare, upper, lower;
  let p;
  let page;
  const ids = {};
  let sampleAssets;

  const menuItem = (name) =>
    page.locator('.cm-card [role="menuitem"]').filter({ hasText: new RegExp(`^\\s*${name}\\s*›?\\s*$`) });
  const menuLabels = async () =>
    (await page.locator('.cm-card [role="menuitem"]').allTextContents()).map((t) => t.replace('›', '').trim());
  const closeMenu = async () => {
    await page.keyboard.press('Escape');
    await page.locator('.cm-card').waitFor({ state: 'detached' });
  };
  const favoriteInLibrary = async (file) =>
    (await app.ok('get_projects_from_db')).find((r) => r.path === file)?.isFavorite;
  const selectedPaths = () =>
    page.$$eval('.projects-grid .project-card.selected', (els) => els.map((e) => e.dataset.projectPath).sort());

  before(async () => {
    ({ sample, bare, upper, lower } = app.projects);
    for (const file of [sample, bare, upper, lower])
      await app.ok('upsert_project_in_db', { projectPath: file, projectName: path.basename(file, '.uproject') });
    await app.ok('index_project', { projectPath: sample, projectName: 'Sample1' });
    for (const r of await app.ok('get_projects_from_db')) ids[r.path] = r.id;
    sampleAssets = (await app.ok('page', { request: { limit: 1, filter: {} } })).total;
    assert.ok(sampleAssets > 0, 'the indexed project has assets');
    p = await app.page();
    page = p.page;
    p.onCommand('reveal_path_in_explorer', { answer: null });
    await p.openShell();
    await search(page, 'uproject');
    await until(async () => (await cards(page).count()) === 4, 'four cards');
  });

  after(async () => {
    await p?.close();
  });

  it('the favourite button and the menu entry toggle through the core and show its answer', async () => {
    const star = cardOf(page, bare).locator('button.favorite');
    assert.equal(await star.getAttribute('aria-label'), 'Add to favorites');
    await star.click();
    await until(async () => (await star.getAttribute('class')).includes('active'), 'the star on');
    assert.equal(await star.getAttribute('aria-label'), 'Remove from favorites');
    assert.deepEqual(
      callsOf(p, 'toggle_project_favorite').map((c) => c.args),
      [{ projectId: ids[bare] }],
    );
    assert.equal(await favoriteInLibrary(bare), true);
    assert.deepEqual(await selectedPaths(), [], 'the button selects nothing');

    await cardOf(page, bare).click({ button: 'right' });
    await menuItem('Remove from Favorites').click();
    await until(async () => !(await star.getAttribute('class')).includes('active'), 'the star off');
    assert.equal(await favoriteInLibrary(bare), false);
    p.check();
  });

  it('offers the entries for one project, for several, and inside a collection', async () => {
    await cardOf(page, sample).click({ button: 'right' });
    assert.deepEqual(await selectedPaths(), [sample]);
    assert.deepEqual(await menuLabels(), [
      'Add to Favorites',
      'Open in Unreal Editor',
      'Reveal in Explorer',
      'Copy Path',
      'New Collection from Selection',
      'Rescan Project',
      'Remove from List',
    ]);
    await menuItem('Copy Path').click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), sample);

    // Ctrl adds a second project; the menu then speaks of both.
    await cardOf(page, bare).click({ modifiers: ['Control'] });
    await cardOf(page, bare).click({ button: 'right' });
    assert.deepEqual(await selectedPaths(), [bare, sample].sort());
    assert.deepEqual(await menuLabels(), [
      'Add to Favorites',
      'Reveal in Explorer',
      'New Collection from Selection',
      'Remove 2 Projects',
    ]);
    await menuItem('New Collection from Selection').click();
    await until(
      async () => (await app.ok('list_project_collections')).some((c) => c.name === '2 Projects'),
      'the collection made',
    );
    const made = (await app.ok('list_project_collections')).find((c) => c.name === '2 Projects');
    const members = async () =>
      (await app.ok('get_project_collection_members', { collectionId: made.id })).sort().join();
    await until(async () => (await members()) === [ids[sample], ids[bare]].sort().join(), 'both projects in it');

    // Inside the collection: its members only, with "Remove from this Collection".
    await page.evaluate((id) => globalThis.__orlix.projectCollections.select(id), made.id);
    await until(async () => (await cards(page).count()) === 2, 'the collection shown');
    await cardOf(page, bare).click();
    await cardOf(page, bare).click({ button: 'right' });
    assert.ok((await menuLabels()).includes('Add to Collection'));
    await menuItem('Remove from this Collection').click();
    await until(async () => (await cards(page).count()) === 1, 'the project gone from the collection');
    assert.deepEqual(await app.ok('get_project_collection_members', { collectionId: made.id }), [ids[sample]]);
    // Inside a collection an empty grid says why.
    await search(page, 'zzz');
    await page.locator('.projects-grid .empty-state', { hasText: 'No matching projects' }).waitFor();
    await search(page, 'uproject');
    await page.locator('.projects-grid .empty-state').waitFor({ state: 'detached' });
    await page.evaluate(() => globalThis.__orlix.projectCollections.clear());
    await until(async () => (await cards(page).count()) === 4, 'every project by the search again');
    p.check();
  });

  it('selects all from the background menu, clears with Escape, and reveals a project on double-click', async () => {
    const box = await page.locator('.projects-grid .virtual-grid-scroll').boundingBox();
    await page.mouse.click(box.x + box.width - 20, box.y + box.height - 20, { button: 'right' });
    // The press on the background starts a marquee, which clears the selection first.
    assert.deepEqual(await menuLabels(), ['Select All']);
    await menuItem('Select All').click();
    assert.deepEqual(await selectedPaths(), [sample, bare, upper, lower].sort());
    await page.mouse.move(box.x + box.width - 20, box.y + box.height - 20);
    await page.keyboard.press('Escape');
    assert.deepEqual(await selectedPaths(), []);

    // A marquee from the padding before the first card to the middle of the second (by name:
    // Bare, then a Game).
    const first = await page.locator('.projects-grid .virtual-grid-item[data-index="0"]').boundingBox();
    const second = await page.locator('.projects-grid .virtual-grid-item[data-index="1"]').boundingBox();
    await page.mouse.move(first.x - 20, first.y - 10);
    await page.mouse.down();
    await page.mouse.move(first.x + 60, first.y + 60, { steps: 4 });
    await page.mouse.move(second.x + second.width / 2, second.y + second.height / 2, { steps: 4 });
    await until(async () => (await selectedPaths()).length === 2, 'two cards under the box');
    await page.mouse.up();
    const marked = await selectedPaths();
    assert.ok(marked.includes(bare) && (marked.includes(upper) || marked.includes(lower)), marked.join());
    await page.keyboard.press('Escape');

    const from = p.calls.length;
    await cardOf(page, upper).dblclick();
    await until(() => p.calls.slice(from).some((c) => c.cmd === 'reveal_path_in_explorer'), 'the reveal');
    assert.deepEqual(
      p.calls
        .slice(from)
        .filter((c) => c.cmd === 'reveal_path_in_explorer')
        .map((c) => c.args),
      [{ path: upper }],
    );
    p.check();
  });

  it('tags the selected project from the Properties panel', async () => {
    await cardOf(page, lower).click();
    const tags = propertiesPanel(page).locator('[data-field="tags"]');
    await tags.getByTitle('Add tag').click();
    const input = tags.getByPlaceholder('Tag name...');
    await input.fill('  hero ');
    await input.press('Enter');
    await tags.locator('.chip', { hasText: 'hero' }).waitFor();
    assert.equal(await input.count(), 0, 'the input closes');
    const tagIds = () => app.ok('get_project_tag_ids', { projectId: ids[lower] });
    const hero = (await app.ok('get_all_project_tags', { includeDeleted: false })).find((t) => t.name === 'hero');
    assert.deepEqual(await tagIds(), [hero.id]);
    await tags.locator('.chip', { hasText: 'hero' }).getByTitle('Remove tag').click();
    await tags.locator('.chip').waitFor({ state: 'detached' });
    assert.deepEqual(await tagIds(), []);
    p.check();
  });

  it('"Remove from List" asks, then the project and its assets leave the library and the grid', async () => {
    // The removal reports a change, and the refresh that follows would have the core find the
    // project again on disk through the editor's settings and register it anew: the page's
    // part ends at the refresh's request, which is answered here.
    p.onCommand('collect_project_hints', { answer: [] });
    await closeMenuIfOpen();
    await cardOf(page, sample).click({ button: 'right' });
    await menuItem('Remove from List').click();
    const dialog = page.getByRole('dialog');
    assert.equal(await dialog.locator('h2').innerText(), 'Remove Project');
    assert.equal(
      await dialog.locator('p').innerText(),
      'Remove "Sample1" from the library? Its assets will also be removed.',
    );
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(callsOf(p, 'delete_project').length, 0);

    await cardOf(page, sample).click({ button: 'right' });
    await menuItem('Remove from List').click();
    await dialog.getByRole('button', { name: 'Remove' }).click();
    await cardOf(page, sample).waitFor({ state: 'detached' });
    assert.deepEqual(
      callsOf(p, 'delete_project').map((c) => c.args),
      [{ projectId: ids[sample] }],
    );
    assert.ok(!(await app.ok('get_projects_from_db')).some((r) => r.path === sample));
    assert.equal((await app.ok('page', { request: { limit: 1, filter: {} } })).total, 0, 'no asset left');
    assert.deepEqual(await selectedPaths(), []);
    assert.equal(await cards(page).count(), 3);
    p.check();
  });

  async function closeMenuIfOpen() {
    if (await page.locator('.cm-card').count()) await closeMenu();
  }
});
