// The gallery grid in Chromium through the loopback door, on a copy of the shared 100k
// library: selection by click, Ctrl+A, Shift, Escape and marquee, and switching collections
// during a slow page.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import {
  activate,
  cardAt,
  collectionOf,
  drawnIds,
  gridState,
  hoverGrid,
  scrollTo,
  selectedIds,
} from './gallery_grid_page.mjs';
import { galleryApp, openGallery } from './gallery_suite.mjs';
import { pauseClock, until } from './fixture.mjs';

describe('the gallery grid on the shared library', () => {
  const app = galleryApp();
  const gallery = (t, options) => openGallery(app, t, options);

  describe('with 1,200 assets', () => {
    let big;
    before(async () => {
      big = await collectionOf(app.server, 'Twelve Hundred', 1200);
    });
    // A page showing the collection's first cards.
    const openBig = async (t, options) => {
      const p = await gallery(t, options);
      await activate(p.page, big.id);
      await cardAt(p.page, 0).waitFor();
      return p;
    };

    it('Ctrl+A selects every card, later ones too; a Ctrl-click unmarks that card alone, also after scrolling back', async (t) => {
      const p = await openBig(t);
      const { page } = p;
      await hoverGrid(page);
      await page.keyboard.press('Control+a');
      const first = await drawnIds(page);
      assert.deepEqual(await selectedIds(page), first);

      await cardAt(page, 1).click({ modifiers: ['Control'] });
      const unmarked = big.assetIds[1];
      assert.deepEqual(
        await selectedIds(page),
        first.filter((id) => id !== unmarked),
      );

      await scrollTo(page, 'end');
      await cardAt(page, 1199).waitFor();
      const late = await drawnIds(page);
      assert.ok(late.includes(big.assetIds[1199]));
      assert.deepEqual(await selectedIds(page), late, 'cards loaded after Ctrl+A are selected');

      await scrollTo(page, 0);
      await cardAt(page, 1).waitFor();
      assert.deepEqual(
        await selectedIds(page),
        (await drawnIds(page)).filter((id) => id !== unmarked),
      );
      p.check();
    });

    it('a mouse-wheel notch glides over frames instead of jumping', async (t) => {
      const p = await openBig(t, { clock: true });
      const { page } = p;
      await pauseClock(page, 200);
      const top = () => page.$eval('.virtual-grid-scroll', (e) => e.scrollTop);
      await hoverGrid(page);
      await page.mouse.wheel(0, 100);
      assert.equal(await top(), 0, 'no jump before the first frame');
      // In steps shorter than a frame, so that the first move is one frame's.
      let first = 0;
      for (let i = 0; i < 20 && first === 0; i++) {
        await page.clock.runFor(4);
        first = await top();
      }
      assert.ok(first > 0 && first <= 16, `first frame ${first}`);
      await page.clock.runFor(2_000);
      const end = await top();
      // About 125 px (15 px decaying by 0.88 a frame), give or take the whole pixels the element keeps.
      assert.ok(end > 110 && end < 160, `one notch glided ${end} px`);
      p.check();
    });

    it('Shift selects the range from the last click; Escape clears it', async (t) => {
      const p = await openBig(t);
      const { page } = p;
      await cardAt(page, 2).click();
      await cardAt(page, 7).click({ modifiers: ['Shift'] });
      assert.deepEqual(await selectedIds(page), big.assetIds.slice(2, 8));
      // The range's end is the new anchor.
      await cardAt(page, 5).click({ modifiers: ['Shift'] });
      assert.deepEqual(await selectedIds(page), big.assetIds.slice(5, 8));
      await page.keyboard.press('Escape');
      assert.deepEqual(await selectedIds(page), []);
      p.check();
    });

    it('a marquee selects exactly the covered cards; one inside a gap selects none', async (t) => {
      const p = await openBig(t);
      const { page } = p;
      const columns = (await gridState(page)).columns;
      const a = await cardAt(page, 0).boundingBox();
      const b = await cardAt(page, columns + 1).boundingBox();
      // From the left inset beside the first card to the middle of the second card of row two.
      await page.mouse.move(a.x - 20, a.y + 10);
      await page.mouse.down();
      await page.mouse.move(a.x + 40, a.y + 60, { steps: 3 });
      await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 3 });
      await page.waitForFunction(() => document.querySelectorAll('.virtual-grid-item .selected').length === 4);
      assert.equal(await page.$eval('.selection-box', (e) => e.style.display), 'block');
      await page.mouse.up();
      const ids = big.assetIds;
      // The click that ends the marquee keeps the selection.
      assert.deepEqual((await selectedIds(page)).sort(), [ids[0], ids[1], ids[columns], ids[columns + 1]].sort());
      assert.equal(await page.$eval('.selection-box', (e) => e.style.display), 'none');

      // Down the 8 px gap between the first two cards: nothing is covered.
      await page.mouse.move(a.x + a.width + 2, a.y + 10);
      await page.mouse.down();
      await page.mouse.move(a.x + a.width + 6, a.y + a.height - 10, { steps: 4 });
      await page.mouse.up();
      assert.deepEqual(await selectedIds(page), []);
      p.check();
    });

    it('switching collection during a slow page shows only the new cards', async (t) => {
      const other = await collectionOf(app.server, 'Other Forty', 40, 5000);
      const p = await gallery(t);
      const { page } = p;
      await page.evaluate(() => {
        globalThis.__seenAssets = new Set();
        new MutationObserver(() => {
          for (const e of document.querySelectorAll('[data-asset-id]'))
            globalThis.__seenAssets.add(Number(e.dataset.assetId));
        }).observe(document.body, { childList: true, subtree: true });
      });
      // Answered, or given up by the page on its way (the first is for a collection left).
      let settled = 0;
      const settle = (r) => {
        if (r.url().endsWith('/ipc/invoke') && JSON.parse(r.postData() ?? 'null')?.cmd === 'page') settled++;
      };
      page.on('requestfinished', settle);
      page.on('requestfailed', settle);
      p.onCommand('page', { delayMs: 600 });
      const asked = () => p.calls.filter((c) => c.cmd === 'page').length;
      await activate(page, big.id);
      await until(() => asked() === 1, 'the first page request');
      await activate(page, other.id);
      await until(() => settled >= 2, 'both page requests settled');
      await cardAt(page, 0).waitFor();
      const drawn = await drawnIds(page);
      assert.deepEqual(drawn, other.assetIds.slice(0, drawn.length));
      const seen = await page.evaluate(() => [...globalThis.__seenAssets]);
      assert.deepEqual(
        seen.filter((id) => !other.assetIds.includes(id)),
        [],
      );
      p.check();
    });
  });
});
