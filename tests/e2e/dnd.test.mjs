// Dragging gallery cards with the real mouse in Chromium onto the collections tree, the
// sidebar's system entries and folder cards, and dropping a tag on a selection; what changed
// is read back through the door.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { pauseClock, until } from './fixture.mjs';
import { changeArgs } from './harness.mjs';
import {
  card,
  changes,
  dndApp,
  dragTo,
  folderCard,
  lift,
  listed,
  marked,
  membersOf,
  ok,
  pointIn,
  prepare,
  release,
  selectCards,
  selectedCards,
  sentChanges,
  systemEntry,
  treeRow,
  untilMembers,
  waitForDrawn,
} from './dnd_page.mjs';

describe('dragging gallery cards', () => {
  const app = dndApp();
  const ids = () => app.ids;
  const sorted = (list) => [...list].sort((a, b) => a - b);
  // A drop's one membership change of `assets`, made of `steps` in order.
  const membershipChange = (assets, ...steps) => ['change_asset_memberships', { assetIds: sorted(assets), steps }];

  it('three assets dragged from A onto B leave A and join B; with Shift A keeps them; with Alt they are only in B', async () => {
    const [a1, a2, a3, a4] = ids();
    const moved = [a1, a2, a3];
    let p = await prepare(
      app,
      [
        ['A1', null, [a1, a2, a3, a4]],
        ['B1', null],
      ],
      'A1',
      [a1, a2, a3, a4],
    );
    const { page } = p;
    await selectCards(page, moved);
    assert.equal(await dragTo(page, card(page, a2), await pointIn(treeRow(page, 'B1'))), '3 items');
    await waitForDrawn(page, [a4]);
    await untilMembers(app.server, 'B1', moved, 'B1 holds the three');
    assert.deepEqual(await membersOf(app.server, 'A1'), [a4]);
    // Both sides of the move went to the core as one change.
    assert.deepEqual(sentChanges(p), [
      membershipChange(moved, { op: 'add', collectionId: 'B1' }, { op: 'remove', collectionId: 'A1' }),
    ]);
    // The press and the release are no clicks: nothing else was selected on the way, and
    // leaving A's view cleared the selection.
    assert.deepEqual(await selectedCards(page), []);
    assert.equal(await page.evaluate(() => document.body.classList.contains('dragging-items')), false);

    p = await prepare(
      app,
      [
        ['A2', null, [a1, a2, a3, a4]],
        ['B2', null],
      ],
      'A2',
      [a1, a2, a3, a4],
    );
    await selectCards(page, moved);
    await dragTo(page, card(page, a1), await pointIn(treeRow(page, 'B2')), ['Shift']);
    await untilMembers(app.server, 'B2', moved, 'B2 holds copies');
    assert.deepEqual(
      await membersOf(app.server, 'A2'),
      [a1, a2, a3, a4].sort((a, b) => a - b),
    );
    await waitForDrawn(page, [a1, a2, a3, a4]);
    assert.deepEqual(sentChanges(p), [membershipChange(moved, { op: 'add', collectionId: 'B2' })]);

    // a1..a3 also sit in C3: with Alt they leave every collection but the target.
    p = await prepare(
      app,
      [
        ['A3', null, [a1, a2, a3, a4]],
        ['B3', null],
        ['C3', null, [a1, a2, a3]],
      ],
      'A3',
      [a1, a2, a3, a4],
    );
    await selectCards(page, moved);
    await dragTo(page, card(page, a3), await pointIn(treeRow(page, 'B3')), ['Alt']);
    await waitForDrawn(page, [a4]);
    await untilMembers(app.server, 'B3', moved, 'B3 holds the three');
    assert.deepEqual(await membersOf(app.server, 'A3'), [a4]);
    assert.deepEqual(await membersOf(app.server, 'C3'), []);
    assert.deepEqual(sentChanges(p), [
      membershipChange(
        moved,
        { op: 'add', collectionId: 'B3' },
        { op: 'removeFromAllUserCollections' },
        { op: 'add', collectionId: 'B3' },
      ),
    ]);

    // Refused by the core: logged, and the view loads again, still holding them.
    p = await prepare(
      app,
      [
        ['A8', null, [a1, a2, a3, a4]],
        ['B8', null],
      ],
      'A8',
      [a1, a2, a3, a4],
    );
    p.onCommand('change_asset_memberships', { refuse: 'database is full' });
    p.expectConsoleError(/\[AssetGrid\] Drop failed:/);
    await selectCards(page, moved);
    await dragTo(page, card(page, a1), await pointIn(treeRow(page, 'B8')));
    await until(() => p.calls.filter((c) => c.cmd === 'page').length > 0, 'the view loads again');
    p.onCommand('change_asset_memberships', {});
    await waitForDrawn(page, [a1, a2, a3, a4]);
    assert.deepEqual(await membersOf(app.server, 'B8'), []);
    assert.deepEqual(
      await membersOf(app.server, 'A8'),
      [a1, a2, a3, a4].sort((a, b) => a - b),
    );
    assert.deepEqual(sentChanges(p), [
      membershipChange(moved, { op: 'add', collectionId: 'B8' }, { op: 'remove', collectionId: 'A8' }),
    ]);
  });

  it('from All onto B they are added and the grid stays as it was, selection too', async () => {
    const all = ids();
    const p = await prepare(app, [['B4', null]], 'system:all', null);
    const { page } = p;
    await card(page, all[0]).waitFor();
    const drawn = await page.$$eval('.virtual-grid-item .card[data-asset-id]', (els) =>
      els.map((e) => Number(e.dataset.assetId)),
    );
    const three = drawn.slice(0, 3);
    await selectCards(page, three);
    await dragTo(page, card(page, three[0]), await pointIn(treeRow(page, 'B4')));
    await untilMembers(app.server, 'B4', three, 'B4 holds the three');
    assert.deepEqual(sentChanges(p), [membershipChange(three, { op: 'add', collectionId: 'B4' })]);
    await until(async () => (await treeRow(page, 'B4').textContent()).includes('3'), 'the tree counts the three');
    await waitForDrawn(page, drawn);
    assert.deepEqual(
      await selectedCards(page),
      [...three].sort((a, b) => a - b),
    );
  });

  it('from the Trash onto Favorites they are restored, taken out of every user collection and marked favourite', async () => {
    const [, , , , t1, t2, t3] = ids();
    const trashed = [t1, t2, t3];
    const p = await prepare(
      app,
      [
        ['A5', null, trashed],
        ['B5', null, [t1]],
      ],
      'system:all',
      null,
    );
    const { page } = p;
    await ok(app.server, 'add_assets_to_collection', { collectionId: 'system:trash', assetIds: trashed });
    await page.evaluate(() => globalThis.__orlix.collections.setActiveCollection('system:trash'));
    await waitForDrawn(page, trashed);
    p.calls.length = 0;
    await selectCards(page, trashed);
    await dragTo(page, card(page, t1), await pointIn(systemEntry(page, 'system:favorites')));
    await waitForDrawn(page, []);
    await untilMembers(app.server, 'system:favorites', trashed, 'the three are favourites');
    assert.deepEqual(await membersOf(app.server, 'system:trash'), []);
    assert.deepEqual(await membersOf(app.server, 'A5'), []);
    assert.deepEqual(await membersOf(app.server, 'B5'), []);
    // Restored, taken out and marked in one change of the core, in that order.
    assert.deepEqual(sentChanges(p), [
      membershipChange(
        trashed,
        { op: 'remove', collectionId: 'system:trash' },
        { op: 'removeFromAllUserCollections' },
        { op: 'add', collectionId: 'system:favorites' },
      ),
    ]);
  });

  it('onto Favorites when all are favourites already nothing is sent', async () => {
    const [, , , , , , , f1, f2] = ids();
    const p = await prepare(app, [['A6', null, [f1, f2]]], 'A6', [f1, f2]);
    await ok(app.server, 'add_assets_to_collection', { collectionId: 'system:favorites', assetIds: [f1, f2] });
    // The view loads again so the cards carry their marks.
    const { page } = p;
    await page.evaluate(() => globalThis.__orlix.collections.setActiveCollection('system:favorites'));
    await waitForDrawn(page, [f1, f2]);
    await page.evaluate(() => globalThis.__orlix.collections.setActiveCollection('A6'));
    await waitForDrawn(page, [f1, f2]);
    p.calls.length = 0;
    await selectCards(page, [f1, f2]);
    await dragTo(page, card(page, f2), await pointIn(systemEntry(page, 'system:favorites')));
    // Without select-all a drop sends its first command as the release is handled: a marker
    // command sent after it arrives after any such command.
    await page.evaluate(() => globalThis.__orlix.invoke('get_db_stats', {}));
    await until(() => p.calls.some((c) => c.cmd === 'get_db_stats'), 'the marker is sent');
    assert.deepEqual(changes(p), []);
    assert.deepEqual(
      await selectedCards(page),
      [f1, f2].sort((a, b) => a - b),
    );
  });

  it('a folder dropped on the upper quarter of a tree row lands before it; on a folder card it becomes its last child', async () => {
    const p = await prepare(
      app,
      [
        ['Top1', null],
        ['Top2', null],
        ['Top3', null],
        ['Box', 'Top1'],
        ['Kid', 'Box'],
        ['Mover', 'Top1'],
        ['Other', 'Top1'],
        ['Deep', 'Top2'],
      ],
      'Top1',
      [],
    );
    const { page } = p;
    await folderCard(page, 'Mover').waitFor();
    // Held 500 ms over the closed Top2, the row opens.
    await lift(page, folderCard(page, 'Mover'));
    await pauseClock(page, 1000);
    const middle = await pointIn(treeRow(page, 'Top2'));
    await page.mouse.move(middle.x, middle.y, { steps: 6 });
    assert.equal(await treeRow(page, 'Top2').evaluate((el) => el.classList.contains('drop-inside')), true);
    await page.clock.runFor(450);
    assert.equal(await treeRow(page, 'Deep').count(), 0);
    await page.clock.runFor(60);
    await treeRow(page, 'Deep').waitFor();
    await page.clock.resume();
    const upper = await pointIn(treeRow(page, 'Top3'), 0.1);
    await page.mouse.move(upper.x, upper.y, { steps: 4 });
    assert.equal(await treeRow(page, 'Top3').evaluate((el) => el.classList.contains('drop-before')), true);
    await release(page);
    const topOrder = async () =>
      (await listed(app.server))
        .filter((c) => !c.isSystem && !c.parentId && !c.id.startsWith('project-'))
        .sort((a, b) => a.order - b.order)
        .map((c) => c.id);
    await until(
      async () => JSON.stringify(await topOrder()) === JSON.stringify(['Top1', 'Top2', 'Mover', 'Top3']),
      'Mover before Top3',
    );
    await folderCard(page, 'Mover').waitFor({ state: 'detached' });

    p.calls.length = 0;
    await dragTo(page, folderCard(page, 'Other'), await pointIn(folderCard(page, 'Box')), [], async () => {
      assert.equal(await marked(folderCard(page, 'Box')), true);
      assert.equal(await folderCard(page, 'Other').evaluate((el) => el.style.opacity), '0.4');
    });
    assert.equal(await marked(folderCard(page, 'Box')), false);
    const childrenOfBox = async () =>
      (await listed(app.server))
        .filter((c) => c.parentId === 'Box')
        .sort((a, b) => a.order - b.order)
        .map((c) => c.id);
    await until(
      async () => JSON.stringify(await childrenOfBox()) === JSON.stringify(['Kid', 'Other']),
      'Other the last child of Box',
    );
    assert.deepEqual(
      changes(p)
        .filter((c) => c.args.collectionId === 'Other')
        .map((c) => c.args),
      [{ collectionId: 'Other', parentId: 'Box', orderIndex: 9999 }],
    );
    await folderCard(page, 'Other').waitFor({ state: 'detached' });
  });

  it('a tag dropped on a selected card of a five-card selection tags all five, and the Tags panel counts them at once; on an unselected card it tags that one, on a tree row or the background none', async () => {
    const five = ids().slice(10, 15);
    const sixth = ids()[15];
    const p = await prepare(app, [['A7', null, [...five, sixth]]], 'A7', [...five, sixth]);
    const { page } = p;
    const panel = page.locator('[data-panel="TagsPanel"]');
    await panel.getByPlaceholder('Search or create tag...').fill('dropped-here');
    await panel.getByPlaceholder('Search or create tag...').press('Enter');
    const chip = panel.locator('.tag-item').filter({ has: page.locator('.tag-name', { hasText: /^dropped-here$/ }) });
    await chip.waitFor();
    const tag = (await ok(app.server, 'get_all_tags', { includeDeleted: false })).find(
      (t) => t.name === 'dropped-here',
    );
    p.calls.length = 0;
    await selectCards(page, five);
    await page.evaluate(() => (globalThis.__sameDocument = true));
    // The real drag out of the Tags panel: a press on the chip, then the moves of the mouse.
    const startTagDrag = async () => {
      const from = await pointIn(chip);
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(from.x + 12, from.y + 12, { steps: 2 });
      assert.equal(await page.evaluate(() => globalThis.__ovDraggingTags), true, 'the drag started');
    };
    const over = await pointIn(card(page, five[2]));
    await startTagDrag();
    await page.mouse.move(over.x, over.y, { steps: 5 });
    assert.equal(await card(page, five[2]).evaluate((el) => el.classList.contains('drop-target-hover')), true);
    await page.mouse.up();
    // The gallery took the drop; once the release has passed both sides nothing of it is left.
    const flags = await page.evaluate(() => [
      globalThis.__ovDropHandled,
      globalThis.__ovDraggingTags,
      globalThis.__ovDraggedTagIds.length,
    ]);
    assert.deepEqual(flags, [false, false, 0]);
    assert.equal(await card(page, five[2]).evaluate((el) => el.classList.contains('drop-target-hover')), false);
    await until(() => changes(p).some((c) => c.cmd === 'add_tags_to_assets'), 'the tags are sent');
    const sent = changes(p).find((c) => c.cmd === 'add_tags_to_assets').args;
    assert.deepEqual(
      [[...sent.assetIds].sort((a, b) => a - b), sent.tagIds],
      [[...five].sort((a, b) => a - b), [tag.id]],
    );
    await until(
      async () =>
        (await chip
          .locator('.tag-count')
          .textContent()
          .catch(() => '')) === '5',
      'the chip counts five',
    );
    assert.equal(await page.evaluate(() => globalThis.__sameDocument), true);
    const stored = (await ok(app.server, 'get_all_tags', { includeDeleted: false })).find((t) => t.id === tag.id);
    assert.equal(stored.assetCount, 5);

    p.calls.length = 0;
    const other = await pointIn(card(page, sixth));
    await startTagDrag();
    await page.mouse.move(other.x, other.y, { steps: 5 });
    await page.mouse.up();
    await until(() => changes(p).some((c) => c.cmd === 'add_tags_to_assets'), 'the second drop is sent');
    assert.deepEqual(changeArgs('add_tags_to_assets', changes(p).find((c) => c.cmd === 'add_tags_to_assets').args), {
      assetIds: [sixth],
      tagIds: [tag.id],
    });
    await until(
      async () =>
        (await chip
          .locator('.tag-count')
          .textContent()
          .catch(() => '')) === '6',
      'the chip counts six',
    );

    // Released on a tree row or on the grid's background the drop changes nothing, and the drag
    // is over either way.
    const flagsAfter = () => page.evaluate(() => [globalThis.__ovDropHandled, globalThis.__ovDraggingTags]);
    p.calls.length = 0;
    for (const where of [
      await pointIn(treeRow(page, 'A7')),
      await pointIn(page.locator('.virtual-grid-scroll'), 0.95),
    ]) {
      await startTagDrag();
      await page.mouse.move(where.x, where.y, { steps: 5 });
      await page.mouse.up();
      assert.deepEqual(await flagsAfter(), [false, false]);
      assert.equal(await page.locator('.drag-ghost').count(), 0);
    }
    await page.evaluate(() => globalThis.__orlix.invoke('get_db_stats', {}));
    await until(() => p.calls.some((c) => c.cmd === 'get_db_stats'), 'the marker is sent');
    assert.deepEqual(changes(p), []);
  });

  it('a tag dropped while a drop onto the Trash is still running waits for it and says so on the action card', async () => {
    const [, , , , , , , , w1, w2] = ids();
    const p = await prepare(app, [['A9', null, [w1, w2]]], 'A9', [w1, w2]);
    const { page } = p;
    const input = page.locator('[data-panel="TagsPanel"]').getByPlaceholder('Search or create tag...');
    // A name the panel lists first, in view.
    await input.fill('a-waits-its-turn');
    await input.press('Enter');
    const chip = page
      .locator('[data-panel="TagsPanel"] .tag-item')
      .filter({ has: page.locator('.tag-name', { hasText: /^a-waits-its-turn$/ }) });
    await chip.waitFor();
    let answer;
    p.onCommand('change_asset_memberships', { hold: new Promise((r) => (answer = r)) });
    p.calls.length = 0;
    await selectCards(page, [w1]);
    await dragTo(page, card(page, w1), await pointIn(systemEntry(page, 'system:trash')));
    await until(() => p.calls.some((c) => c.cmd === 'change_asset_memberships'), 'the trash change is sent');

    const from = await pointIn(chip);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 12, from.y + 12, { steps: 2 });
    const over = await pointIn(card(page, w2));
    await page.mouse.move(over.x, over.y, { steps: 5 });
    await page.mouse.up();
    const actionCard = page.locator('.ov-toast.action');
    await actionCard.locator('.waiting', { hasText: 'Add Tags: Waits for Move to Trash' }).waitFor();
    assert.equal(await actionCard.locator('.ov-toast-label span').first().innerText(), 'Move to Trash');
    assert.equal(p.calls.filter((c) => c.cmd === 'add_tags_to_assets').length, 0);
    // Meanwhile selection goes on: only the actions wait.
    await card(page, w2).click();
    assert.deepEqual(await selectedCards(page), [w2]);

    p.onCommand('change_asset_memberships', {});
    answer();
    await untilMembers(app.server, 'system:trash', [w1], 'the trash holds the one dropped');
    await until(() => p.calls.some((c) => c.cmd === 'add_tags_to_assets'), 'the tag is sent after it');
    assert.deepEqual(
      sentChanges(p).map(([cmd]) => cmd),
      ['change_asset_memberships', 'add_tags_to_assets'],
    );
    assert.deepEqual(p.calls.find((c) => c.cmd === 'add_tags_to_assets').args.assetIds, [w2]);
    await actionCard.waitFor({ state: 'detached' });
  });
});
