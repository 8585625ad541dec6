// The filter bar's type filter and the search box over the gallery in Chromium through the
// loopback door, on a copy of the shared 100k library: what they make the grid ask of the core.
// Timed windows run under the page's own clock.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { galleryApp } from './gallery_suite.mjs';
import { filterBar, pageRequests } from './gallery_filter_page.mjs';

describe('filtering and searching the gallery', () => {
  const app = galleryApp();
  const { open, settle, until, openRail } = filterBar(app);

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
    assert.equal(
      await p.page
        .getByRole('button', { name: 'Filter options' })
        .evaluate((b) => b.classList.contains('active-filters')),
      true,
    );
    assert.equal((await pick('All Types')).filter?.types, undefined);

    await pick('Texture2D');
    const before = pageRequests(p).length;
    await p.page.fill('.sidebar input[type=search]', 'rock');
    await p.page.clock.runFor(150);
    await until(p, () => pageRequests(p).some((r, i) => i >= before && r.filter?.search === 'rock'));
    const searched = pageRequests(p)
      .slice(before)
      .filter((r) => r.filter?.search === 'rock');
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
    await p.sent();
    assert.deepEqual(searches(), []);
    await p.page.clock.runFor(1);
    await until(p, () => searches().length > 0);
    await settle(p);
    assert.deepEqual(searches(), ['abc']);
    p.check();
  });
});
