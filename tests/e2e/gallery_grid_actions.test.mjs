// The gallery grid's thumbnail size, the select-all cap, folders and going back on a copy of
// the shared library; and the source checks on a small indexed library whose files the test
// removes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { renameSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { copyGalleryLibrary } from './gallery_library.mjs';
import { activate, cardAt, collectionOf, drawnIds, hoverGrid, waitForDrawn } from './gallery_grid_page.mjs';
import { indexedSampleLibrary } from './harness.mjs';
import { launchBrowser, openPage, startApp } from './fixture.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function gallery(t, server) {
  const p = await openPage(browser, server);
  t.after(() => p.close());
  p.expectConsoleError(/Failed to load resource: the server responded with a status of 404/);
  await p.openShell();
  return p;
}

describe('the gallery grid on the shared library', () => {
  let copy;
  let server;

  before(async () => {
    copy = copyGalleryLibrary('grid-actions');
    server = await startApp({ localAppData: copy.dataDir });
  });

  after(async () => {
    await server?.stop();
    if (copy) rmSync(copy.root, { recursive: true, force: true });
  });

  it('steps the thumbnail size by 10 under Ctrl+wheel and keeps it; a stored "50" gives 200', async (t) => {
    const p = await gallery(t, server);
    const { page } = p;
    await page.evaluate(() => localStorage.setItem('orlix-thumbnail-size', '50'));
    await page.reload();
    await page.waitForSelector('.lm_tab');
    await activate(page, 'system:all');
    await cardAt(page, 0).waitFor();
    const width = async () => Math.round((await cardAt(page, 0).boundingBox()).width);
    assert.equal(await width(), 200);
    await hoverGrid(page);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, 100);
    await page.mouse.wheel(0, 100);
    await page.mouse.wheel(0, -100);
    await page.keyboard.up('Control');
    await page.waitForFunction(() => localStorage.getItem('orlix-thumbnail-size') === '190');
    assert.equal(await width(), 190);
    await page.reload();
    await page.waitForSelector('.lm_tab');
    await activate(page, 'system:all');
    await cardAt(page, 0).waitFor();
    assert.equal(await width(), 190);
    p.check();
  });

  it('keeps the reader\'s place through a Ctrl+wheel resize, snapping back while it lasts and easing back after', async (t) => {
    const big = await collectionOf(server, 'Twelve Hundred', 1200, 300);
    const p = await openPage(browser, server);
    t.after(() => p.close());
    p.expectConsoleError(/Failed to load resource: the server responded with a status of 404/);
    const { page } = p;
    await page.clock.install();
    await p.openShell();
    await page.evaluate(() => localStorage.setItem('orlix-thumbnail-size', '200'));
    await activate(page, big.id);
    await cardAt(page, 0).waitFor();
    await page.evaluate(() => {
      const el = document.querySelector('.virtual-grid-scroll');
      el.scrollTop = Math.round((el.scrollHeight - el.clientHeight) * 0.45);
    });
    await page.waitForFunction(() => {
      const el = document.querySelector('.virtual-grid-scroll');
      const top = el.getBoundingClientRect().top;
      return [...el.querySelectorAll('.virtual-grid-item')].some((c) => c.querySelector('[data-asset-id]') && c.getBoundingClientRect().bottom > top + 1);
    });
    // From here on the page's time moves only when the test moves it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    const state = () =>
      page.evaluate(() => {
        const el = document.querySelector('.virtual-grid-scroll');
        const top = el.getBoundingClientRect().top;
        const cells = [...el.querySelectorAll('.virtual-grid-item')].filter((c) => c.getBoundingClientRect().bottom > top + 1);
        const lefts = new Set([...el.querySelectorAll('.virtual-grid-item')].map((c) => Math.round(c.getBoundingClientRect().left)));
        return {
          first: Math.min(...cells.map((c) => Number(c.dataset.index))),
          columns: lefts.size,
          fraction: el.scrollTop / (el.scrollHeight - el.clientHeight),
          resizing: document.querySelector('.asset-grid-container').classList.contains('resizing-thumbnails'),
        };
      });
    const before = await state();
    assert.equal(before.resizing, false);
    await hoverGrid(page);
    await page.keyboard.down('Control');
    for (let i = 0; i < 6; i++) {
      await page.mouse.wheel(0, -100);
      await page.clock.runFor(16);
    }
    const during = await state();
    assert.equal(during.resizing, true);
    assert.notEqual(during.columns, before.columns);
    // A scroll away while the gesture lasts is taken back to the remembered place.
    const snapped = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const el = document.querySelector('.virtual-grid-scroll');
          el.addEventListener('scroll', () => queueMicrotask(() => resolve(el.scrollTop / (el.scrollHeight - el.clientHeight))), { once: true });
          el.scrollTop += 3_000;
        }),
    );
    assert.ok(Math.abs(snapped - before.fraction) <= 0.011, `snapped to ${snapped}, remembered ${before.fraction}`);
    await page.keyboard.up('Control');
    await page.clock.runFor(250); // settled, easing
    assert.equal((await state()).resizing, true);
    await page.clock.runFor(400);
    const after = await state();
    assert.equal(after.resizing, false);
    assert.ok(Math.abs(after.fraction - before.fraction) <= 0.011, `fraction ${after.fraction}, was ${before.fraction}`);
    assert.ok(Math.abs(after.first - before.first) <= 2 * after.columns, `first card ${after.first}, was ${before.first}`);
    // Once the flag is down the grid scrolls freely again.
    const free = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const el = document.querySelector('.virtual-grid-scroll');
          el.addEventListener('scroll', () => queueMicrotask(() => resolve(el.scrollTop)), { once: true });
          el.scrollTop = 0;
        }),
    );
    assert.equal(free, 0);
    p.check();
  });

  it('stops an action on a select-all of 500,000 ids with "Selection Too Large"', async (t) => {
    const total = (await server.invoke('page', { request: { limit: 1 } })).ok.total;
    const p = await gallery(t, server);
    const { page } = p;
    p.onCommand('get_asset_ids_by_page', { answer: Array.from({ length: 500_000 }, (_, i) => i + 1) });
    await activate(page, 'system:all');
    await cardAt(page, 0).waitFor();
    await hoverGrid(page);
    await page.keyboard.press('Control+a');
    await cardAt(page, 3).click({ button: 'right' });
    await page.getByText(`Move to Trash (${total} assets)`).click();
    await page.getByText('Selection Too Large').waitFor();
    await page.getByText('One action can change at most 500,000 assets.').waitFor();
    assert.equal(p.calls.filter((c) => c.cmd === 'add_assets_to_collection').length, 0);
    p.check();
  });

  it('opens a folder card on double-click and goes back with Backspace', async (t) => {
    const parent = await collectionOf(server, 'Shelf', 3, 100);
    const child = await collectionOf(server, 'Inner Box', 6, 200, parent.id);
    const p = await gallery(t, server);
    const { page } = p;
    await page.evaluate(() => globalThis.__orlix.collections.loadCollections());
    await activate(page, parent.id);
    const folder = page.locator(`[data-folder-id="${child.id}"]`);
    await folder.waitFor();
    // Active without a tree selection, a collection shows its subtree's assets.
    await waitForDrawn(page, [...parent.assetIds, ...child.assetIds]);
    await folder.dblclick();
    await waitForDrawn(page, child.assetIds);
    assert.equal(await folder.count(), 0);
    // Back selects the parent alone: its own assets.
    await page.keyboard.press('Backspace');
    await folder.waitFor();
    await waitForDrawn(page, parent.assetIds);
    p.check();
  });
});

