// Dragging rows of the project tree in the Projects workspace, in Chromium through the loopback
// door: re-parenting and re-ordering saved in one call, a refused save that puts the tree back,
// and the sidebar menu's Expand All and Collapse All on this tree.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { lift, moveTo, pointIn, release, row, rowNames } from './collections_tree_page.mjs';
import { callsOf, collectionId, projectsApp, sharedPage, stored } from './project_collections_page.mjs';

const LAYOUT = [['P1'], ['P2'], ['P3'], ['Kid', 'P1']];

// The one save's updates, by name: [name, parent name or null, order index], sorted.
function savedUpdates(p) {
  const calls = callsOf(p, 'update_project_collection_hierarchy');
  assert.equal(calls.length, 1);
  const name = (id) => (id ? id.replace(/^pcol-/, '') : null);
  return calls[0].args.updates.map(([id, parent, order]) => [name(id), name(parent), order]).sort();
}

describe('dragging in the project tree', () => {
  const app = projectsApp();

  it('a drop in the middle of a row makes the row its last child; a drop on its upper quarter places it before', async (t) => {
    const p = await sharedPage(app, t, LAYOUT);
    const { page } = p;
    assert.deepEqual(await rowNames(page), ['P1', 'P2', 'P3']);
    await lift(page, 'P3');
    await moveTo(page, await pointIn(page, 'P1', 0.5));
    await release(page);
    // P1 stays closed: the moved row went inside it.
    assert.deepEqual(await rowNames(page), ['P1', 'P2']);
    assert.deepEqual(savedUpdates(p), [
      ['Kid', 'P1', 0],
      ['P1', null, 0],
      ['P2', null, 1],
      ['P3', 'P1', 1],
    ]);
    assert.deepEqual(await stored(app.server), { P1: [null, 0], P2: [null, 1], P3: ['P1', 1], Kid: ['P1', 0] });

    p.calls.length = 0;
    await lift(page, 'P2');
    await moveTo(page, await pointIn(page, 'P1', 0.1));
    await release(page);
    assert.deepEqual(await rowNames(page), ['P2', 'P1']);
    assert.deepEqual(savedUpdates(p), [
      ['P1', null, 1],
      ['P2', null, 0],
    ]);
    assert.deepEqual(await stored(app.server), { P1: [null, 1], P2: [null, 0], P3: ['P1', 1], Kid: ['P1', 0] });
  });

  it('a move the core refuses puts the tree back as it was', async (t) => {
    const p = await sharedPage(app, t, LAYOUT, { expanded: ['P1'] });
    const { page } = p;
    p.expectConsoleError(/❌ \[ProjectsTree\] Failed to persist move, rolling back:/);
    p.expectConsoleError(/❌ \[DnD\] Move failed:/);
    p.onCommand('update_project_collection_hierarchy', { refuse: 'Cannot move a collection into its own descendant' });
    t.after(() => p.onCommand('update_project_collection_hierarchy', {}));
    const before = await rowNames(page);
    assert.deepEqual(before, ['P1', 'Kid', 'P2', 'P3']);
    const refused = page.waitForEvent('console', (m) =>
      m.text().startsWith('❌ [ProjectsTree] Failed to persist move, rolling back:'),
    );
    await lift(page, 'Kid');
    await moveTo(page, await pointIn(page, 'P3', 0.9));
    await release(page);
    await refused;
    assert.equal(callsOf(p, 'update_project_collection_hierarchy').length, 1);
    assert.deepEqual(await rowNames(page), before);
    assert.equal(await row(page, 'Kid').getAttribute('aria-level'), '2');
    assert.deepEqual(await stored(app.server), { P1: [null, 0], P2: [null, 1], P3: [null, 2], Kid: ['P1', 0] });
  });

  it("the sidebar menu's Expand All and Collapse All open and close the project tree and keep it", async (t) => {
    const p = await sharedPage(app, t, [...LAYOUT, ['Deep', 'Kid']]);
    const { page } = p;
    const expandedKept = () =>
      page.evaluate(() => JSON.parse(localStorage.getItem('ov_tree_expanded_projects') ?? '[]').sort());
    const fromMenu = async (label) => {
      await page.locator('[aria-label="Project collections panel"] [data-drop-area="root"]').click({ button: 'right' });
      await page.getByRole('menuitem', { name: label }).click();
    };
    await fromMenu('Expand All');
    await row(page, 'Deep').waitFor();
    assert.deepEqual(await rowNames(page), ['P1', 'Kid', 'Deep', 'P2', 'P3']);
    assert.deepEqual(await expandedKept(), ['Deep', 'Kid', 'P1', 'P2', 'P3'].map(collectionId).sort());
    // The asset collections' tree is not the one the menu acted on.
    assert.equal(await page.evaluate(() => localStorage.getItem('ov_tree_expanded')), null);
    await fromMenu('Collapse All');
    await row(page, 'Kid').waitFor({ state: 'detached' });
    assert.deepEqual(await rowNames(page), ['P1', 'P2', 'P3']);
    assert.deepEqual(await expandedKept(), []);
  });
});
