// The filter bar's sort buttons over the gallery in Chromium through the loopback door, on a
// copy of the shared 100k library: what they and the reload signals make the grid ask of the
// core. Timed windows run under the page's own clock.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { galleryApp } from './gallery_suite.mjs';
import { filterBar, pageRequests, sortOf } from './gallery_filter_page.mjs';

describe('sorting the gallery', () => {
  const app = galleryApp();
  const { open, settle, until, openRail, clickSort } = filterBar(app);

  it('"Name" twice shows Z-A; "Date" then "Name" keeps it', async (t) => {
    const p = await open(t);
    assert.equal(sortOf(pageRequests(p)[0]), 'name asc');
    const panel = await openRail(p, 'Sort options', 'Sort options');
    assert.equal(sortOf(await clickSort(p, panel, 'name')), 'name desc');
    assert.equal(await panel.locator('.sort.active .dir').innerText(), 'Z-A');
    assert.equal(sortOf(await clickSort(p, panel, 'date')), 'mtime asc');
    assert.equal(sortOf(await clickSort(p, panel, 'name')), 'name desc');
    assert.equal(await panel.locator('.sort.active .dir').innerText(), 'Z-A');
    p.check();
  });

  it('"Random" twice draws two seeds and shows dice pattern 1; a reload signal keeps the order, a page reload a new seed', async (t) => {
    const p = await open(t);
    const panel = await openRail(p, 'Sort options', 'Sort options');
    const first = await clickSort(p, panel, 'random');
    const second = await clickSort(p, panel, 'random');
    assert.equal(sortOf(second), 'random asc');
    assert.notEqual(first.filter.randomSeed, second.filter.randomSeed);
    assert.equal(await panel.locator('.sort.active .dice').getAttribute('data-dice'), '1');

    await settle(p); // past the 50 ms in which the grid takes a repeat of the same load as one
    const before = pageRequests(p).length;
    // The signal names the indexed project's path; one without it is not of its declared shape
    // and is dropped at the page's edge, reloading nothing.
    await app.server.emit('assets-updated', null);
    await settle(p);
    assert.equal(pageRequests(p).length, before);
    const projectPath = app.sql('SELECT path FROM projects ORDER BY id LIMIT 1');
    assert.ok(projectPath, 'a project of the library');
    await app.server.emit('assets-updated', projectPath);
    await until(p, () => pageRequests(p).length > before);
    assert.deepEqual(pageRequests(p).at(-1).sort, second.sort);
    assert.equal(pageRequests(p).at(-1).filter.randomSeed, second.filter.randomSeed);

    await p.page.clock.runFor(600); // the sort state is stored 500 ms after the last change
    p.calls.length = 0;
    await p.page.reload();
    await until(p, () => p.page.evaluate(() => !!globalThis.__ovDockInstance));
    await p.page.locator('.system-entries .entry', { hasText: 'All' }).click();
    await until(p, () => pageRequests(p).length >= 1);
    const reloaded = pageRequests(p)[0];
    assert.equal(sortOf(reloaded), 'random asc');
    assert.equal(typeof reloaded.filter.randomSeed, 'number');
    assert.notEqual(reloaded.filter.randomSeed, second.filter.randomSeed);
    p.check();
  });
});
