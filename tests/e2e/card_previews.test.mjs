// The asset card's preview carousel and dropped pictures in Chromium through the loopback
// door, on a small indexed library.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { card, holdClock, openAll } from './gallery_cards_page.mjs';
import { dropFiles, sharedPageSuite } from './preview_editor_page.mjs';
import { until } from './fixture.mjs';

describe('asset card previews and dropped pictures on a small library', () => {
  const suite = sharedPageSuite(
    [
      '--assets',
      '12',
      '--previews',
      '3',
      '--kinds',
      'png,jpg',
      '--no-main-preview',
      '0',
      '--seed',
      '5',
      '--malformed',
      '0',
      '--path-variants',
      '0',
    ],
    openAll,
  );
  const { sql } = suite;
  const byCount = (n) =>
    Number(sql(`SELECT id FROM assets WHERE preview_count = ${n} ORDER BY name COLLATE NOCASE LIMIT 1`));
  const previewPath = (id) => sql(`SELECT preview_path FROM assets WHERE id = ${id}`);
  const gallery = () => suite.page();

  // Drops files made in the page on a card; answers the card's drop overlay meanwhile.
  const dropOnCard = (page, id, files) => dropFiles(page, card(id), files, `${card(id)} .drop-overlay`);

  it('a card with one preview shows no navigation and fetches no list', async () => {
    const { page, commands, p } = await gallery();
    const one = byCount(1);
    await page.hover(card(one));
    await page.clock.runFor(600);
    assert.equal(await page.locator(`${card(one)} [aria-label="Next preview"]`).count(), 0);
    assert.deepEqual(commands('get_asset_previews'), []);
    p.check();
  });

  it('"Next" three times within 500 ms writes one main preview, the one shown', async () => {
    const { page, commands, p } = await gallery();
    const three = byCount(3);
    await page.hover(card(three));
    await page.waitForSelector(`${card(three)} .preview-indicator`);
    assert.equal(commands('get_asset_previews').length, 1);
    const start = await page.textContent(`${card(three)} .preview-indicator`);
    assert.match(start, /^[123]\/3$/);
    await holdClock(page);
    for (let i = 0; i < 3; i++) {
      await page.click(`${card(three)} [aria-label="Next preview"]`);
      await page.clock.runFor(150);
    }
    assert.equal(await page.textContent(`${card(three)} .preview-indicator`), start); // round the three
    assert.deepEqual(commands('set_asset_preview'), []);
    await page.clock.runFor(500);
    await until(() => commands('set_asset_preview').length > 0, 'the main preview written');
    await page.clock.runFor(1_000);
    const writes = commands('set_asset_preview');
    assert.equal(writes.length, 1);
    assert.equal(writes[0].args.assetId, three);
    assert.equal(
      decodeURIComponent(new URL(await page.getAttribute(`${card(three)} img`, 'src'), suite.server.origin).pathname),
      `/asset/${writes[0].args.previewPath}`,
    );
    p.check();
  });

  it('a dropped PNG is uploaded, shows at once with a fresh "t=", and becomes the main preview', async () => {
    const { page, commands, p } = await gallery();
    const target = byCount(2);
    const before = readdirSync(path.dirname(previewPath(target))).length;
    // A picture is dropped with the pointer over the card.
    await page.hover(card(target));
    const overlay = await dropOnCard(page, target, [
      ['new.png', 'image/png', 'png'],
      ['second.png', 'image/png', 'png'],
    ]);
    assert.equal(overlay, '+ Add Preview');
    await page.waitForFunction((sel) => !document.querySelector(sel).classList.contains('uploading'), card(target));
    await until(() => commands('add_asset_preview_bytes').length > 0, 'the upload sent');
    const folder = path.dirname(previewPath(target));
    assert.equal(readdirSync(folder).length, before + 1);
    await page.clock.runFor(16); // the next frame draws the new picture
    const src = new URL(await page.getAttribute(`${card(target)} img`, 'src'), suite.server.origin);
    const shown = decodeURIComponent(src.pathname).slice('/asset/'.length);
    assert.equal(path.dirname(shown), folder);
    assert.match(src.searchParams.get('t') ?? '', /^\d+$/);
    assert.ok(!shown.includes('?'), 'a plain path');
    await page.clock.runFor(100);
    await until(() => commands('set_asset_preview').length > 0, 'the new picture made main');
    assert.equal(commands('add_asset_preview_bytes').length, 1, 'only the first file');
    assert.deepEqual(
      commands('set_asset_preview').map((c) => c.args),
      [{ assetId: target, previewPath: shown }],
    );
    for (let i = 0; i < 20 && previewPath(target) !== shown; i++) await page.clock.runFor(50);
    assert.equal(previewPath(target), shown);
    // The new picture in the asset's folder makes the core signal a change of its data, and the
    // grid reloads its page; that comes in real time, at any moment of the frames above, so the
    // clock runs on until the reload has come. The card under the pointer stays as it is: its
    // carousel still on the new picture, its previews listed no more than on the first hover and
    // for the upload.
    const shownNow = () =>
      page.evaluate((sel) => {
        const c = document.querySelector(sel);
        const text = c?.querySelector('.preview-indicator')?.textContent ?? null;
        return text === null ? null : { text, src: c.querySelector('img')?.getAttribute('src') ?? null };
      }, card(target));
    await until(async () => {
      await page.clock.runFor(50);
      return commands('page').length > 0;
    }, 'the grid reloaded');
    await page.clock.runFor(200);
    const drawn = await shownNow();
    assert.match(drawn?.text ?? '', /^[123]\/3$/);
    assert.equal(decodeURIComponent(new URL(drawn.src, suite.server.origin).pathname), `/asset/${shown}`);
    assert.deepEqual(
      commands('get_asset_previews').map((c) => c.args),
      [{ assetId: target }, { assetId: target }],
    );
    await page.mouse.move(0, 0); // the pointer leaves the card
    p.check();
  });

  it('a dropped text file does nothing; a picture over 50 MiB is refused with the limit on the card, sending nothing', async () => {
    const { page, commands, p } = await gallery();
    p.expectConsoleError(/Drop upload failed/);
    const target = byCount(1);
    await dropOnCard(page, target, [['notes.txt', 'text/plain', 'hello']]);
    await page.clock.runFor(200);
    assert.deepEqual(commands('get_asset_previews'), []);
    assert.deepEqual(commands('add_asset_preview_bytes'), []);
    await dropOnCard(page, target, [['huge.png', 'image/png', 52_428_801]]);
    await page.waitForSelector(`${card(target)} .card-notice`);
    assert.equal(await page.textContent(`${card(target)} [role="alert"]`), 'Image is too large (limit 50 MB)');
    assert.deepEqual(commands('add_asset_preview_bytes'), []);
    await page.clock.runFor(4_100);
    assert.equal(await page.locator(`${card(target)} .card-notice`).count(), 0);
    p.check();
  });
});
