// Dragging rows of the collections tree with the mouse in Chromium, checked through the door:
// a short press only selects, drops before, after and inside rows and below them, several
// rows at once, and a refused save that puts the tree back.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  childrenOf,
  hierarchyCalls,
  lift,
  listed,
  moveTo,
  sharedTree,
  pointIn,
  release,
  row,
  rowNames,
  treeApp,
} from './collections_tree_page.mjs';
import { pauseClock } from './fixture.mjs';

const selected = (page) => page.evaluate(() => globalThis.__orlix.collectionsTree.selected());
// The rows under the list P, in the order shown.
const shownUnder = async (page, names) => (await rowNames(page)).filter((n) => names.includes(n));

describe('dragging collections in the tree', () => {
  const app = treeApp();
  const list = ['A', 'B', 'C', 'D', 'E'];

  it('a press moved less than 5 px selects the row and moves nothing; Escape cancels a drag', async (t) => {
    const p = await sharedTree(app, t, [['P'], ...list.map((id) => [id, 'P'])], { expanded: ['P'] });
    const { page } = p;
    const at = await pointIn(page, 'B');
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x + 2, at.y + 3);
    assert.equal(await row(page, 'B').evaluate((el) => el.classList.contains('pressed')), true);
    await page.mouse.up();
    assert.deepEqual(await selected(page), ['B']);
    assert.equal(await page.locator('.lifted-layer').count(), 0);

    await lift(page, 'C');
    await moveTo(page, await pointIn(page, 'E', 0.9));
    await page.keyboard.press('Escape');
    await page.locator('.lifted-layer').waitFor({ state: 'detached' });
    await page.mouse.up();
    assert.deepEqual(await shownUnder(page, list), list);
    assert.deepEqual(hierarchyCalls(p), []);
    // Escape went to the drag alone: the selection stays.
    assert.deepEqual(await selected(page), ['B']);
    p.check();
  });

  it('a drop on the lower quarter of the next sibling places the row after it and renumbers the list', async (t) => {
    const p = await sharedTree(app, t, [['P'], ...list.map((id) => [id, 'P'])], { expanded: ['P'] });
    const { page } = p;
    await lift(page, 'B');
    await moveTo(page, await pointIn(page, 'C', 0.9));
    await release(page);
    const order = ['A', 'C', 'B', 'D', 'E'];
    assert.deepEqual(await shownUnder(page, list), order);
    assert.deepEqual(
      await childrenOf(app.server, 'P'),
      order.map((id, i) => [id, i]),
    );
    // Only the one list was saved, each of its rows once.
    assert.deepEqual(
      hierarchyCalls(p)
        .map((c) => c.args.collectionId)
        .sort(),
      list,
    );
    p.check();
  });

  it('held 500 ms over a closed row with children opens it; released in its middle the row becomes its last child, closed', async (t) => {
    const p = await sharedTree(app, t, [['Box'], ['In1', 'Box'], ['In2', 'Box'], ['Mover'], ['MoverKid', 'Mover']], {
      expanded: ['Mover'],
    });
    const { page } = p;
    await pauseClock(page, 1000);
    await lift(page, 'Mover');
    const over = await pointIn(page, 'Box', 0.5);
    await moveTo(page, over);
    // The hit test runs at most every 16 ms of page time.
    await page.clock.runFor(20);
    await page.mouse.move(over.x, over.y + 1);
    assert.equal(await row(page, 'Box').evaluate((el) => el.classList.contains('drop-inside')), true);
    await page.clock.runFor(450);
    assert.equal(await row(page, 'In1').count(), 0);
    await page.clock.runFor(60);
    await row(page, 'In1').waitFor();
    await page.mouse.move(over.x, over.y + 1.5);
    await release(page);
    assert.deepEqual(await childrenOf(app.server, 'Box'), [
      ['In1', 0],
      ['In2', 1],
      ['Mover', 2],
    ]);
    assert.deepEqual(await rowNames(page).then((n) => n.filter((x) => x.startsWith('In') || x.startsWith('Mover'))), [
      'In1',
      'In2',
      'Mover',
    ]);
    assert.equal(await row(page, 'Mover').getAttribute('aria-expanded'), 'false');
    assert.ok(!JSON.parse(await page.evaluate(() => localStorage.getItem('ov_tree_expanded'))).includes('Mover'));
    await page.clock.resume();
    p.check();
  });

  it('three selected siblings dropped after a row keep their order', async (t) => {
    const p = await sharedTree(app, t, [['P'], ...list.map((id) => [id, 'P'])], { expanded: ['P'] });
    const { page } = p;
    await row(page, 'A').click();
    await row(page, 'B').click({ modifiers: ['Control'] });
    await row(page, 'D').click({ modifiers: ['Control'] });
    await lift(page, 'B');
    assert.equal(await page.locator('.lifted-layer .row').count(), 3);
    await moveTo(page, await pointIn(page, 'E', 0.9));
    await release(page);
    const order = ['C', 'E', 'A', 'B', 'D'];
    assert.deepEqual(await shownUnder(page, list), order);
    assert.deepEqual(
      await childrenOf(app.server, 'P'),
      order.map((id, i) => [id, i]),
    );
    p.check();
  });

  it('a drop below the rows moves a nested row to the top level, at the end', async (t) => {
    const p = await sharedTree(app, t, [['P'], ['A', 'P'], ['B', 'P'], ['Q']], { expanded: ['P'] });
    const { page } = p;
    await lift(page, 'A');
    const area = await page.locator('.collections-tree .drop-area').boundingBox();
    await moveTo(page, { x: area.x + area.width / 2, y: area.y + Math.min(12, area.height / 2) });
    await release(page);
    const records = await listed(app.server);
    const a = records.find((c) => c.id === 'A');
    assert.equal(a.parentId ?? null, null);
    const top = records.filter((c) => !c.isSystem && !c.parentId).sort((x, y) => x.order - y.order);
    assert.equal(top.at(-1).id, 'A');
    assert.deepEqual(
      top.map((c) => c.order),
      top.map((_, i) => i),
    );
    assert.deepEqual(await childrenOf(app.server, 'P'), [['B', 0]]);
    assert.equal((await rowNames(page)).at(-1), 'A');
    p.check();
  });

  it('a move the core refuses puts the tree back as it was', async (t) => {
    const p = await sharedTree(app, t, [['P'], ...list.map((id) => [id, 'P'])], { expanded: ['P'] });
    const { page } = p;
    p.onCommand('update_collection_hierarchy', { refuse: 'disk is full' });
    p.expectConsoleError(/Failed to persist move, rolling back/);
    p.expectConsoleError(/\[DnD\] Move failed/);
    const before = await childrenOf(app.server, 'P');
    await lift(page, 'A');
    await moveTo(page, await pointIn(page, 'D', 0.9));
    await release(page);
    assert.ok(hierarchyCalls(p).length > 0);
    assert.deepEqual(await shownUnder(page, list), list);
    assert.deepEqual(await childrenOf(app.server, 'P'), before);
    p.check();
  });
});
