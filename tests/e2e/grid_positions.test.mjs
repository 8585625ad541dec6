// The gallery grid reaches any place of the list directly: on a generated library of 3,000
// assets, End, the scrollbar's thumb dragged to the middle and Home each show the cards the door
// lists at those positions, asked for by position rather than by every page before them, and
// no card is ever drawn at a place the door does not list it.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { makeGalleryLibrary } from './gallery_library.mjs';
import { launchBrowser, openPage, startApp } from './fixture.mjs';

const ASSETS = 3000;

// Every cell drawn since the page opened, as [index, asset id] pairs, read in the page.
function recordDrawnCells() {
  const seen = new Set();
  globalThis.__drawnCells = seen;
  const note = (el) => {
    const index = el.getAttribute?.('data-index');
    const card = el.querySelector?.('[data-asset-id]');
    if (index !== null && index !== undefined && card) seen.add(`${index}:${card.getAttribute('data-asset-id')}`);
  };
  new MutationObserver((changes) => {
    for (const c of changes) {
      const cell = c.target instanceof Element ? c.target.closest('.virtual-grid-item') : null;
      if (cell) note(cell);
      for (const n of c.addedNodes) if (n instanceof Element) for (const el of [n, ...n.querySelectorAll('.virtual-grid-item')]) if (el.matches('.virtual-grid-item')) note(el);
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-index', 'data-asset-id'] });
}

// The drawn cards inside the scroll element's viewport, as [index, id] pairs.
const cardsInView = (page) =>
  page.evaluate(() => {
    const scroller = document.querySelector('.virtual-grid-scroll');
    const r = scroller.getBoundingClientRect();
    return [...scroller.querySelectorAll('.virtual-grid-item')]
      .filter((c) => {
        const b = c.getBoundingClientRect();
        return b.bottom > r.top && b.top < r.bottom && c.querySelector('[data-asset-id]');
      })
      .map((c) => [Number(c.dataset.index), Number(c.querySelector('[data-asset-id]').dataset.assetId)]);
  });

describe('the gallery grid at any place of the list', () => {
  let root;
  let server;
  let browser;
  let listed;

  before(async () => {
    root = mkdtempSync(path.join(tmpdir(), 'orlix-e2e-positions-'));
    makeGalleryLibrary(path.join(root, 'library'), ASSETS);
    [server, browser] = await Promise.all([startApp({ localAppData: path.join(root, 'library', 'appdata') }), launchBrowser()]);
    // The door's own listing in the grid's order: every id by position.
    const answer = (await server.invoke('page', { request: { sort: [{ field: 'name', direction: 'asc' }], limit: 10_000 } })).ok;
    listed = answer.items.map((a) => Number(a.id));
    assert.equal(listed.length, answer.total);
    assert.ok(listed.length > 2000, `${listed.length} assets listed`);
  });

  after(async () => {
    await browser?.close();
    await server?.stop('SIGKILL');
    rmSync(root, { recursive: true, force: true });
  });

  it('End, the thumb to the middle and Home each show the cards listed there', async (t) => {
    const p = await openPage(browser, server);
    t.after(() => p.close());
    const { page } = p;
    // A tenth of the generated previews name files that are not there.
    p.expectConsoleError(/Failed to load resource: the server responded with a status of 404/);
    await page.addInitScript(recordDrawnCells);
    await p.openShell();
    await page.evaluate(() => globalThis.__orlix.collections.setActiveCollection('system:all'));
    await page.locator('.virtual-grid-item[data-index="0"] [data-asset-id]').waitFor();
    const pages = () => p.calls.filter((c) => c.cmd === 'page').map((c) => c.args.request);
    const total = listed.length;

    // Until the viewport is full of cards (none missing between the first and the last shown)
    // and holds index `want` when one is given; then each must be the card the door lists at
    // its index.
    async function settledAt(what, want = null) {
      await page.waitForFunction(
        (w) => {
          const scroller = document.querySelector('.virtual-grid-scroll');
          const r = scroller.getBoundingClientRect();
          const indexes = [...scroller.querySelectorAll('.virtual-grid-item')]
            .filter((c) => {
              const b = c.getBoundingClientRect();
              return b.bottom > r.top && b.top < r.bottom && c.querySelector('[data-asset-id]');
            })
            .map((c) => Number(c.dataset.index));
          const full = indexes.length > 0 && Math.max(...indexes) - Math.min(...indexes) + 1 === indexes.length;
          return full && (w === null || indexes.includes(w));
        },
        want,
        { polling: 'raf', timeout: 20_000 },
      );
      const cards = await cardsInView(page);
      for (const [index, id] of cards) assert.equal(id, listed[index], `${what}: the card at ${index}`);
      return cards.map(([index]) => index).sort((a, b) => a - b);
    }

    const scroller = page.locator('.virtual-grid-scroll');
    await scroller.focus();
    const before = pages().length;
    await page.keyboard.press('End');
    const atEnd = await settledAt('End', total - 1);
    assert.ok(atEnd.includes(total - 1), 'the last card is drawn');
    const endPages = pages().slice(before);
    assert.ok(endPages.length <= 2, `${endPages.length} pages for End`);
    assert.ok(endPages.some((r) => r.offset > 0 && r.cursor == null), 'End asks for its place by position');

    // The thumb dragged from the end to the middle of its track: the scroll position it sets,
    // frame by frame (the page's scrollbar is drawn over the content, with no track to grab).
    const middlePages = pages().length;
    await scroller.evaluate(
      (el) =>
        new Promise((done) => {
          const from = el.scrollTop;
          const to = (el.scrollHeight - el.clientHeight) / 2;
          let step = 0;
          const move = () => {
            step++;
            el.scrollTop = from + ((to - from) * step) / 8;
            if (step < 8) requestAnimationFrame(move);
            else done();
          };
          requestAnimationFrame(move);
        }),
    );
    const fraction = await scroller.evaluate((el) => el.scrollTop / (el.scrollHeight - el.clientHeight));
    assert.ok(Math.abs(fraction - 0.5) < 0.1, `the thumb stopped at ${fraction}`);
    const middle = await settledAt('the thumb to the middle');
    assert.ok(Math.abs(middle[0] - total / 2) < total / 5, `the middle shows ${middle[0]}..`);
    assert.ok(pages().slice(middlePages).every((r) => r.offset > 0 || typeof r.cursor === 'string'));

    await scroller.focus();
    await page.keyboard.press('Home');
    const top = await settledAt('Home', 0);
    assert.equal(top[0], 0);

    // Nothing drawn at any moment was a card the door lists elsewhere.
    const drawn = await page.evaluate(() => [...globalThis.__drawnCells]);
    assert.ok(drawn.length > 0);
    const wrong = drawn.map((s) => s.split(':').map(Number)).filter(([index, id]) => listed[index] !== id);
    assert.deepEqual(wrong, []);
    p.check();
  });
});
