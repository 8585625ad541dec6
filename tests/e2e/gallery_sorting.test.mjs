// The filter bar over the gallery in Chromium through the loopback door, on a copy of the
// shared 100k library: what its sort buttons and type filter, the search box and the reload
// signals make the grid ask of the core. Timed windows run under the page's own clock.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { openPage, pauseClock } from './fixture.mjs';
import { galleryApp } from './gallery_suite.mjs';

const GRID = '.virtual-grid-container';
// The first-page requests the grid sends (further pages carry a cursor).
const pageRequests = (p) => p.calls.filter((c) => c.cmd === 'page' && c.args.request.cursor == null).map((c) => c.args.request);
const sortOf = (r) => `${r.sort?.[0]?.field} ${r.sort?.[0]?.direction}`;

describe('sorting and filtering the gallery', () => {
  const app = galleryApp('sorting');

  // A page on "All" with its clock held: time moves only when the test moves it.
  async function open(t) {
    const p = await openPage(app.browser, app.server);
    p.expectConsoleError(/Failed to load resource: the server responded with a status of 404/); // previews the library lacks
    p.expectConsoleError(/\[AssetCard\] ❌ Failed to load previews: .*has no meta_dir_rel/); // rows without a metadata folder
    await p.page.clock.install();
    await p.openShell();
    await pauseClock(p.page, 1000);
    t.after(() => p.close());
    await p.page.locator('.system-entries .entry', { hasText: 'All' }).click();
    await until(p, () => pageRequests(p).length >= 1);
    await settle(p);
    return p;
  }

  // Lets the grid finish what it started (a first page may be followed by a larger one).
  async function settle(p) {
    for (let i = 0; i < 20; i++) {
      await p.page.clock.runFor(50);
      await new Promise((r) => setTimeout(r, 25));
    }
  }

  // Runs the page's clock until `done` holds (requests answer in real time meanwhile).
  async function until(p, done, step = 20, limitMs = 10_000) {
    for (let spent = 0; !(await done()); spent += step) {
      if (spent > limitMs) throw new Error(`not reached: ${done}`);
      await p.page.clock.runFor(step);
      await new Promise((r) => setTimeout(r, 5));
    }
  }

  async function openRail(p, trigger, region) {
    await p.page.hover(GRID);
    await p.page.getByRole('button', { name: trigger }).hover();
    await p.page.clock.runFor(150);
    const panel = p.page.getByRole('region', { name: region });
    await panel.waitFor();
    return panel;
  }

  async function clickSort(p, panel, type) {
    const before = pageRequests(p).length;
    await panel.locator(`[data-sort=${type}]`).click();
    await until(p, () => pageRequests(p).length > before);
    return pageRequests(p).at(-1);
  }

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
    await app.server.emit('assets-updated', null);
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

  it('Texture2D plus StaticMesh, then "All Types", sends no types; a new search resets them', async (t) => {
    const p = await open(t);
    const panel = await openRail(p, 'Filter options', 'Filters Panel');
    const pick = async (name) => {
      const before = pageRequests(p).length;
      await panel.getByRole('button', { name, exact: true }).click();
      await until(p, () => pageRequests(p).length > before);
      return pageRequests(p).at(-1);
    };
    assert.deepEqual((await pick('Texture2D')).filter.types, ['Texture2D']);
    assert.deepEqual((await pick('StaticMesh')).filter.types, ['Texture2D', 'StaticMesh']);
    assert.equal(await p.page.getByRole('button', { name: 'Filter options' }).evaluate((b) => b.classList.contains('active-filters')), true);
    assert.equal((await pick('All Types')).filter?.types, undefined);

    await pick('Texture2D');
    const before = pageRequests(p).length;
    await p.page.fill('.sidebar input[type=search]', 'rock');
    await p.page.clock.runFor(150);
    await until(p, () => pageRequests(p).some((r, i) => i >= before && r.filter?.search === 'rock'));
    const searched = pageRequests(p).slice(before).filter((r) => r.filter?.search === 'rock');
    assert.deepEqual(
      searched.map((r) => r.filter.types),
      [undefined],
    );
    p.check();
  });

  it('three quick letters make one request, 150 ms after the last', async (t) => {
    const p = await open(t);
    const box = p.page.locator('.sidebar input[type=search]');
    const before = pageRequests(p).length;
    const searches = () =>
      pageRequests(p)
        .slice(before)
        .map((r) => r.filter?.search)
        .filter((text) => text !== undefined);
    for (const letter of ['a', 'b', 'c']) {
      await box.press(letter);
      await p.page.clock.runFor(60);
    }
    assert.equal(await box.inputValue(), 'abc');
    await p.page.clock.runFor(89); // 149 ms after the last letter
    await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(searches(), []);
    await p.page.clock.runFor(1);
    await until(p, () => searches().length > 0);
    await settle(p);
    assert.deepEqual(searches(), ['abc']);
    p.check();
  });
});
