// A collection of 2,000 assets imported into another project through "Add Collection to
// Project" in the sidebar, in Chromium through the loopback door, against `cp -r` of the same
// package files.
//
//   node bench/import_collection.mjs [--runs 3] [--assets 2000]
//
// One generated library (every asset with its package file), one collection holding every
// asset, one registered target project whose Content is emptied before each run. Measured in
// the page, from the click on the target: the paging of the collection's ids (`page` calls), the
// readiness and conflict checks, the core's copy (`perform_import`), the whole (click to the
// import card's "Import Complete"), and the longest frame meanwhile; beside it `cp -r` of the
// source Content folder into an empty folder (run once before to warm the cache, then timed).
// Reported, never asserted.
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { launchBrowser, openPage, startApp } from '../tests/e2e/fixture.mjs';
import { indexedSampleLibrary } from '../tests/e2e/harness.mjs';
import { pageRecorder } from './page_recorder.mjs';
import { option } from './options.mjs';

const RUNS = Number(option('runs', '3'));
const ASSETS = Number(option('assets', '2000'));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const lib = indexedSampleLibrary('bench-import', [
  '--projects',
  '1',
  '--assets',
  String(ASSETS),
  '--seed',
  '11',
  '--malformed',
  '0',
  '--path-variants',
  '0',
  '--source-files',
  '1',
  '--previews',
  '1',
]);
const sourceContent = path.join(path.dirname(lib.summary.projects[0].uproject), 'Content');
const target = path.join(lib.root, 'Target');
mkdirSync(target);
const targetFile = path.join(target, 'Target.uproject');
writeFileSync(targetFile, JSON.stringify({ FileVersion: 3, EngineAssociation: '5.4' }));
const targetContent = path.join(target, 'Content');
const du = (dir) => execFileSync('du', ['-sb', dir]).toString().split('\t')[0];
const files = Number(execFileSync('sh', ['-c', `find '${sourceContent}' -type f | wc -l`]).toString());
const sourceBytes = du(sourceContent);

function timeCp() {
  const dest = path.join(lib.root, 'cp-dest');
  rmSync(dest, { recursive: true, force: true });
  const t = performance.now();
  execFileSync('cp', ['-r', sourceContent, dest]);
  const ms = performance.now() - t;
  rmSync(dest, { recursive: true, force: true });
  return ms;
}

const server = await startApp({ localAppData: lib.dataDir, startTimeoutMs: 300_000 });
const browser = await launchBrowser();
const results = [];
try {
  const registered = await server.invoke('upsert_project_in_db', {
    projectPath: targetFile,
    projectName: 'Target',
    engineVersion: '5.4',
  });
  if (!('ok' in registered)) throw new Error(JSON.stringify(registered));
  const created = await server.invoke('create_collection', { name: 'Bench', id: 'bench', parentId: null });
  if (!('ok' in created)) throw new Error(JSON.stringify(created));
  const ids = (await server.invoke('get_asset_ids_by_page', { request: { limit: 0 } })).ok;
  await server.invoke('add_assets_to_collection', { collectionId: 'bench', assetIds: ids });
  timeCp();

  for (let n = 1; n <= RUNS; n++) {
    rmSync(targetContent, { recursive: true, force: true });
    const p = await openPage(browser, server, { viewport: { width: 1600, height: 1000 } });
    p.expectConsoleError(/AI tagging module is disabled or not initialized/);
    p.expectConsoleError(/AI module is disabled or model files are missing/);
    p.expectConsoleError(/Failed to load resource: the server responded with a status of 404/);
    const { page } = p;
    await page.addInitScript(pageRecorder);
    let minimumKnown;
    const minimum = new Promise((resolve) => (minimumKnown = resolve));
    page.on('console', (m) => m.text().includes('Min engine version found') && minimumKnown());
    await p.openShell();
    await page.evaluate(() => globalThis.__orlix.collections.loadCollections());
    const row = page.locator('[role="treeitem"][aria-label="Select Bench collection"]');
    await row.click({ button: 'right' });
    await page.locator('.cm-card [role="menuitem"]', { hasText: 'Add Collection to Project' }).hover();
    const choice = page.locator('.cm-sub .cm-item', { hasText: /^\s*Target \(UE 5\.4\)\s*$/ });
    await choice.waitFor({ timeout: 60_000 });
    // The narrowed list replaces the first: choose once the minimum version is known.
    await minimum;
    await page.waitForTimeout(300);
    await page.evaluate(() => (globalThis.__bench.calls.length = 0));
    await page.evaluate(() => (globalThis.__bench.click = performance.now()));
    await choice.click();
    const done = await page.waitForFunction(
      () => {
        const card = document.querySelector('.ov-toast.import');
        return card?.textContent.includes('Import Complete') ? performance.now() : null;
      },
      null,
      { polling: 'raf', timeout: 600_000 },
    );
    const completed = await done.jsonValue();
    const rec = await page.evaluate(() => globalThis.__bench);
    const span = (cmd) => rec.calls.filter((c) => c.cmd === cmd && c.end).reduce((a, c) => a + (c.end - c.start), 0);
    const frames = rec.frames.filter(([t]) => t >= rec.click && t <= completed).map(([, d]) => d);
    const at = (t) => Math.round(t - rec.click);
    const calls = rec.calls.map((c) => `${c.cmd} ${at(c.start)}–${c.end === null ? '…' : at(c.end)}`);
    const longFrames = rec.frames
      .filter(([t, d]) => t >= rec.click && t <= completed && d > 50)
      .map(([t, d]) => `${at(t)}:${Math.round(d)}`);
    p.check();
    await p.close();
    results.push({
      calls,
      longFrames,
      totalMs: completed - rec.click,
      pagingMs: span('page'),
      checksMs: span('request_import') + span('check_import_conflicts'),
      coreMs: span('perform_import'),
      longestFrameMs: Math.max(...frames),
      copiedBytes: du(targetContent),
      cpMs: timeCp(),
    });
    const r = results.at(-1);
    console.log(
      `run ${n}: click → "Import Complete" ${r.totalMs.toFixed(0)} ms (paging ${r.pagingMs.toFixed(0)} ms, checks ` +
        `${r.checksMs.toFixed(0)} ms, perform_import ${r.coreMs.toFixed(0)} ms); longest frame ${r.longestFrameMs.toFixed(0)} ms; ` +
        `${r.copiedBytes} bytes copied; cp -r ${r.cpMs.toFixed(0)} ms`,
    );
    console.log(`  calls (ms after the click): ${r.calls.join(', ')}`);
    console.log(`  frames over 50 ms (end:length): ${r.longFrames.join(', ') || 'none'}`);
  }
} finally {
  await browser.close();
  await server.stop('SIGKILL');
  rmSync(lib.root, { recursive: true, force: true });
}
const m = (k) => median(results.map((r) => r[k])).toFixed(0);
console.log(
  `${ASSETS} assets, ${files} package files of ${sourceBytes} bytes; median of ${RUNS}: ` +
    `total ${m('totalMs')} ms, paging ${m('pagingMs')} ms, checks ${m('checksMs')} ms, perform_import ${m('coreMs')} ms, ` +
    `longest frame ${m('longestFrameMs')} ms; cp -r ${m('cpMs')} ms`,
);
