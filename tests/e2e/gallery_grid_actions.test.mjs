// The gallery grid's thumbnail size, the select-all cap, folders and going back on a copy of
// the shared library.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { activate, cardAt, collectionOf, hoverGrid, waitForDrawn } from './gallery_grid_page.mjs';
import { galleryApp, openGallery } from './gallery_suite.mjs';
import { pauseClock } from './fixture.mjs';

describe('the gallery grid on the shared library', () => {
  const app = galleryApp();

  it('steps the thumbnail size by 10 under Ctrl+wheel and keeps it; a stored "50" gives 200', async (t) => {
    const p = await openGallery(app, t);
    const { page } = p;
    await page.evaluate(() => localStorage.setItem('orlix-thumbnail-size', '50'));
    await page.reload();
    await page.waitForSelector('.lm_tab');
    await activate(page, 'system:all');
    await cardAt(page, 0).waitFor();
    const width = async () => Math.round((await cardAt(page, 0).boundingBox()).width);
    assert.equal(await width(), 200);
    await hoverGrid(page);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, 100);
    await page.mouse.wheel(0, 100);
    await page.mouse.wheel(0, -100);
    await page.keyboard.up('Control');
    await page.waitForFunction(() => localStorage.getItem('orlix-thumbnail-size') === '190');
    assert.equal(await width(), 190);
    await page.reload();
    await page.waitForSelector('.lm_tab');
    await activate(page, 'system:all');
    await cardAt(page, 0).waitFor();
    assert.equal(await width(), 190);
    p.check();
  });

  it("keeps the reader's place through a Ctrl+wheel resize, snapping back while it lasts and easing back after", async (t) => {
    const big = await collectionOf(app.server, 'Twelve Hundred', 1200, 300);
    const p = await openGallery(app, t, { clock: true });
    const { page } = p;
    await page.evaluate(() => localStorage.setItem('orlix-thumbnail-size', '200'));
    await activate(page, big.id);
    await cardAt(page, 0).waitFor();
    await page.evaluate(() => {
      const el = document.querySelector('.virtual-grid-scroll');
      el.scrollTop = Math.round((el.scrollHeight - el.clientHeight) * 0.45);
    });
    await page.waitForFunction(() => {
      const el = document.querySelector('.virtual-grid-scroll');
      const top = el.getBoundingClientRect().top;
      return [...el.querySelectorAll('.virtual-grid-item')].some(
        (c) => c.querySelector('[data-asset-id]') && c.getBoundingClientRect().bottom > top + 1,
      );
    });
    // From here on the page's time moves only when the test moves it.
    await pauseClock(page, 1_000);
    const state = () =>
      page.evaluate(() => {
        const el = document.querySelector('.virtual-grid-scroll');
        const top = el.getBoundingClientRect().top;
        const cells = [...el.querySelectorAll('.virtual-grid-item')].filter(
          (c) => c.getBoundingClientRect().bottom > top + 1,
        );
        const lefts = new Set(
          [...el.querySelectorAll('.virtual-grid-item')].map((c) => Math.round(c.getBoundingClientRect().left)),
        );
        return {
          first: Math.min(...cells.map((c) => Number(c.dataset.index))),
          columns: lefts.size,
          fraction: el.scrollTop / (el.scrollHeight - el.clientHeight),
          resizing: document.querySelector('.asset-grid-container').classList.contains('resizing-thumbnails'),
        };
      });
    const before = await state();
    assert.equal(before.resizing, false);
    await hoverGrid(page);
    await page.keyboard.down('Control');
    for (let i = 0; i < 6; i++) {
      await page.mouse.wheel(0, -100);
      await page.clock.runFor(16);
    }
    const during = await state();
    assert.equal(during.resizing, true);
    assert.notEqual(during.columns, before.columns);
    // A scroll away while the gesture lasts is taken back to the remembered place.
    const snapped = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const el = document.querySelector('.virtual-grid-scroll');
          el.addEventListener(
            'scroll',
            () => queueMicrotask(() => resolve(el.scrollTop / (el.scrollHeight - el.clientHeight))),
            { once: true },
          );
          el.scrollTop += 3_000;
        }),
    );
    assert.ok(Math.abs(snapped - before.fraction) <= 0.011, `snapped to ${snapped}, remembered ${before.fraction}`);
    await page.keyboard.up('Control');
    await page.clock.runFor(250); // settled, easing
    assert.equal((await state()).resizing, true);
    await page.clock.runFor(400);
    const after = await state();
    assert.equal(after.resizing, false);
    assert.ok(
      Math.abs(after.fraction - before.fraction) <= 0.011,
      `fraction ${after.fraction}, was ${before.fraction}`,
    );
    assert.ok(
      Math.abs(after.first - before.first) <= 2 * after.columns,
      `first card ${after.first}, was ${before.first}`,
    );
    // Once the flag is down the grid scrolls freely again.
    const free = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const el = document.querySelector('.virtual-grid-scroll');
          el.addEventListener('scroll', () => queueMicrotask(() => resolve(el.scrollTop)), { once: true });
          el.scrollTop = 0;
        }),
    );
    assert.equal(free, 0);
    p.check();
  });

  it('stops an action on a select-all of 500,000 ids with "Selection Too Large"', async (t) => {
    const total = (await app.server.invoke('page', { request: { limit: 1 } })).ok.total;
    const p = await openGallery(app, t);
    const { page } = p;
    p.onCommand('get_asset_ids_by_page', { answer: Array.from({ length: 500_000 }, (_, i) => i + 1) });
    await activate(page, 'system:all');
    await cardAt(page, 0).waitFor();
    await hoverGrid(page);
    await page.keyboard.press('Control+a');
    await cardAt(page, 3).click({ button: 'right' });
    await page.getByText(`Move to Trash (${total} assets)`).click();
    await page.getByText('Selection Too Large').waitFor();
    await page.getByText('One action can change at most 500,000 assets.').waitFor();
    assert.equal(p.calls.filter((c) => c.cmd === 'add_assets_to_collection').length, 0);
    p.check();
  });

  it('opens a folder card on double-click and goes back with Backspace', async (t) => {
    const parent = await collectionOf(app.server, 'Shelf', 3, 100);
    const child = await collectionOf(app.server, 'Inner Box', 6, 200, parent.id);
    const p = await openGallery(app, t);
    const { page } = p;
    await page.evaluate(() => globalThis.__orlix.collections.loadCollections());
    await activate(page, parent.id);
    const folder = page.locator(`[data-folder-id="${child.id}"]`);
    await folder.waitFor();
    // Active without a tree selection, a collection shows its subtree's assets.
    await waitForDrawn(page, [...parent.assetIds, ...child.assetIds]);
    await folder.dblclick();
    await waitForDrawn(page, child.assetIds);
    assert.equal(await folder.count(), 0);
    // Back selects the parent alone: its own assets.
    await page.keyboard.press('Backspace');
    await folder.waitFor();
    await waitForDrawn(page, parent.assetIds);
    p.check();
  });
});
