// Tags dragged out of the Tags panel and the Properties panel following the Tags panel, in
// Chromium through the loopback door, on a small generated library. The dock is arranged with
// Gallery and Tags in one stack (Tags in front) beside Properties.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { pauseClock, until } from './fixture.mjs';
import { changeArgs } from './harness.mjs';
import { activate } from './gallery_grid_page.mjs';
import { chip, selectedNames, tagsLibrary, tagsPanel as tags } from './tags_page.mjs';

const properties = (page) => page.locator('[data-panel="PropertiesPanel"]');
const tab = (page, title) =>
  page.locator('.lm_tab', { has: page.locator('.lm_title', { hasText: new RegExp(`^${title}$`) }) });
const inFront = (page, title) => tab(page, title).evaluate((t) => t.classList.contains('lm_active'));
// A click within 100 ms of a drag's release belongs to the drag: after a release the page's
// time is moved past that, so that the next test's clicks are its own.
const pastClickGuard = (page) => page.clock.runFor(150);
const flags = (page) =>
  page.evaluate(() => ({
    dragging: !!globalThis.__ovDraggingTags,
    ids: globalThis.__ovDraggedTagIds ?? [],
    handled: !!globalThis.__ovDropHandled,
  }));

// The stored arrangement: the default one with Tags moved into the Gallery's stack, in front.
async function seedOneStack(page) {
  await page.evaluate(() => {
    const saved = globalThis.__ovDockInstance.layout.saveLayout();
    const find = (n, type) =>
      n.componentType === type ? n : (n.content ?? []).map((c) => find(c, type)).find(Boolean);
    const stackOf = (n, type) =>
      n.type === 'stack' && n.content.some((c) => c.componentType === type)
        ? n
        : (n.content ?? []).map((c) => stackOf(c, type)).find(Boolean);
    const gallery = stackOf(saved.root, 'GalleryPanel');
    const properties = stackOf(saved.root, 'PropertiesPanel');
    gallery.content.push(find(saved.root, 'TagsPanel'));
    gallery.activeItemIndex = 1;
    saved.root.content = [gallery, { ...properties, size: 28 }];
    gallery.size = 72;
    localStorage.setItem('ov_layout', JSON.stringify({ ...saved, __ov_version: 2 }));
  });
}

