// The gallery grid reaches any place of the list directly: on a generated library of 3,000
// assets, End, the scrollbar's thumb dragged to the middle and Home each show the cards the door
// lists at those positions, asked for by position rather than by every page before them, and
// no card is ever drawn at a place the door does not list it. The grid asks only for the place
// a scroll rests at: a sweep through many places asks for none of those it passes. The page's
// clock is held, so that the scroll rests only when the test lets its time run.
import assert from 'node:assert/strict';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { makeGalleryLibrary } from './gallery_library.mjs';
import { WAIT_MS, generatedProjects, openPage, pauseClock, until } from './fixture.mjs';

const ASSETS = 3000;
// Longer than the grid waits after the last scroll event before it takes the scroll as ended.
const REST_MS = 300;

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
      for (const n of c.addedNodes)
        if (n instanceof Element)
          for (const el of [n, ...n.querySelectorAll('.virtual-grid-item')])
            if (el.matches('.virtual-grid-item')) note(el);
    }
  }).observe(document, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['data-index', 'data-asset-id'],
  });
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

// Puts the scroll element at `top` and resolves once the page has handled its scroll event.
const scrollOnce = (page, top) =>
  page.evaluate(
    (to) =>
      new Promise((done) => {
        const el = document.querySelector('.virtual-grid-scroll');
        el.addEventListener('scroll', () => queueMicrotask(done), { once: true });
        el.scrollTop = to;
      }),
    top,
  );

const scrollRange = (page) => page.$eval('.virtual-grid-scroll', (el) => el.scrollHeight - el.clientHeight);
const scrollTop = (page) => page.$eval('.virtual-grid-scroll', (el) => el.scrollTop);

// Until the viewport is full of cards (none missing between the first and the last shown)
// and holds index `want` when one is given; then each must be the card the door lists at
// its index. Answers the indexes in view.
async function settledAt(page, listed, what, want = null) {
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
    { polling: 100, timeout: WAIT_MS },
  );
  const cards = await cardsInView(page);
  for (const [index, id] of cards) assert.equal(id, listed[index], `${what}: the card at ${index}`);
  return cards.map(([index]) => index).sort((a, b) => a - b);
}

