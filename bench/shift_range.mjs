// A Shift range across the whole of All, through the page in Chromium against the real core:
// the first card clicked, the grid scrolled to its end, the last card Shift+clicked, on a
// library of the generator's library mode (200,000 assets unless asked otherwise).
//
//   node bench/shift_range.mjs [--assets 200000] [--library-dir DIR] [--runs 3]
//
// Needs the build (`scripts/build`: build/orlix-test and build/sample_exports). The library is
// made and checked once under the library folder (build/bench/ unless given), and each run
// starts the door on a fresh copy of its database, removed afterwards. Measured in the page,
// from the release of the Shift+click: the id listing's call (its time and answer size), the
// wall time until the last card is drawn selected, the longest frame meanwhile, and the count
// the menu then names. Reported, never asserted.
import { rmSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, startApp } from '../tests/e2e/fixture.mjs';
import { repoRoot } from '../tests/e2e/harness.mjs';
import { freshLibraryCopy, largeLibrary } from './large_library.mjs';
import { pageRecorder } from './page_recorder.mjs';
import { option } from './options.mjs';

const ASSETS = Number(option('assets', '200000'));
const RUNS = Number(option('runs', '3'));
const libraryDir = path.resolve(option('library-dir', path.join(repoRoot, 'build', 'bench')));
const VIEWPORT = { width: 1600, height: 1000 };

// The release of the last click, and the long animation frames with their longest scripts.
function releaseRecorder() {
  const rec = globalThis.__bench;
  rec.loaf = [];
  window.addEventListener('pointerup', () => (rec.release = performance.now()), true);
  new PerformanceObserver((list) => {
    for (const e of list.getEntries())
      rec.loaf.push({
        start: e.startTime,
        duration: e.duration,
        scripts: e.scripts.map((s) => ({
          duration: s.duration,
          source: `${s.sourceFunctionName || '?'} ${(s.sourceURL || '').split('/').pop()}:${s.sourceCharPosition}`,
        })),
      });
  }).observe({ type: 'long-animation-frame', buffered: false });
}

async function runOnce(lib) {
  const copy = freshLibraryCopy(lib, libraryDir, 'orlix-bench-range');
  const server = await startApp({ localAppData: copy.dataDir, startTimeoutMs: 600_000 });
  const browser = await launchBrowser();
  try {
    const p = await openPage(browser, server, { viewport: VIEWPORT });
    p.expectConsoleError(/Failed to load resource: the server responded with a status of 404/);
    const { page } = p;
    page.setDefaultTimeout(120_000);
    await page.addInitScript(pageRecorder);
    await page.addInitScript(releaseRecorder);
    await p.openShell();
    await page.evaluate(() => globalThis.__orlix.collections.setActiveCollection('system:all'));
    const card = (index) => page.locator(`.virtual-grid-item[data-index="${index}"] .card[data-asset-id]`);
    await card(0).waitFor();
    const total = (await server.invoke('page', { request: { limit: 1 } })).ok.total;
    await card(0).click();
    await page.$eval('.virtual-grid-scroll', (el) => (el.scrollTop = el.scrollHeight));
    await card(total - 1).waitFor();
    // The end's loads settle.
    await page.waitForTimeout(1000);
    const loaded = await page.$$eval('.virtual-grid-item .card[data-asset-id]', (els) => els.length);
    await page.evaluate(() => {
      globalThis.__bench.calls.length = 0;
      globalThis.__bench.frames.length = 0;
      globalThis.__bench.loaf.length = 0;
    });
    await card(total - 1).click({ modifiers: ['Shift'] });
    const done = await page.waitForFunction(
      (i) => {
        const el = document.querySelector(`.virtual-grid-item[data-index="${i}"] .card[data-asset-id]`);
        return el?.classList.contains('selected') ? performance.now() : null;
      },
      total - 1,
      { polling: 'raf' },
    );
    const selectedAt = await done.jsonValue();
    const figures = await page.evaluate((at) => {
      const r = globalThis.__bench;
      const ids = r.calls.find((c) => c.cmd === 'get_asset_ids_by_page');
      const frames = r.frames.filter(([t]) => t >= r.release && t <= at + 50).map(([, d]) => d);
      return {
        wall: at - r.release,
        idsCall: ids?.end ? ids.end - ids.start : null,
        idsBytes: ids?.bytes ?? null,
        longestFrame: frames.length ? Math.max(...frames) : null,
        // The scripts of the longest frame over 50 ms, longest first.
        scripts: (r.loaf.filter((l) => l.start >= r.release).sort((a, b) => b.duration - a.duration)[0]?.scripts ?? [])
          .sort((a, b) => b.duration - a.duration)
          .slice(0, 4)
          .map((s) => `${s.source} ${s.duration.toFixed(0)} ms`),
      };
    }, selectedAt);
    await card(total - 1).click({ button: 'right' });
    const label = await page
      .locator('.cm-card [role="menuitem"]')
      .filter({ hasText: /^\s*Move to Trash/ })
      .first()
      .innerText();
    return { total, loaded, ...figures, menu: label.trim() };
  } finally {
    await browser.close();
    await server.stop('SIGKILL');
    rmSync(copy.root, { recursive: true, force: true });
  }
}

const lib = await largeLibrary(libraryDir, ASSETS);
const ms = (v) => (v === null ? '-' : `${v.toFixed(0)} ms`);
for (let n = 1; n <= RUNS; n++) {
  const r = await runOnce(lib);
  console.log(
    `run ${n}: ${r.total} assets, ${r.loaded} cards drawn; ids read ${ms(r.idsCall)} (${((r.idsBytes ?? 0) / 1e6).toFixed(1)} MB), ` +
      `selected after ${ms(r.wall)}, longest frame ${ms(r.longestFrame)}; menu "${r.menu}"`,
  );
  if (r.scripts.length) console.log(`  its scripts: ${r.scripts.join('; ')}`);
}
