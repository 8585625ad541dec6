// The project collections in the sidebar of the Projects workspace, in Chromium through the
// loopback door: the system entries' counts as projects join collections, creating, renaming
// (F2 and the menu), deleting after the question, and clearing by a press on empty space.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { pauseClock } from './fixture.mjs';
import { row, rowNames } from './collections_tree_page.mjs';
import {
  PROJECTS,
  active,
  callsOf,
  collectionId,
  countOf,
  entry,
  ok,
  panel,
  projectsApp,
  settleCounts,
  sharedPage,
  stored,
  switchWorkspace,
} from './project_collections_page.mjs';

describe('project collections in the sidebar', () => {
  const app = projectsApp();

  it('Unsorted counts the projects in no collection, favourites too; the counts follow the store and the door', async (t) => {
    const p = await sharedPage(app, t, [['Shooters'], ['Puzzles']], { members: { Shooters: ['Alpha'] } });
    const { page } = p;
    // Gamma is a favourite in no collection: it counts in Favorites and in Unsorted.
    await settleCounts(page, { All: 4, Favorites: 1, Unsorted: 3 });
    assert.equal(await countOf(row(page, 'Shooters')), '1');

    await page.evaluate(
      ([id, c]) => globalThis.__orlix.projects.addProjectsToCollection([id], c),
      [app.ids.Beta, collectionId('Shooters')],
    );
    await settleCounts(page, { All: 4, Favorites: 1, Unsorted: 2 });
    assert.equal(await countOf(row(page, 'Shooters')), '2');

    // Added behind the page's back: entering the workspace again loads the collections anew.
    await ok(app.server, 'add_projects_to_collection', {
      collectionId: collectionId('Puzzles'),
      projectIds: [app.ids.Gamma, app.ids.Alpha],
    });
    await switchWorkspace(page, 'UE Library');
    await page.getByRole('group', { name: 'Collections panel' }).waitFor();
    await switchWorkspace(page, 'Projects');
    await settleCounts(page, { All: 4, Favorites: 1, Unsorted: 1 });
    assert.equal(await countOf(row(page, 'Puzzles')), '2');
    assert.equal(await countOf(entry(page, 'project-system:trash')), '0');
  });

  it('a system entry or a row becomes the one active collection; a press on empty space clears it', async (t) => {
    const p = await sharedPage(app, t, [['Shooters'], ['Puzzles']]);
    const { page } = p;
    await entry(page, 'project-system:favorites').click();
    assert.equal(await active(page), 'project-system:favorites');
    assert.equal(await entry(page, 'project-system:favorites').getAttribute('aria-current'), 'true');

    await row(page, 'Puzzles').click();
    assert.equal(await active(page), collectionId('Puzzles'));
    assert.equal(await entry(page, 'project-system:favorites').getAttribute('aria-current'), null);

    const line = await panel(page).locator('[role="separator"]').boundingBox();
    await page.mouse.click(line.x + line.width / 2, line.y + line.height / 2);
    assert.equal(await active(page), null);
  });

  it('creates a project collection from the inline row; a blank name or Escape creates nothing', async (t) => {
    const p = await sharedPage(app, t, []);
    const { page } = p;
    await panel(page).getByText('No collections yet').waitFor();
    await panel(page).getByRole('button', { name: 'Create your first collection' }).click();
    const box = panel(page).getByPlaceholder('Collection name');
    // Keys go to the row only once it has the focus, which it takes after it is drawn.
    const boxFocused = () =>
      page.waitForFunction(() => document.activeElement?.getAttribute('placeholder') === 'Collection name');
    await box.waitFor();
    await boxFocused();
    await page.keyboard.type('  Racing  ');
    await page.keyboard.press('Enter');
    await row(page, 'Racing').waitFor();
    const [made] = callsOf(p, 'create_project_collection');
    assert.match(made.args.id, /^pcol-\d+-[0-9a-z]{6}$/);
    assert.deepEqual({ ...made.args, id: '' }, { id: '', name: 'Racing', parentId: null, color: null });
    assert.deepEqual(await stored(app.server), { Racing: [null, 0] });
    assert.equal(await panel(page).getByText('No collections yet').count(), 0);

    // The footer's button opens the row in this workspace too.
    await page.getByRole('button', { name: 'Create new collection' }).click();
    await box.waitFor();
    await boxFocused();
    await page.keyboard.type('   ');
    await page.keyboard.press('Enter');
    await box.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Create new collection' }).click();
    await box.waitFor();
    await boxFocused();
    await page.keyboard.type('Dropped');
    await page.keyboard.press('Escape');
    await box.waitFor({ state: 'detached' });
    assert.equal(callsOf(p, 'create_project_collection').length, 1);
    assert.deepEqual(Object.keys(await stored(app.server)), ['Racing']);
  });

  it("F2 renames the active row; the menu's Rename opens the box 50 ms later", async (t) => {
    const p = await sharedPage(app, t, [['One'], ['Two']]);
    const { page } = p;
    // A system entry is never renamed.
    await entry(page, 'project-system:all').click();
    await page.keyboard.press('F2');
    await row(page, 'Two').click();
    await page.keyboard.press('F2');
    const input = row(page, 'Two').locator('input');
    await input.waitFor();
    assert.equal(await panel(page).locator('[role="treeitem"] input').count(), 1);
    assert.equal(await input.inputValue(), 'Two');
    assert.deepEqual(await input.evaluate((el) => [el.selectionStart, el.selectionEnd]), [0, 3]);
    await input.fill(' Zwei ');
    await input.press('Enter');
    await row(page, 'Zwei').waitFor();
    assert.deepEqual(
      callsOf(p, 'rename_project_collection').map((c) => c.args),
      [{ id: collectionId('Two'), newName: 'Zwei' }],
    );

    await pauseClock(page);
    await row(page, 'One').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Rename' }).waitFor();
    assert.deepEqual(await page.getByRole('menuitem').allInnerTexts(), ['Rename', 'Delete']);
    await page.getByRole('menuitem', { name: 'Rename' }).click();
    await page.clock.runFor(40);
    assert.equal(await row(page, 'One').locator('input').count(), 0);
    await page.clock.runFor(20);
    const box = row(page, 'One').locator('input');
    await box.waitFor();
    await box.fill('Uno');
    await box.press('Enter');
    await page.clock.resume();
    await row(page, 'Uno').waitFor();
    assert.deepEqual(await stored(app.server), { Uno: [null, 0], Zwei: [null, 1] });
  });

  it('"Delete" asks first: Escape deletes nothing; confirming deletes the collection and keeps its projects', async (t) => {
    const p = await sharedPage(app, t, [['Keep'], ['Gone'], ['Inner', 'Gone']], {
      members: { Gone: ['Alpha', 'Beta'] },
    });
    const { page } = p;
    await settleCounts(page, { All: 4, Unsorted: 2 });
    await row(page, 'Gone').click();
    const ask = async () => {
      await row(page, 'Gone').click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Delete' }).click();
      const dialog = page.getByRole('dialog');
      assert.equal(await dialog.locator('h2').innerText(), 'Delete Collection');
      assert.equal(
        await dialog.locator('p').innerText(),
        'Delete collection "Gone"? Projects inside will not be deleted.',
      );
      return dialog;
    };
    let dialog = await ask();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(callsOf(p, 'delete_project_collection').length, 0);
    assert.ok('Gone' in (await stored(app.server)));

    dialog = await ask();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await row(page, 'Gone').waitFor({ state: 'detached' });
    assert.deepEqual(
      callsOf(p, 'delete_project_collection').map((c) => c.args),
      [{ id: collectionId('Gone') }],
    );
    // Its child moves to the top level; its projects stay in the library and count as unsorted.
    assert.deepEqual(Object.keys(await stored(app.server)).sort(), ['Inner', 'Keep']);
    assert.deepEqual((await rowNames(page)).sort(), ['Inner', 'Keep']);
    assert.equal(await row(page, 'Inner').getAttribute('aria-level'), '1');
    assert.equal(await active(page), null);
    assert.equal((await ok(app.server, 'get_projects_from_db')).length, PROJECTS.length);
    await settleCounts(page, { All: 4, Unsorted: 4 });
  });
});
