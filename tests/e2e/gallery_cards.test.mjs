// The gallery's cards in Chromium through the loopback door: pictures (previews, category
// pictures, a missing file, a fling), names shown as text, and the asset card's preview
// carousel and dropped pictures.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { copyGalleryLibrary } from './gallery_library.mjs';
import { launchBrowser, openPage, startApp } from './fixture.mjs';
import { indexedSampleLibrary } from './harness.mjs';

const GRID = '.virtual-grid-scroll';
const card = (id) => `.card[data-asset-id="${id}"]`;

// The gallery showing every asset, its first cards drawn.
async function openAll(p) {
  await p.openShell();
  await p.page.evaluate(() => globalThis.__orlix.collections.setActiveCollection('system:all'));
  await p.page.waitForSelector(`${GRID} .card[data-asset-id]`);
}

// The door on `lib`'s library, and a browser.
async function startOn(lib) {
  return { server: await startApp({ localAppData: lib.dataDir }), browser: await launchBrowser() };
}

async function stopAll({ lib, server, browser }) {
  await browser?.close();
  await server?.stop();
  if (lib) rmSync(lib.root, { recursive: true, force: true });
}

// Stops the page's clock from running on by itself: from here on time moves only by runFor.
async function holdClock(page) {
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 200));
}

// Waits for `done` (requests reach the test a moment after the page sends them).
async function until(done, what) {
  for (let i = 0; i < 300; i++) {
    if (await done()) return;
    await new Promise((r) => setTimeout(r, 10));
  }
  assert.fail(`never: ${what}`);
}

// Whether the door was asked for `file` through the asset protocol, and how often.
const assetRequests = (requests, file) => requests.filter((u) => decodeURIComponent(new URL(u).pathname).endsWith(file));

