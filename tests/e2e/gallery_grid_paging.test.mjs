// The gallery grid's paging in Chromium through the loopback door, on a copy of the shared
// 100k library: the first page, the scroll range, how many cells exist, and the last card
// reached by its position.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { activate, cardAt, gridState, ROW, scrollTo } from './gallery_grid_page.mjs';
import { galleryApp, openGallery } from './gallery_suite.mjs';

describe("the gallery grid's pages on the shared library", () => {
  const app = galleryApp();
  const gallery = (t) => openGallery(app, t);

  it('asks for 500 first, spans the whole result and asks for the last card by its position', async (t) => {
    const total = (await app.server.invoke('page', { request: { limit: 1 } })).ok.total;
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

    // The end is asked for by its position: a page or two, not every page before it.
    await scrollTo(page, 'end');
    await cardAt(page, total - 1).waitFor({ timeout: 150_000 });
    s = await gridState(page);
    assert.ok(s.cells <= (visibleRows + 6) * s.columns, `${s.cells} cells at the end`);
    const further = pages().slice(1);
    assert.ok(further.length > 0 && further.length <= 3, `${further.length} further pages`);
    assert.ok(
      further.some((c) => c.args.request.offset > 0 && c.args.request.cursor === undefined),
      'the end is asked for by its position',
    );
    const last = (
      await app.server.invoke('page', {
        request: { sort: [{ field: 'name', direction: 'asc' }], offset: total - 1, limit: 1 },
      })
    ).ok.items[0];
    assert.equal(await cardAt(page, total - 1).getAttribute('data-asset-id'), String(last.id));
    assert.ok(further.every((c) => c.args.request.limit <= 10_000));
    p.check();
  });
});