describe('the gallery grid at any place of the list', () => {
  // The generated library in the home's folder "library", the door on it and a browser.
  const app = generatedProjects({
    prepare: (made) => makeGalleryLibrary(path.join(made.root, 'library'), ASSETS),
    door: (made) => ({ localAppData: path.join(made.root, 'library', 'appdata') }),
    browser: true,
    stopSignal: 'SIGKILL',
  });
  let listed;

  before(async () => {
    // The door's own listing in the grid's order: every id by position.
    const answer = (
      await app.server.invoke('page', { request: { sort: [{ field: 'name', direction: 'asc' }], limit: 10_000 } })
    ).ok;
    listed = answer.items.map((a) => Number(a.id));
    assert.equal(listed.length, answer.total);
    assert.ok(listed.length > 2000, `${listed.length} assets listed`);
  });

  // A page showing the first cards of All, its clock held from then on.
  async function openAll(t) {
    const p = await openPage(app.browser, app.server);
    t.after(() => p.close());
    const { page } = p;
    // A tenth of the generated previews name files that are not there.
    p.expectConsoleError(/Failed to load resource: the server responded with a status of 404/);
    await page.addInitScript(recordDrawnCells);
    await page.clock.install();
    await p.openShell();
    await page.evaluate(() => globalThis.__orlix.collections.setActiveCollection('system:all'));
    await page.locator('.virtual-grid-item[data-index="0"] [data-asset-id]').waitFor();
    const pausedAt = await pauseClock(page, 500);
    await until(async () => (await page.evaluate(() => Date.now())) >= pausedAt, 'the page clock paused');
    const pages = () => p.calls.filter((c) => c.cmd === 'page').map((c) => c.args.request);
    return { p, page, pages, rest: () => page.clock.runFor(REST_MS) };
  }

  it('End, the thumb to the middle and Home each show the cards listed there', async (t) => {
    const { p, page, pages, rest } = await openAll(t);
    const total = listed.length;
    const scroller = page.locator('.virtual-grid-scroll');
    await scroller.focus();

    // The key may scroll in an animation of its own: the grid waits for its end.
    const before = pages().length;
    await page.keyboard.press('End');
    const range = await scrollRange(page);
    await until(async () => (await scrollTop(page)) >= range - 1, 'the scroll reached the end');
    assert.deepEqual(pages().slice(before), [], 'nothing asked for while End scrolls');
    await rest();
    const atEnd = await settledAt(page, listed, 'End', total - 1);
    assert.ok(atEnd.includes(total - 1), 'the last card is drawn');
    const endPages = pages().slice(before);
    assert.equal(endPages.length, 1, `${endPages.length} pages for End`);
    assert.ok(endPages[0].offset > 0 && endPages[0].cursor == null, 'End asks for its place by position');

    // The thumb dragged from the end to the middle of its track: the scroll position it sets,
    // a frame of the page's time apart (the page's scrollbar is drawn over the content, with no
    // track to grab).
    const middlePages = pages().length;
    for (let step = 1; step <= 8; step++) {
      await scrollOnce(page, range - (range / 2) * (step / 8));
      await page.clock.runFor(16);
    }
    assert.deepEqual(pages().slice(middlePages), [], 'nothing asked for while the thumb moves');
    await rest();
    const fraction = (await scrollTop(page)) / range;
    assert.ok(Math.abs(fraction - 0.5) < 0.1, `the thumb stopped at ${fraction}`);
    const middle = await settledAt(page, listed, 'the thumb to the middle');
    assert.ok(Math.abs(middle[0] - total / 2) < total / 5, `the middle shows ${middle[0]}..`);
    assert.equal(pages().slice(middlePages).length, 1);
    assert.ok(
      pages()
        .slice(middlePages)
        .every((r) => r.offset > 0 || typeof r.cursor === 'string'),
    );

    await scroller.focus();
    await page.keyboard.press('Home');
    await until(async () => (await scrollTop(page)) === 0, 'the scroll reached the top');
    await rest();
    const top = await settledAt(page, listed, 'Home', 0);
    assert.equal(top[0], 0);

    await noWrongCard(page);
    p.check();
  });

  it('a sweep through many places within 300 ms asks only for the place it rests at', async (t) => {
    const { p, page, pages, rest } = await openAll(t);
    const range = await scrollRange(page);
    const before = pages().length;
    // Down, back up and down again, 25 ms of the page's time apart, to rest at 60 %.
    const places = [0.1, 0.3, 0.5, 0.7, 0.9, 1, 0.8, 0.4, 0.2, 0.45, 0.55, 0.6];
    for (const f of places) {
      await scrollOnce(page, Math.round(range * f));
      await page.clock.runFor(25);
    }
    assert.deepEqual(pages().slice(before), [], 'nothing asked for during the sweep');
    assert.ok(
      (await page.locator('.virtual-grid-placeholder').count()) > 0,
      'the place not loaded yet shows empty boxes',
    );
    await rest();
    const shown = await settledAt(page, listed, 'the place of rest');
    const asked = pages().slice(before);
    assert.equal(asked.length, 1, `${asked.length} pages for one place`);
    const [r] = asked;
    assert.ok(
      r.cursor == null && r.offset <= shown[0] && shown.at(-1) < r.offset + r.limit,
      `asked ${r.offset}+${r.limit} for ${shown[0]}..${shown.at(-1)}`,
    );
    await noWrongCard(page);
    p.check();
  });

  // Nothing drawn at any moment was a card the door lists elsewhere.
  async function noWrongCard(page) {
    const drawn = await page.evaluate(() => [...globalThis.__drawnCells]);
    assert.ok(drawn.length > 0);
    const wrong = drawn.map((s) => s.split(':').map(Number)).filter(([index, id]) => listed[index] !== id);
    assert.deepEqual(wrong, []);
  }
});