describe('gallery card pictures on the shared library', () => {
  let lib;
  let server;
  let browser;
  const fixture = {};
  const sql = (text) => execFileSync('sqlite3', [lib.db, text]).toString().trim();

  before(async () => {
    lib = copyGalleryLibrary('cards');
    const rows = sql(
      "SELECT a.id || '|' || a.preview_path FROM assets a WHERE a.preview_path LIKE '%.jpg' AND a.in_trash = 0 ORDER BY a.id LIMIT 6",
    )
      .split('\n')
      .map((r) => r.split('|'));
    const present = rows.filter(([, p]) => existsSync(p));
    assert.ok(present.length >= 6, 'six assets with pictures on disk');
    const [shown, missing, skeletal, texture, data, markup] = present.map(([id, p]) => ({ id: Number(id), picture: p }));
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
        ].map(([a, name, cls]) => `UPDATE assets SET name = '${name}', asset_class = '${cls}', preview_path = NULL, preview_count = 0 WHERE id = ${a.id}`),
        `UPDATE assets SET name = ${q(fixture.markupName)} WHERE id = ${markup.id}`,
      ].join(';'),
    );
    ({ server, browser } = await startOn(lib));
  });

  let session;
  after(async () => {
    await session?.p.close();
    await stopAll({ lib, server, browser });
  });

  // One page for the suite, so that the shell opens once: the gallery on "All", every picture
  // request kept, and each address the missing picture is given stamped with the page's clock.
  async function gallery() {
    if (session) return session;
    const p = await openPage(browser, server);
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
          const imgs = r.type === 'attributes' ? [r.target] : [...r.addedNodes].flatMap((n) => (n.querySelectorAll ? [n, ...n.querySelectorAll('img')] : []));
          for (const img of imgs) if (img.tagName === 'IMG' && decodeURIComponent(img.src).includes(file)) globalThis.__tries.push([Date.now(), img.src]);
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
    assert.equal(decodeURIComponent(new URL(src, server.origin).pathname), `/asset/${fixture.shown.picture}`);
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
    for (let i = 0; i < 100 && (await page.locator(`${missing} .lazy-placeholder.error`).count()) === 0; i++) {
      await page.clock.runFor(100);
      await new Promise((r) => setTimeout(r, 5)); // the failed answer reaches the page
    }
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
      globalThis.__before = new Set([...grid.querySelectorAll('.card img')].map((i) => i.closest('[data-lazy-id]').dataset.lazyId));
    }, GRID);
    const fresh = () =>
      page.evaluate((sel) => {
        const grid = document.querySelector(sel);
        const shown = [...grid.querySelectorAll('.card img')].filter((i) => !globalThis.__before.has(i.closest('[data-lazy-id]').dataset.lazyId));
        return { shown: shown.length, quietFor: Date.now() - globalThis.__lastScroll, cards: grid.querySelectorAll('.card').length };
      }, GRID);
    const box = await page.locator(GRID).boundingBox();
    for (let i = 0; i < 40; i++) {
      // A wheel notch, and the browser's own scroll for it unless the grid took the event.
      await page.evaluate(
        ([sel, x, y]) => {
          const grid = document.querySelector(sel);
          const notch = new WheelEvent('wheel', { deltaY: 240, clientX: x, clientY: y, bubbles: true, cancelable: true });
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
});

describe('asset card previews and dropped pictures on a small library', () => {
  let lib;
  let server;
  let browser;
  const sql = (text) => execFileSync('sqlite3', [lib.db, text]).toString().trim();
  const byCount = (n) => Number(sql(`SELECT id FROM assets WHERE preview_count = ${n} ORDER BY name COLLATE NOCASE LIMIT 1`));
  const previewPath = (id) => sql(`SELECT preview_path FROM assets WHERE id = ${id}`);

  before(async () => {
    lib = indexedSampleLibrary('cards', [
      '--assets', '12', '--previews', '3', '--kinds', 'png,jpg', '--no-main-preview', '0', '--seed', '5', '--malformed', '0', '--path-variants', '0',
    ]);
    ({ server, browser } = await startOn(lib));
  });

  let session;
  after(async () => {
    await session?.p.close();
    await stopAll({ lib, server, browser });
  });

  // One page for the suite; `commands` lists the calls made since the test began.
  async function gallery() {
    if (!session) {
      const p = await openPage(browser, server);
      await p.page.clock.install();
      await openAll(p);
      session = { p, page: p.page };
    }
    const since = session.p.calls.length;
    return { ...session, commands: (cmd) => session.p.calls.slice(since).filter((c) => c.cmd === cmd) };
  }

  // Drops files made in the page on a card: [name, type, bytes or a length of zeros].
  async function dropFiles(page, selector, files) {
    await page.evaluate(
      async ([sel, specs]) => {
        const target = document.querySelector(sel);
        const dt = new DataTransfer();
        for (const [name, type, content] of specs) {
          let bytes = content;
          if (content === 'png') {
            const canvas = document.createElement('canvas');
            canvas.width = 32;
            canvas.height = 24;
            const g = canvas.getContext('2d');
            g.fillStyle = '#3a9';
            g.fillRect(0, 0, 32, 24);
            bytes = new Uint8Array(await (await new Promise((r) => canvas.toBlob(r, 'image/png'))).arrayBuffer());
          } else if (typeof content === 'number') bytes = new Uint8Array(content);
          else bytes = new TextEncoder().encode(content);
          dt.items.add(new File([bytes], name, { type }));
        }
        const at = target.getBoundingClientRect();
        const init = { dataTransfer: dt, bubbles: true, cancelable: true, clientX: at.x + 20, clientY: at.y + 20 };
        target.dispatchEvent(new DragEvent('dragenter', init));
        target.dispatchEvent(new DragEvent('dragover', init));
        for (let i = 0; i < 5; i++) await Promise.resolve(); // the card redraws in a microtask
        globalThis.__overlay = document.querySelector(`${sel} .drop-overlay`)?.textContent ?? null;
        target.dispatchEvent(new DragEvent('drop', init));
      },
      [selector, files],
    );
  }

  it('a card with one preview shows no navigation and fetches no list', async () => {
    const { page, commands, p } = await gallery();
    const one = byCount(1);
    await page.hover(card(one));
    await page.clock.runFor(600);
    assert.equal(await page.locator(`${card(one)} [aria-label="Next preview"]`).count(), 0);
    assert.deepEqual(commands('get_asset_previews'), []);
    p.check();
  });

  it('"Next" three times within 500 ms writes one main preview, the one shown', async () => {
    const { page, commands, p } = await gallery();
    const three = byCount(3);
    await page.hover(card(three));
    await page.waitForSelector(`${card(three)} .preview-indicator`);
    assert.equal(commands('get_asset_previews').length, 1);
    const start = await page.textContent(`${card(three)} .preview-indicator`);
    assert.match(start, /^[123]\/3$/);
    await holdClock(page);
    for (let i = 0; i < 3; i++) {
      await page.click(`${card(three)} [aria-label="Next preview"]`);
      await page.clock.runFor(150);
    }
    assert.equal(await page.textContent(`${card(three)} .preview-indicator`), start); // round the three
    assert.deepEqual(commands('set_asset_preview'), []);
    await page.clock.runFor(500);
    await until(() => commands('set_asset_preview').length > 0, 'the main preview written');
    await page.clock.runFor(1_000);
    const writes = commands('set_asset_preview');
    assert.equal(writes.length, 1);
    assert.equal(writes[0].args.assetId, three);
    assert.equal(decodeURIComponent(new URL(await page.getAttribute(`${card(three)} img`, 'src'), server.origin).pathname), `/asset/${writes[0].args.previewPath}`);
    p.check();
  });

  it('a dropped PNG is uploaded, shows at once with a fresh "t=", and becomes the main preview', async () => {
    const { page, commands, p } = await gallery();
    const target = byCount(2);
    const before = readdirSync(path.dirname(previewPath(target))).length;
    await dropFiles(page, card(target), [
      ['new.png', 'image/png', 'png'],
      ['second.png', 'image/png', 'png'],
    ]);
    assert.equal(await page.evaluate(() => globalThis.__overlay), '+ Add Preview');
    await page.waitForFunction((sel) => !document.querySelector(sel).classList.contains('uploading'), card(target));
    await until(() => commands('add_asset_preview_bytes').length > 0, 'the upload sent');
    const folder = path.dirname(previewPath(target));
    assert.equal(readdirSync(folder).length, before + 1);
    await page.clock.runFor(16); // the next frame draws the new picture
    const src = new URL(await page.getAttribute(`${card(target)} img`, 'src'), server.origin);
    const shown = decodeURIComponent(src.pathname).slice('/asset/'.length);
    assert.equal(path.dirname(shown), folder);
    assert.match(src.searchParams.get('t') ?? '', /^\d+$/);
    assert.ok(!shown.includes('?'), 'a plain path');
    await page.clock.runFor(100);
    await until(() => commands('set_asset_preview').length > 0, 'the new picture made main');
    assert.equal(commands('add_asset_preview_bytes').length, 1, 'only the first file');
    assert.deepEqual(commands('set_asset_preview').map((c) => c.args), [{ assetId: target, previewPath: shown }]);
    for (let i = 0; i < 20 && previewPath(target) !== shown; i++) await page.clock.runFor(50);
    assert.equal(previewPath(target), shown);
    assert.match(await page.textContent(`${card(target)} .preview-indicator`), /^[123]\/3$/);
    p.check();
  });

  it('a dropped text file does nothing; a picture over 50 MiB is refused with the limit on the card, sending nothing', async () => {
    const { page, commands, p } = await gallery();
    p.expectConsoleError(/Drop upload failed/);
    const target = byCount(1);
    await dropFiles(page, card(target), [['notes.txt', 'text/plain', 'hello']]);
    await page.clock.runFor(200);
    assert.deepEqual(commands('get_asset_previews'), []);
    assert.deepEqual(commands('add_asset_preview_bytes'), []);
    await dropFiles(page, card(target), [['huge.png', 'image/png', 52_428_801]]);
    await page.waitForSelector(`${card(target)} .card-notice`);
    assert.equal(await page.textContent(`${card(target)} [role="alert"]`), 'Image is too large (limit 50 MB)');
    assert.deepEqual(commands('add_asset_preview_bytes'), []);
    await page.clock.runFor(4_100);
    assert.equal(await page.locator(`${card(target)} .card-notice`).count(), 0);
    p.check();
  });
});
