// The gallery grid's paging in Chromium through the loopback door, on a copy of the shared
// 100k library: the first page, the scroll range, how many cells exist, and the cursors
// followed to the last card.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { copyGalleryLibrary } from './gallery_library.mjs';
import { activate, cardAt, gridState, ROW, scrollTo } from './gallery_grid_page.mjs';
import { launchBrowser, openPage, startApp } from './fixture.mjs';

describe('the gallery grid\'s pages on the shared library', () => {
  let copy;
  let server;
  let browser;

  before(async () => {
    copy = copyGalleryLibrary('grid-paging');
    server = await startApp({ localAppData: copy.dataDir });
    browser = await launchBrowser();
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
    const total = (await server.invoke('page', { request: { limit: 1 } })).ok.total;
    const p = await gallery(t);
    const { page } = p;
    await activate(page, 'system:all');
    await cardAt(page, 0).waitFor();
    const pages = () => p.calls.filter((c) => c.cmd === 'page');
    assert.equal(pages()[0].args.request.limit, 500);
    assert.equal(pages()[0].args.request.cursor, undefined);

    let s = await gridState(page);
    assert.equal(s.scrollHeight, Math.ceil(total / s.columns) * ROW - 8 + 100);
    const visibleRows = Math.ceil(s.clientHeight / ROW) + 1;
    assert.ok(s.cells <= (visibleRows + 6) * s.columns, `${s.cells} cells for ${visibleRows} rows of ${s.columns}`);

    await scrollTo(page, 'end');
    await cardAt(page, total - 1).waitFor({ timeout: 60_000 });
    s = await gridState(page);
    assert.ok(s.cells <= (visibleRows + 6) * s.columns, `${s.cells} cells at the end`);
    const further = pages().slice(1);
    assert.ok(further.length > 0 && further.every((c) => typeof c.args.request.cursor === 'string'), 'further pages follow cursors');
    assert.ok(further.every((c) => c.args.request.limit <= 10_000));
    p.check();
  });
});
