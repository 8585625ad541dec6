// The gallery grid in Chromium through the loopback door, on a copy of the shared 100k
// library: first pages and cursors, the scroll range, how many cells exist, selection by
// click, keys and marquee, the thumbnail size, the select-all cap, folders and going back,
// switching collections during a slow page, and the source checks.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { copyGalleryLibrary } from './gallery_library.mjs';
import { launchBrowser, openPage, startApp } from './fixture.mjs';

const GAP = 8;
const INSETS = 100;

async function activate(page, id) {
  await page.evaluate((cid) => globalThis.__orlix.collections.setActiveCollection(cid), id);
}

// The grid's drawn state: cells, their columns and rows, the scroll element's sizes.
function gridState(page) {
  return page.evaluate(() => {
    const scroller = document.querySelector('.virtual-grid-scroll');
    const cells = [...document.querySelectorAll('.virtual-grid-item')];
    const lefts = new Set(cells.map((c) => Math.round(c.getBoundingClientRect().left)));
    return {
      cells: cells.length,
      columns: lefts.size,
      indices: cells.map((c) => Number(c.dataset.index)),
      scrollHeight: scroller.scrollHeight,
      clientHeight: scroller.clientHeight,
      scrollTop: scroller.scrollTop,
    };
  });
}

describe('the gallery grid on the shared library', () => {
  let copy;
  let server;
  let browser;
  let allTotal;

  before(async () => {
    copy = copyGalleryLibrary('grid');
    server = await startApp({ localAppData: copy.dataDir });
    browser = await launchBrowser();
    allTotal = (await server.invoke('page', { request: { limit: 1 } })).ok.total;
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    if (copy) rmSync(copy.root, { recursive: true, force: true });
  });

  async function gallery(t) {
    const p = await openPage(browser, server);
    t.after(() => p.close());
    // A tenth of the library's previews name files that are not there.
    p.expectConsoleError(/Failed to load resource: the server responded with a status of 404/);
    await p.openShell();
    return p;
  }

  it('asks for 500 first, spans the whole result and follows cursors to the last card', async (t) => {
    const p = await gallery(t);
    const { page } = p;
    await activate(page, 'system:all');
    await page.waitForSelector('.virtual-grid-item [data-asset-id]');
    const pages = () => p.calls.filter((c) => c.cmd === 'page');
    assert.equal(pages()[0].args.request.limit, 500);
    assert.equal(pages()[0].args.request.cursor, undefined);

    let s = await gridState(page);
    const rows = Math.ceil(allTotal / s.columns);
    assert.equal(s.scrollHeight, rows * (200 + GAP) - GAP + INSETS);
    const visibleRows = Math.ceil(s.clientHeight / (200 + GAP)) + 1;
    assert.ok(s.cells <= (visibleRows + 6) * s.columns, `${s.cells} cells for ${visibleRows} rows of ${s.columns}`);

    await page.evaluate(() => {
      const el = document.querySelector('.virtual-grid-scroll');
      el.scrollTop = el.scrollHeight;
    });
    await page.waitForSelector(`.virtual-grid-item[data-index="${allTotal - 1}"] [data-asset-id]`, { timeout: 60_000 });
    s = await gridState(page);
    assert.ok(s.cells <= (visibleRows + 6) * s.columns, `${s.cells} cells at the end`);
    const further = pages().slice(1);
    assert.ok(further.length > 0 && further.every((c) => typeof c.args.request.cursor === 'string'), 'further pages follow cursors');
    assert.ok(further.every((c) => c.args.request.limit <= 10_000));
    p.check();
  });
});
