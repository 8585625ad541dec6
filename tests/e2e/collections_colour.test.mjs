// Collection colours from the collection menu's colour submenu, and the sidebar menu's "Expand
// All" and "Collapse All", in Chromium through the loopback door on a library the tests fill
// with collections. What the core stored is read back through the door.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { generatedProjects, pauseClock, until } from './fixture.mjs';

const row = (id) => `[role="treeitem"][data-node-id="${id}"]`;
// The colour a row's folder is drawn in.
const rowColour = (page, id) => page.locator(`${row(id)} .folder path`).getAttribute('fill');
const submenu = '.cm-sub.placed .color-submenu';
const swatch = (colour) => `${submenu} button[aria-label="Use ${colour}"]`;

describe('collection colours and expanding the tree', () => {
  const app = generatedProjects({ browser: true });
  const { ok } = app;
  const colourOf = async (id) => (await ok('list_collections')).find((c) => c.id === id)?.color ?? null;
  const colourSaves = (p) => p.calls.filter((c) => c.cmd === 'update_collection_color').map((c) => c.args);

  before(async () => {
    // Alpha holds Beta holds Gamma; Delta holds Epsilon; Green is green.
    for (const [id, name, parentId] of [
      ['alpha', 'Alpha', null],
      ['beta', 'Beta', 'alpha'],
      ['gamma', 'Gamma', 'beta'],
      ['delta', 'Delta', null],
      ['epsilon', 'Epsilon', 'delta'],
      ['green', 'Green', null],
    ])
      await ok('create_collection', { id, name, parentId });
    await ok('update_collection_color', { collectionId: 'green', color: '#22c55e' });
  });

  async function open(t, { clock = false } = {}) {
    const p = await app.open(t, { clock });
    await p.page.waitForSelector(row('alpha'));
    return p;
  }

  // Right-click on the row, then the pointer on "Change Color".
  async function openColourSubmenu(page, id) {
    await page.click(row(id), { button: 'right' });
    await page.hover('.cm-card .cm-item:has-text("Change Color")');
    await page.waitForSelector(submenu);
  }

  it('a swatch applies at once, is marked, and the colour survives a reload', async (t) => {
    const p = await open(t);
    const { page } = p;
    assert.equal(await rowColour(page, 'delta'), '#9ca3af');
    await openColourSubmenu(page, 'delta');
    // The colours in use, the default first; the collection's own is marked.
    assert.deepEqual(
      await page.locator(`${submenu} .swatch`).evaluateAll((b) => b.map((x) => x.getAttribute('aria-label'))),
      ['Use #9ca3af', 'Use #22c55e'],
    );
    assert.equal(await page.getAttribute(swatch('#9ca3af'), 'aria-pressed'), 'true');
    assert.deepEqual(colourSaves(p), [], 'the initial colour is shown, not applied');

    await page.click(swatch('#22c55e'));
    await until(async () => (await colourOf('delta')) === '#22c55e', 'the colour saved');
    assert.deepEqual(colourSaves(p), [{ collectionId: 'delta', color: '#22c55e' }]);
    assert.equal(await page.getAttribute(swatch('#22c55e'), 'aria-pressed'), 'true');
    await until(async () => (await rowColour(page, 'delta')) === '#22c55e', 'the row drawn green');

    await page.reload();
    await page.waitForSelector(row('delta'));
    assert.equal(await rowColour(page, 'delta'), '#22c55e');
    p.check();
  });

  it('a slider drag saves once, 120 ms after the last move', async (t) => {
    const p = await open(t, { clock: true });
    const { page } = p;
    await openColourSubmenu(page, 'alpha');
    await pauseClock(page, 200);
    const hue = page.locator(`${submenu} input[aria-label="Hue"]`);
    const box = await hue.boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + 2, y);
    await page.mouse.down();
    for (const f of [0.2, 0.4, 0.6]) {
      await page.mouse.move(box.x + box.width * f, y, { steps: 3 });
      await page.clock.runFor(50);
    }
    const shown = await page.locator(`${submenu} .hex`).innerText();
    assert.notEqual(shown, '#9ca3af');
    await page.clock.runFor(119 - 50);
    assert.deepEqual(colourSaves(p), [], 'nothing saved before the slider rests 120 ms');
    await page.clock.runFor(1);
    await until(() => colourSaves(p).length === 1, 'one save');
    assert.deepEqual(colourSaves(p), [{ collectionId: 'alpha', color: shown }]);
    // Letting go of the same colour saves nothing more.
    await page.mouse.up();
    await page.clock.runFor(1_000);
    await until(async () => (await colourOf('alpha')) === shown, 'the colour saved');
    assert.equal(await rowColour(page, 'alpha'), shown);
    assert.equal(colourSaves(p).length, 1);
    p.check();
  });

  it('a refused colour keeps the old colour on screen and in the library', async (t) => {
    const p = await open(t);
    const { page } = p;
    p.onCommand('update_collection_color', { refuse: 'attempt to write a readonly database' });
    p.expectConsoleError(/\[Collections\] Failed to persist color:/);
    p.expectConsoleError(/\[CollectionColorSubmenu\] Failed to set color:/);
    assert.equal(await rowColour(page, 'green'), '#22c55e');
    await openColourSubmenu(page, 'green');
    await page.click(swatch('#9ca3af'));
    await until(() => colourSaves(p).length === 1, 'the save tried');
    await until(
      async () => (await page.getAttribute(swatch('#22c55e'), 'aria-pressed')) === 'true',
      'the kept colour marked again',
    );
    assert.equal(await rowColour(page, 'green'), '#22c55e');
    assert.equal(await colourOf('green'), '#22c55e');
    p.check();
  });

  it('"Expand All" opens every row, kept after a reload; "Collapse All" closes them', async (t) => {
    const p = await open(t);
    const { page } = p;
    const shownRows = () =>
      page.locator('[role="treeitem"]').evaluateAll((rows) => rows.map((r) => r.dataset.nodeId).sort());
    const sidebarMenu = async (label) => {
      const box = await page.locator('.sidebar .scroll').boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height - 10, { button: 'right' });
      await page.click(`.cm-card .cm-item:has-text("${label}")`);
    };
    assert.deepEqual(await shownRows(), ['alpha', 'delta', 'green']);
    await sidebarMenu('Expand All');
    await until(async () => (await shownRows()).length === 6, 'every row shown');
    assert.deepEqual(await shownRows(), ['alpha', 'beta', 'delta', 'epsilon', 'gamma', 'green']);
    await page.reload();
    await page.waitForSelector(row('gamma'));
    assert.deepEqual(await shownRows(), ['alpha', 'beta', 'delta', 'epsilon', 'gamma', 'green']);
    await sidebarMenu('Collapse All');
    await until(async () => (await shownRows()).length === 3, 'only the top rows');
    assert.deepEqual(await shownRows(), ['alpha', 'delta', 'green']);
    p.check();
  });
});
