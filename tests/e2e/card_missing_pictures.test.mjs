// Cards whose preview files are gone, in Chromium through the loopback door: from the first
// failed try to the error picture, no card ever shows the browser's broken-picture box; each
// shows the placeholder, and a picture that is there still shows. A picture that answers after
// its card has moved on to a missing one does not count for the missing one.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { generatedProjects, pauseClock, runClockUntil, until } from './fixture.mjs';
import { activate } from './gallery_grid_page.mjs';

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

// Moves the page's clock on in steps until `done`, checking the cards at each step.
const stepUntil = (page, check, done) =>
  runClockUntil(page, async () => done(await check()), { stepMs: 50, what: 'the cards settled' });

describe('asset cards whose preview files are missing', () => {
  const app = generatedProjects({
    projects: [
      '--assets',
      '24',
      '--previews',
      '3',
      '--kinds',
      'png',
      '--no-main-preview',
      '0',
      '--seed',
      '9',
      '--malformed',
      '0',
      '--path-variants',
      '0',
    ],
    // Every main preview but that of the first asset with three names a file that is not there.
    prepare: ({ sql }) => {
      app.kept = Number(sql('SELECT min(id) FROM assets WHERE preview_count = 3'));
      sql(
        `UPDATE assets SET preview_path = substr(preview_path, 1, length(preview_path) - 4) || '_gone.png' WHERE id <> ${app.kept}`,
      );
    },
    browser: true,
  });

  it('shows the placeholder through every try and then the error picture; the present picture shows', async (t) => {
    const p = await app.open(t, {
      errors: [/Failed to load resource: the server responded with a status of 404/],
      clock: true,
    });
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
    await stepUntil(page, check, (drawn) => drawn.every((c) => c.id === app.kept || c.error));
    await until(async () => (await pictures(page)).find((c) => c.id === app.kept)?.shown, 'the present picture drawn');
    const kept = (await pictures(page)).find((c) => c.id === app.kept);
    assert.deepEqual(kept, { id: app.kept, broken: false, shown: true, placeholder: false, error: false });
    p.check();
  });

  it('a picture that answers after its card moved on to a missing file is not drawn over it', async (t) => {
    const p = await app.open(t, {
      errors: [/Failed to load resource: the server responded with a status of 404/],
      clock: true,
    });
    const { page } = p;
    const kept = `.card[data-asset-id="${app.kept}"]`;
    await activate(page, 'system:all');
    await until(async () => (await pictures(page)).find((c) => c.id === app.kept)?.shown, 'the present picture drawn');
    // The carousel runs main → second → third; the second answers only once the card shows the
    // third, which the door is made to answer as missing.
    const previews = await app.ok('get_asset_previews', { assetId: app.kept });
    const stored = app.sql(`SELECT preview_path FROM assets WHERE id = ${app.kept}`);
    const main = previews.findIndex((f) => f === stored || f.endsWith(stored));
    assert.equal(previews.length, 3);
    const [second, third] = [previews[(main + 1) % 3], previews[(main + 2) % 3]];
    const held = [];
    const names = (file) => (url) => decodeURIComponent(url.pathname).endsWith(file);
    await page.route(names(second), (route) => held.push(route));
    await page.route(names(third), (route) => route.fulfill({ status: 404, body: '' }));
    await page.hover(kept);
    await page.locator(`${kept} .preview-indicator`).waitFor();
    await pauseClock(page, 100);
    await page.click(`${kept} [aria-label="Next preview"]`);
    await stepUntil(
      page,
      async () => held.length,
      (n) => n > 0,
    );
    await page.click(`${kept} [aria-label="Next preview"]`);
    const card = async () => (await pictures(page)).find((c) => c.id === app.kept);
    const tried = () =>
      page.evaluate((sel) => document.querySelector(`${sel} .lazy-image img`)?.complete ?? false, kept);
    await stepUntil(page, tried, (done) => done);
    const answered = page.waitForEvent('requestfinished', (r) =>
      decodeURIComponent(new URL(r.url()).pathname).endsWith(second),
    );
    await held[0].continue();
    await answered;
    // The late picture's end reaches the page in real time, the clock standing still.
    for (let i = 0; i < 10; i++) {
      await new Promise((r) => setTimeout(r, 10));
      assert.deepEqual(await card(), { id: app.kept, broken: false, shown: false, placeholder: true, error: false });
    }
    await stepUntil(
      page,
      async () => {
        const c = await card();
        assert.equal(c.broken, false, 'the third picture drawn broken');
        return c;
      },
      (c) => c.error,
    );
    await page.mouse.move(0, 0);
    p.check();
  });
});