describe('dragging tags and the Properties panel', () => {
  const lib = tagsLibrary(7, {
    async prepare({ ok, ids }) {
      const ruby = await ok('create_tag', { name: 'gem-ruby' });
      await ok('add_tags_to_assets', { assetIds: ids.slice(0, 2), tagIds: [ruby.id] });
      await ok('create_tag', { name: 'gem-opal' });
    },
    async open({ p }) {
      p.expectConsoleError(/Failed to load resource: the server responded with a status of 404/);
      await p.page.clock.install();
      await p.openShell();
      await seedOneStack(p.page);
      await p.page.reload();
      await p.page.waitForFunction(
        () => globalThis.__ovDockInstance && document.querySelectorAll('.lm_tab').length === 3,
      );
      await chip(p.page, 'gem-ruby').waitFor();
    },
  });

  it('a tag dragged over the "Gallery" tab header brings the gallery to the front', async () => {
    const { page } = lib.p;
    assert.equal(await inFront(page, 'Tags'), true);
    assert.equal(await inFront(page, 'Gallery'), false);
    await chip(page, 'gem-ruby').click();
    await chip(page, 'gem-opal').click({ modifiers: ['Control'] });
    await pauseClock(page, 1000);
    const from = await chip(page, 'gem-opal').boundingBox();
    await page.mouse.move(from.x + 10, from.y + 10);
    await page.mouse.down();
    await page.mouse.move(from.x + 13, from.y + 12);
    assert.equal((await flags(page)).dragging, false, 'no drag before 5 px');
    await page.mouse.move(from.x + 30, from.y + 30);
    assert.equal((await flags(page)).dragging, true);
    assert.equal((await flags(page)).ids.length, 2);
    assert.equal(await page.locator('.drag-ghost').innerText(), '2 tags');
    assert.equal(await tags(page).locator('.tag-item.dragging').count(), 2);
    assert.equal(await page.evaluate(() => document.body.classList.contains('dragging-items')), true);

    const header = await tab(page, 'Gallery').boundingBox();
    await page.mouse.move(header.x + header.width / 2, header.y + header.height / 2, { steps: 3 });
    assert.equal(await inFront(page, 'Gallery'), false, 'not before the next check');
    await page.clock.runFor(210);
    await until(() => inFront(page, 'Gallery'), 'the gallery in front');
    assert.equal((await flags(page)).dragging, true, 'the drag goes on');

    // Released on the header (no card took it): everything is undone.
    await page.mouse.up();
    assert.deepEqual(await flags(page), { dragging: false, ids: [], handled: false });
    assert.equal(await page.locator('.drag-ghost').count(), 0);
    assert.equal(await page.evaluate(() => document.body.classList.contains('dragging-items')), false);
    await pastClickGuard(page);
    await page.clock.resume();
  });

  it('a drag released over the Tags panel itself is cancelled', async () => {
    const { page } = lib.p;
    await tab(page, 'Tags').click();
    await chip(page, 'gem-opal').click();
    const from = await chip(page, 'gem-ruby').boundingBox();
    await page.mouse.move(from.x + 10, from.y + 10);
    await page.mouse.down();
    await page.mouse.move(from.x + 10, from.y + 80, { steps: 3 });
    assert.equal(await page.locator('.drag-ghost').innerText(), '1 tag');
    // A plain press on an unselected chip drags it alone and makes it the selection.
    assert.deepEqual(await selectedNames(page), ['gem-ruby']);
    await page.mouse.up();
    assert.deepEqual(await flags(page), { dragging: false, ids: [], handled: false });
    assert.equal(await tags(page).locator('.tag-item.dragging').count(), 0);
    // The release did not clear the selection as a click on the panel would.
    assert.deepEqual(await selectedNames(page), ['gem-ruby']);
    await pastClickGuard(page);
  });

  it('a tag carried over the "Gallery" header onto a card tags that card; the gallery takes the drop and nothing is left behind', async () => {
    const { page, calls } = lib.p;
    await activate(page, 'system:all');
    await tab(page, 'Tags').click();
    await chip(page, 'gem-ruby').click();
    await pauseClock(page, 1000);
    const from = await chip(page, 'gem-ruby').boundingBox();
    await page.mouse.move(from.x + 10, from.y + 10);
    await page.mouse.down();
    await page.mouse.move(from.x + 30, from.y + 30, { steps: 2 });
    const carried = (await flags(page)).ids;
    assert.equal(carried.length, 1);
    const header = await tab(page, 'Gallery').boundingBox();
    await page.mouse.move(header.x + header.width / 2, header.y + header.height / 2, { steps: 3 });
    await page.clock.runFor(210);
    await until(() => inFront(page, 'Gallery'), 'the gallery in front');
    await page.clock.resume();
    const target = lib.ids[4];
    const card = page.locator(`.virtual-grid-item [data-asset-id="${target}"]`);
    await card.waitFor();
    const box = await card.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    await pastClickGuard(page);
    await until(() => calls.some((c) => c.cmd === 'add_tags_to_assets'), 'the tags stored');
    assert.deepEqual(
      changeArgs('add_tags_to_assets', calls.filter((c) => c.cmd === 'add_tags_to_assets').at(-1).args),
      { assetIds: [target], tagIds: carried },
    );
    assert.deepEqual(await flags(page), { dragging: false, ids: [], handled: false });
    assert.equal(await page.locator('.drag-ghost').count(), 0);
    await tab(page, 'Tags').click();
    await until(
      async () => (await chip(page, 'gem-ruby').locator('.tag-count').innerText()) === '3',
      'gem-ruby counted on three assets',
    );
  });

  it('counts follow a tag added in Properties without a reload; a tag deleted in the Tags panel leaves Properties at once', async () => {
    const { page, calls } = lib.p;
    await tab(page, 'Gallery').click();
    await activate(page, 'system:all');
    const card = page.locator(`.virtual-grid-item [data-asset-id="${lib.ids[0]}"]`);
    await card.click();
    const field = properties(page).locator('[data-field="tags"]');
    await field.locator('.chip', { hasText: '#gem-ruby' }).waitFor();

    await tab(page, 'Tags').click();
    await chip(page, 'gem-opal').click();
    assert.equal(await chip(page, 'gem-opal').locator('.tag-count').count(), 0);

    await field.getByTitle('Add tag').click();
    const input = field.getByPlaceholder('Search or add tag...');
    await input.waitFor();
    await input.fill('gem-opal');
    await input.press('Enter');
    await field.locator('.chip', { hasText: '#gem-opal' }).waitFor();
    await until(async () => (await chip(page, 'gem-opal').locator('.tag-count').count()) === 1, 'gem-opal counted');
    await until(async () => (await chip(page, 'gem-opal').locator('.tag-count').innerText()) === '1', 'count 1');
    // After the link was stored, the panel asked for the live list once and patched the
    // count in place, keeping its selection.
    const linked = calls.findLastIndex((c) => c.cmd === 'add_tags_to_assets');
    const after = calls.slice(linked + 1).filter((c) => c.cmd === 'get_all_tags');
    assert.deepEqual(
      after.map((c) => c.args),
      [{ includeDeleted: false }],
    );
    assert.deepEqual(await selectedNames(page), ['gem-opal']);

    await chip(page, 'gem-ruby').getByTitle('Delete tag').click();
    await field.locator('.chip', { hasText: '#gem-ruby' }).waitFor({ state: 'detached' });
    assert.ok(await field.locator('.chip', { hasText: '#gem-opal' }).isVisible());
    assert.equal(await chip(page, 'gem-ruby').count(), 0);
  });
});
