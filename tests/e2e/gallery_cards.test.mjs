// The gallery's cards in Chromium through the loopback door on a copy of the shared library:
// pictures (previews, category pictures, a missing file, a fling) and names shown as text, run
// as a marquee when too long for the card.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { GRID, card, holdClock, openAll } from './gallery_cards_page.mjs';
import { activate, collectionOf } from './gallery_grid_page.mjs';
import { galleryApp, openGallery } from './gallery_suite.mjs';
import { openPage, pauseClock, runClockUntil, until } from './fixture.mjs';

// An asset whose name cannot fit on a card, renamed in the copy before the door opens it.
const LONG_NAME = `Zz ${'Weathered cliff face with moss and broken stones '.repeat(3).trim()}`;
let longNamed;

// Whether the door was asked for `file` through the asset protocol, and how often.
const assetRequests = (requests, file) =>
  requests.filter((u) => decodeURIComponent(new URL(u).pathname).endsWith(file));

describe('gallery card pictures on the shared library', () => {
  const fixture = {};
  let session;
  after(async () => {
    await session?.p.close();
  });

  const app = galleryApp((copy) => {
    const sql = (text) => execFileSync('sqlite3', [copy.db, text]).toString().trim();
    const rows = sql(
      "SELECT a.id || '|' || a.preview_path FROM assets a WHERE a.preview_path LIKE '%.jpg' AND a.in_trash = 0 ORDER BY a.id LIMIT 6",
    )
      .split('\n')
      .map((r) => r.split('|'));
    const present = rows.filter(([, p]) => existsSync(p));
    assert.ok(present.length >= 6, 'six assets with pictures on disk');
    const [shown, missing, skeletal, texture, data, markup] = present.map(([id, p]) => ({
      id: Number(id),
      picture: p,
    }));
    Object.assign(fixture, { shown, missing, skeletal, texture, data, markup });
    fixture.missingFile = path.join(path.dirname(missing.picture), 'gone_for_good.jpg');
    fixture.markupName = '<img src=x onerror="window.__ranMarkup=1">';
    const q = (s) => `'${s.replaceAll("'", "''")}'`;
    // Names that sort before the library's own, so that these cards come first.
    sql(
      [
        `UPDATE assets SET name = '!0 shown' WHERE id = ${shown.id}`,
        `UPDATE assets SET name = '!1 missing', preview_path = ${q(fixture.missingFile)}, preview_count = 1 WHERE id = ${missing.id}`,
        ...[
          [skeletal, '!2 skeletal', 'SkeletalMesh'],
          [texture, '!3 texture', 'Texture2D'],
          [data, '!4 data', 'DataTable'],
        ].map(
          ([a, name, cls]) =>
            `UPDATE assets SET name = '${name}', asset_class = '${cls}', preview_path = NULL, preview_count = 0 WHERE id = ${a.id}`,
        ),
        `UPDATE assets SET name = ${q(fixture.markupName)} WHERE id = ${markup.id}`,
      ].join(';'),
    );
    longNamed = Number(sql('SELECT max(id) FROM assets'));
    sql(`UPDATE assets SET name = '${LONG_NAME}' WHERE id = ${longNamed}`);
  });

  // One page for the suite, so that the shell opens once: the gallery on "All", every picture
  // request kept, and each address the missing picture is given stamped with the page's clock.
  async function gallery() {
    if (session) return session;
    const p = await openPage(app.browser, app.server);
    // A tenth of the library's previews, and the one made missing here, name absent files.
    p.expectConsoleError(/Failed to load resource: the server responded with a status of 404/);
    const requests = [];
    p.page.on('request', (r) => {
      if (new URL(r.url()).pathname.startsWith('/asset/')) requests.push(r.url());
    });
    await p.page.addInitScript((file) => {
      globalThis.__tries = [];
      new MutationObserver((records) => {
        for (const r of records) {
          const imgs =
            r.type === 'attributes'
              ? [r.target]
              : [...r.addedNodes].flatMap((n) => (n.querySelectorAll ? [n, ...n.querySelectorAll('img')] : []));
          for (const img of imgs)
            if (img.tagName === 'IMG' && decodeURIComponent(img.src).includes(file))
              globalThis.__tries.push([Date.now(), img.src]);
        }
      }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });
    }, path.basename(fixture.missingFile));
    await p.page.clock.install();
    await openAll(p);
    session = { p, page: p.page, requests };
    return session;
  }

  it('shows previews through asset addresses and category pictures for the rest; a name is text', async () => {
    const { p, page, requests } = await gallery();
    await page.waitForFunction((sel) => document.querySelector(`${sel} img`)?.complete, card(fixture.shown.id));
    const src = await page.getAttribute(`${card(fixture.shown.id)} img`, 'src');
    assert.equal(decodeURIComponent(new URL(src, app.server.origin).pathname), `/asset/${fixture.shown.picture}`);
    assert.equal(assetRequests(requests, fixture.shown.picture).length, 1);
    for (const [a, picture] of [
      [fixture.skeletal, 'Skeletal'],
      [fixture.texture, 'Texture'],
      [fixture.data, 'Data'],
    ]) {
      await page.waitForSelector(`${card(a.id)} img`);
      const shown = await page.getAttribute(`${card(a.id)} img`, 'src');
      assert.match(shown, new RegExp(`/${picture}-[^/]*\\.png$`), `${picture}: ${shown}`);
    }
    const label = await page.getAttribute(card(fixture.markup.id), 'aria-label');
    assert.equal(label, `Asset card: ${fixture.markupName}`);
    assert.equal(await page.textContent(`${card(fixture.markup.id)} .name-content`), fixture.markupName);
    assert.equal(await page.locator(`${card(fixture.markup.id)} .name-text img`).count(), 0);
    assert.equal(await page.evaluate(() => globalThis.__ranMarkup), undefined);
    p.check();
  });

  it('tries a missing file four times, 450, 675 and 1012.5 ms apart, then shows the error picture', async () => {
    const { p, page, requests } = await gallery();
    const missing = card(fixture.missing.id);
    await runClockUntil(page, async () => (await page.locator(`${missing} .lazy-placeholder.error`).count()) > 0, {
      stepMs: 100,
      what: 'the error picture',
    });
    await page.waitForSelector(`${missing} .lazy-placeholder.error svg`);
    const tries = await page.evaluate(() => globalThis.__tries);
    assert.equal(tries.length, 4);
    assert.deepEqual(
      tries.map(([, src]) => new URL(src).searchParams.has('t')),
      [false, true, true, true],
    );
    const gaps = tries.slice(1).map(([at], i) => at - tries[i][0]);
    for (const [gap, least] of gaps.map((g, i) => [g, [450, 675, 1012][i]])) assert.ok(gap >= least, `gaps ${gaps}`);
    assert.equal(assetRequests(requests, fixture.missingFile).length, 4);
    await page.clock.runFor(5_000);
    assert.equal((await page.evaluate(() => globalThis.__tries)).length, 4);
    p.check();
  });

  it('loads no picture during a fling, and the cards it stopped on once it has rested 500 ms', async () => {
    const { p, page } = await gallery();
    await page.clock.runFor(1_000);
    await holdClock(page);
    // Every scroll of the grid, stamped with the page's clock; the pictures shown so far.
    await page.evaluate((sel) => {
      const grid = document.querySelector(sel);
      globalThis.__lastScroll = -1;
      grid.addEventListener('scroll', () => (globalThis.__lastScroll = Date.now()), { passive: true });
      globalThis.__before = new Set(
        [...grid.querySelectorAll('.card img')].map((i) => i.closest('[data-lazy-id]').dataset.lazyId),
      );
    }, GRID);
    const fresh = () =>
      page.evaluate((sel) => {
        const grid = document.querySelector(sel);
        const shown = [...grid.querySelectorAll('.card img')].filter(
          (i) => !globalThis.__before.has(i.closest('[data-lazy-id]').dataset.lazyId),
        );
        return {
          shown: shown.length,
          quietFor: Date.now() - globalThis.__lastScroll,
          cards: grid.querySelectorAll('.card').length,
        };
      }, GRID);
    const box = await page.locator(GRID).boundingBox();
    for (let i = 0; i < 40; i++) {
      // A wheel notch, and the browser's own scroll for it unless the grid took the event.
      await page.evaluate(
        ([sel, x, y]) => {
          const grid = document.querySelector(sel);
          const notch = new WheelEvent('wheel', {
            deltaY: 240,
            clientX: x,
            clientY: y,
            bubbles: true,
            cancelable: true,
          });
          if (grid.dispatchEvent(notch)) grid.scrollTop += 240;
        },
        [GRID, box.x + box.width / 2, box.y + box.height / 2],
      );
      await page.clock.runFor(16);
      assert.equal((await fresh()).shown, 0, `wheel ${i}`);
    }
    const scrolled = await page.evaluate((sel) => document.querySelector(sel).scrollTop, GRID);
    assert.ok(scrolled > 2_000, `the fling moved ${scrolled} px`);
    // Nothing loads until the grid has been still for half a second.
    let state = await fresh();
    for (let i = 0; i < 200 && state.quietFor < 480; i++) {
      assert.equal(state.shown, 0, `still for ${state.quietFor} ms`);
      await page.clock.runFor(20);
      state = await fresh();
    }
    await page.clock.runFor(100);
    await page.waitForFunction((sel) => document.querySelectorAll(`${sel} .card img`).length > 0, GRID);
    assert.ok((await fresh()).shown > 0);
    p.check();
  });

  it('runs a card name as a marquee only when it is wider than its box, found 50 ms after the pointer enters', async (t) => {
    const parent = await collectionOf(app.server, 'Long Names', 0);
    assert.deepEqual(
      await app.server.invoke('add_assets_to_collection', { collectionId: parent.id, assetIds: [longNamed] }),
      { ok: null },
    );
    const longFolder = (await app.server.invoke('create_collection', { name: LONG_NAME, parentId: parent.id })).ok;
    const shortFolder = (await app.server.invoke('create_collection', { name: 'Short', parentId: parent.id })).ok;
    const p = await openGallery(app, t, { clock: true });
    const { page } = p;
    await activate(page, parent.id);
    const cards = [
      { sel: `[data-asset-id="${longNamed}"]`, doubled: true },
      { sel: `[data-folder-id="${longFolder.id}"]`, doubled: true },
      { sel: `[data-folder-id="${shortFolder.id}"]`, doubled: false },
    ];
    for (const { sel } of cards) await page.locator(sel).waitFor();
    await pauseClock(page, 200);
    const copies = (sel) => page.locator(`${sel} .name-copy`).count();
    for (const { sel, doubled } of cards) {
      assert.equal(await copies(sel), 0, `${sel} before the pointer came`);
      const box = await page.locator(sel).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.clock.runFor(40);
      assert.equal(await copies(sel), 0, `${sel} 40 ms after the pointer came`);
      await page.clock.runFor(10);
      if (doubled) await page.locator(`${sel} .name-copy`).waitFor();
      assert.equal(await copies(sel), doubled ? 1 : 0, sel);
    }
    assert.equal(await page.textContent(`${cards[0].sel} .name-copy`), LONG_NAME);
    // A new first page forgets what was measured.
    await page.clock.resume();
    await activate(page, shortFolder.id);
    await page.locator(cards[0].sel).waitFor({ state: 'detached' });
    await activate(page, parent.id);
    await page.locator(cards[0].sel).waitFor();
    assert.equal(await copies(cards[0].sel), 0);
    p.check();
  });
});
