// Names that hide their spelling, set inside other text in Chromium: a collection and a tag
// named with a right-to-left override, in the Move dialog's sentence, the card menu's
// submenus and a tag chip of the Properties panel. Each name shows its mark, sits in its own
// isolate, and the text around it is drawn in the order it is written.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { activate } from './gallery_grid_page.mjs';
import { card, choose, panel, propertiesLibrary } from './properties_page.mjs';
import { until } from './fixture.mjs';

const EVIL = 'evil\u202Egnp.exe';
const EVIL_SHOWN = 'evil⟨RLO⟩gnp.exe';
const SOURCE = 'Colour\u202E"lru';
const SOURCE_SHOWN = 'Colour⟨RLO⟩"lru';

// The characters of `locator`'s text that are drawn out of their written order: each visible
// character must stand right of the one before it on the same line, or on a lower line.
// Every text here is left-to-right once its controls are marks, so any step back is a
// reversal.
function outOfOrder(locator) {
  return locator.evaluate((root) => {
    const boxes = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        if (/\s/.test(node.data[i])) continue;
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const r = range.getBoundingClientRect();
        if (r.width > 0) boxes.push({ c: node.data[i], left: r.left, top: r.top, height: r.height });
      }
    }
    const wrong = [];
    for (let i = 1; i < boxes.length; i++) {
      const [a, b] = [boxes[i - 1], boxes[i]];
      const sameLine = Math.abs(a.top - b.top) < a.height / 2;
      if (sameLine ? b.left <= a.left : b.top < a.top) wrong.push(`${a.c}${b.c}`);
    }
    return { drawn: boxes.map((b) => b.c).join(''), wrong };
  });
}

async function assertInOrder(locator, text) {
  const { drawn, wrong } = await outOfOrder(locator);
  assert.equal(drawn, text.replace(/\s/g, ''));
  assert.deepEqual(wrong, [], `drawn out of order in "${text}"`);
}

describe('names with a direction override inside dialogs, menus and chips', () => {
  const lib = propertiesLibrary();
  let asset;

  before(async () => {
    asset = lib.ids[3];
    await lib.ok('create_collection', { id: 'source', name: SOURCE, parentId: null });
    await lib.ok('create_collection', { id: 'evil', name: EVIL, parentId: null });
    await lib.ok('add_assets_to_collection', { collectionId: 'source', assetIds: [asset] });
    const tag = await lib.ok('create_tag', { name: EVIL });
    await lib.ok('add_tags_to_assets', { assetIds: [asset], tagIds: [tag.id] });
  });

  // The card's menu opened on the asset, shown in its collection, with `submenu` open.
  async function openSubmenu(page, submenu) {
    await activate(page, 'source');
    await card(page, asset).click({ button: 'right' });
    await page.locator('.cm-card [role="menuitem"]', { hasText: submenu }).hover();
    const entry = page.locator('.cm-sub [role="menuitem"]', { hasText: /^\s*evil/ });
    await entry.waitFor();
    return entry;
  }

  it('the card menu’s Add and Move submenus show the mark, the entry drawn in its written order', async (t) => {
    const p = await lib.open(t);
    const { page } = p;
    for (const submenu of ['Add to Collection', 'Move to Collection']) {
      const entry = await openSubmenu(page, submenu);
      assert.equal((await entry.innerText()).trim(), EVIL_SHOWN, submenu);
      assert.equal(await entry.locator('bdi').count(), 1);
      await assertInOrder(entry, EVIL_SHOWN);
      await page.keyboard.press('Escape');
      await page.locator('.cm-card').waitFor({ state: 'detached' });
    }
    p.check();
  });

  it('the Move dialog’s sentence keeps its order around both names, and Cancel moves nothing', async (t) => {
    const p = await lib.open(t);
    const { page } = p;
    await (await openSubmenu(page, 'Move to Collection')).click();
    const message = page.getByRole('dialog').locator('p');
    const sentence = `Move 1 asset from "${SOURCE_SHOWN}" to "${EVIL_SHOWN}"?`;
    await until(async () => (await message.count()) === 1, 'the question');
    assert.equal(await message.innerText(), sentence);
    assert.deepEqual(await message.locator('bdi').allInnerTexts(), [SOURCE_SHOWN, EVIL_SHOWN]);
    await assertInOrder(message, sentence);
    await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    const memberOf = (id) =>
      lib.sql(`SELECT COUNT(*) FROM asset_collections WHERE asset_id = ${asset} AND collection_id = '${id}'`);
    assert.deepEqual([memberOf('source'), memberOf('evil')], ['1', '0'], 'nothing moved');
    p.check();
  });

  it('a tag chip in the Properties panel shows the mark, with its remove button after the name', async (t) => {
    const p = await lib.open(t);
    const { page } = p;
    await choose(page, [asset]);
    const chip = panel(page).locator('[data-field="tags"] .chip', { hasText: /evil/ });
    await chip.waitFor();
    assert.equal((await chip.textContent()).trim(), `#${EVIL_SHOWN}×`);
    assert.equal(await chip.locator('bdi').innerText(), EVIL_SHOWN);
    await assertInOrder(chip, `#${EVIL_SHOWN}×`);
    p.check();
  });
});