describe('source checks on a small indexed library', () => {
  let lib;
  let server;
  let rows;
  const sql = (text) => execFileSync('sqlite3', [lib.db, text]).toString().trim();

  before(async () => {
    lib = indexedSampleLibrary('grid-sources', ['--projects', '1', '--assets', '12', '--seed', '3', '--source-files', '1', '--malformed', '0', '--path-variants', '0']);
    rows = sql(`SELECT a.id || '|' || a.meta_dir_rel || '|' || a.source_rel_path || '|' || p.path FROM assets a JOIN projects p ON p.id = a.project_id ORDER BY a.id`)
      .split('\n')
      .map((line) => {
        const [id, meta, source, uproject] = line.split('|');
        return { id: Number(id), meta, source, folder: path.dirname(uproject) };
      });
    server = await startApp({ localAppData: lib.dataDir });
  });

  after(async () => {
    await server?.stop();
    if (lib) rmSync(lib.root, { recursive: true, force: true });
  });

  it('takes out a card whose asset folder is gone and marks one without its source file', async (t) => {
    const [gone, missing] = rows;
    rmSync(path.join(gone.folder, gone.meta), { recursive: true });
    rmSync(path.join(missing.folder, missing.source));
    const p = await gallery(t, server);
    const { page } = p;
    // The door refuses pictures that are no longer inside a known project folder.
    p.expectConsoleError(/Failed to load resource: the server responded with a status of 403/);
    await activate(page, 'system:all');
    await page.locator(`[data-asset-id="${missing.id}"] >> text=⚠️ Missing`).waitFor();
    await waitForDrawn(page, rows.slice(1).map((r) => r.id));
    assert.equal(await page.locator('.virtual-grid-item .missing').count(), 1);
    assert.equal(sql(`SELECT COUNT(*) FROM assets WHERE id = ${gone.id}`), '0');
    p.check();
  });

  it('keeps every card unmarked, and every asset, while the project folder is away', async (t) => {
    const folder = rows[0].folder;
    const away = `${folder}-away`;
    renameSync(folder, away);
    t.after(() => renameSync(away, folder));
    const before = sql('SELECT COUNT(*) FROM assets');
    const p = await gallery(t, server);
    const { page } = p;
    p.expectConsoleError(/\[AssetGrid\] ❌ Validation failed for project/);
    p.expectConsoleError(/Failed to load resource: the server responded with a status of 403/);
    const failed = page.waitForEvent('console', (m) => m.text().includes('Validation failed for project'));
    await activate(page, 'system:all');
    await failed;
    await cardAt(page, 0).waitFor();
    assert.equal((await drawnIds(page)).length, Number(before));
    assert.equal(await page.locator('.virtual-grid-item .missing').count(), 0);
    assert.equal(sql('SELECT COUNT(*) FROM assets'), before);
    p.check();
  });
});
