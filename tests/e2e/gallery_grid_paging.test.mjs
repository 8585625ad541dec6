// The gallery grid's paging in Chromium through the loopback door, on a copy of the shared
// 100k library: the first page, the scroll range, how many cells exist, and the cursors
// followed to the last card.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { activate, cardAt, gridState, ROW, scrollTo } from './gallery_grid_page.mjs';
import { galleryApp, openGallery } from './gallery_suite.mjs';

describe('the gallery grid\'s pages on the shared library', () => {
  const app = galleryApp();
  const gallery = (t) => openGallery(app, t);

  it('asks for 500 first, spans the whole result and follows cursors to the last card', async (t) => {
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

    // The end is some ten catch-up pages of 10,000 assets away, each answered, sent and read in
    // turn: well under half a minute alone, several times that beside the other files' doors.
    await scrollTo(page, 'end');
    await cardAt(page, total - 1).waitFor({ timeout: 150_000 });
    s = await gridState(page);
    assert.ok(s.cells <= (visibleRows + 6) * s.columns, `${s.cells} cells at the end`);
    const further = pages().slice(1);
    assert.ok(further.length > 0 && further.every((c) => typeof c.args.request.cursor === 'string'), 'further pages follow cursors');
    assert.ok(further.every((c) => c.args.request.limit <= 10_000));
    p.check();
  });
});
