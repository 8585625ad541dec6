// A select-all of the whole library dragged from "All" onto a collection, through the loopback
// door in Chromium, on a fresh copy of the browser tests' shared library (100,000 assets).
//
//   node bench/gallery_drop.mjs [--runs 3]
//
// The shared library is made by ctest's set-up entry (`ctest -R e2e_gallery_library_setup`);
// ORLIX_GALLERY_LIBRARY points elsewhere. Each run starts the door on a fresh copy, shows
// "All", selects everything with Ctrl+A, drags a card onto a new collection's tree row and
// releases. Measured in the page, from the release: the id resolution (`get_asset_ids_by_page`
// request to answer), the core's work (the drop's one `change_asset_memberships`), the reload (from
// the core's answer to the first page of the reload drawn), the whole (release to reloaded
// grid), and the longest frame meanwhile. Reported, never asserted.
import { rmSync } from 'node:fs';
import { copyGalleryLibrary } from '../tests/e2e/gallery_library.mjs';
import { launchBrowser, openPage, startApp } from '../tests/e2e/fixture.mjs';
import { pageRecorder } from './page_recorder.mjs';
import { option } from './options.mjs';

const RUNS = Number(option('runs', '3'));
const VIEWPORT = { width: 1600, height: 1000 };
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function runOnce(n) {
  const copy = copyGalleryLibrary(`bench-drop-${n}`);
  const server = await startApp({ localAppData: copy.dataDir, startTimeoutMs: 300_000 });
  const browser = await launchBrowser();
  try {
    const p = await openPage(browser, server, { viewport: VIEWPORT });
    p.expectConsoleError(/Failed to load resource: the server responded with a status of 404/);
    const { page } = p;
    await page.addInitScript(pageRecorder);
    await page.addInitScript(() =>
      window.addEventListener('pointerup', () => (globalThis.__bench.release = performance.now()), true),
    );
    const created = await server.invoke('create_collection', { name: 'Drop Target', id: 'drop-target' });
    if (!('ok' in created)) throw new Error(JSON.stringify(created));
    await p.openShell();
    await page.evaluate(async () => {
      const h = globalThis.__orlix;
      await h.collections.loadCollections();
      h.collectionsTree.collapseAll();
      h.collections.setActiveCollection('system:all');
    });
    const firstCard = page.locator('.virtual-grid-item .card[data-asset-id]').first();
    await firstCard.waitFor({ timeout: 120_000 });
    const target = page.locator('[role="treeitem"][aria-label="Select Drop Target collection"]');
    await target.waitFor();
    const from = await firstCard.boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.keyboard.press('Control+a');
    await page.waitForFunction(() =>
      document.querySelector('.virtual-grid-item .card[data-asset-id]')?.classList.contains('selected'),
    );
    await page.waitForTimeout(500);
    const to = await target.boundingBox();
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2 + 10, from.y + from.height / 2 + 10, { steps: 2 });
    const ghost = await page.locator('.drag-ghost').textContent();
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 8 });
    await page.evaluate(() => (globalThis.__bench.calls.length = 0));
    await page.mouse.up();
    // Reloaded: the reload's first page answered after the drop's command, and a frame drawn.
    const done = await page.waitForFunction(
      () => {
        const r = globalThis.__bench;
        const add = r.calls.find((c) => c.cmd === 'change_asset_memberships');
        const reload = add?.end && r.calls.find((c) => c.cmd === 'page' && c.start >= add.end && c.end);
        if (!reload) return null;
        const drawn = r.frames.find(([t]) => t > reload.end);
        return drawn ? { reloaded: drawn[0] } : null;
      },
      null,
      { polling: 'raf', timeout: 300_000 },
    );
    const { reloaded } = await done.jsonValue();
    const rec = await page.evaluate(() => globalThis.__bench);
    const ids = rec.calls.find((c) => c.cmd === 'get_asset_ids_by_page');
    const add = rec.calls.find((c) => c.cmd === 'change_asset_memberships');
    const frames = rec.frames.filter(([t]) => t >= rec.release && t <= reloaded).map(([, d]) => d);
    const members = await server.invoke('get_asset_ids_by_page', {
      request: { filter: { collectionIdsAny: ['drop-target'] }, limit: 0 },
    });
    p.check();
    return {
      ghost,
      linked: members.ok?.length,
      idsMs: ids ? ids.end - ids.start : NaN,
      idsBytes: ids?.bytes,
      coreMs: add.end - add.start,
      reloadMs: reloaded - add.end,
      totalMs: reloaded - rec.release,
      longestFrameMs: Math.max(...frames),
      // Each call as start–end after the release, and the frames over 50 ms as end time:length.
      calls: rec.calls
        .filter((c) => c.start <= reloaded)
        .map(
          (c) =>
            `${c.cmd} ${Math.round(c.start - rec.release)}–${c.end === null ? '…' : Math.round(c.end - rec.release)}`,
        ),
      longFrames: rec.frames
        .filter(([t, d]) => t >= rec.release && t <= reloaded && d > 50)
        .map(([t, d]) => `${Math.round(t - rec.release)}:${Math.round(d)}`),
    };
  } finally {
    await browser.close();
    await server.stop('SIGKILL');
    rmSync(copy.root, { recursive: true, force: true });
  }
}

const results = [];
for (let n = 1; n <= RUNS; n++) {
  const r = await runOnce(n);
  results.push(r);
  console.log(
    `run ${n}: ghost "${r.ghost}", linked ${r.linked}; release → reloaded ${r.totalMs.toFixed(0)} ms ` +
      `(ids ${r.idsMs.toFixed(0)} ms, ${r.idsBytes} bytes; core ${r.coreMs.toFixed(0)} ms; reload ${r.reloadMs.toFixed(0)} ms); ` +
      `longest frame ${r.longestFrameMs.toFixed(0)} ms`,
  );
  console.log(`  calls (ms after the release): ${r.calls.join(', ')}`);
  console.log(`  frames over 50 ms (end:length): ${r.longFrames.join(', ') || 'none'}`);
}
const m = (k) => median(results.map((r) => r[k])).toFixed(0);
console.log(
  `median of ${RUNS}: total ${m('totalMs')} ms, ids ${m('idsMs')} ms, core ${m('coreMs')} ms, reload ${m('reloadMs')} ms, longest frame ${m('longestFrameMs')} ms`,
);
