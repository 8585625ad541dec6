// Cards whose preview files are gone, in Chromium through the loopback door: from the first
// failed try to the error picture, no card ever shows the browser's broken-picture box; each
// shows the placeholder, and a picture that is there still shows.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { generatedProjects, pauseClock } from './fixture.mjs';
import { activate, until } from './gallery_grid_page.mjs';

// Each asset card's picture as drawn: a picture element that finished without a picture and is
// not transparent is the broken-picture box.
const pictures = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.virtual-grid-item .card')].map((c) => {
      const img = c.querySelector('.lazy-image img');
      const painted = img !== null && getComputedStyle(img).opacity !== '0';
      const finished = img !== null && img.complete;
      return {
        id: Number(c.dataset.assetId),
        broken: painted && finished && img.naturalWidth === 0,
        shown: painted && finished && img.naturalWidth > 0,
        placeholder: c.querySelector('.lazy-placeholder') !== null,
        error: c.querySelector('.lazy-placeholder.error svg') !== null,
      };
    }),
  );

describe('asset cards whose preview files are missing', () => {
  const app = generatedProjects({
    projects: ['--assets', '24', '--previews', '1', '--kinds', 'png', '--no-main-preview', '0', '--seed', '9', '--malformed', '0', '--path-variants', '0'],
    // Every preview but the first asset's names a file that is not there.
    prepare: ({ sql }) => {
      app.kept = Number(sql('SELECT min(id) FROM assets'));
      sql(`UPDATE assets SET preview_path = substr(preview_path, 1, length(preview_path) - 4) || '_gone.png' WHERE id <> ${app.kept}`);
    },
    browser: true,
  });

  it('shows the placeholder through every try and then the error picture; the present picture shows', async (t) => {
    const p = await app.open(t, { errors: [/Failed to load resource: the server responded with a status of 404/], clock: true });
    const { page } = p;
    await activate(page, 'system:all');
    await page.locator(`.card[data-asset-id="${app.kept}"]`).waitFor();
    await pauseClock(page, 100);
    const check = async () => {
      const drawn = await pictures(page);
      assert.ok(drawn.length >= 12, `${drawn.length} cards`);
      for (const c of drawn) {
        assert.equal(c.broken, false, `card ${c.id} shows a broken picture`);
        if (c.id !== app.kept) assert.ok(c.placeholder, `card ${c.id} shows its placeholder`);
      }
      return drawn;
    };
    // The first tries start once the grid has rested; between each failure and the next try
    // the page's clock stands still, so a failed try stays on screen until it moves on.
    for (let step = 0; step < 200; step++) {
      const drawn = await check();
      if (drawn.every((c) => c.id === app.kept || c.error)) break;
      await page.clock.runFor(50);
      await new Promise((r) => setTimeout(r, 5)); // failed answers reach the page
    }
    const drawn = await check();
    assert.ok(drawn.filter((c) => c.id !== app.kept).every((c) => c.error), 'every missing file ends on the error picture');
    await until(async () => (await pictures(page)).find((c) => c.id === app.kept)?.shown, 'the present picture drawn');
    const kept = (await pictures(page)).find((c) => c.id === app.kept);
    assert.deepEqual(kept, { id: app.kept, broken: false, shown: true, placeholder: false, error: false });
    p.check();
  });
});
