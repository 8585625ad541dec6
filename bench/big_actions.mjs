// The page's side of the big actions: a select-all of the whole library moved to the Trash,
// restored, added to a collection and tagged by a tag dropped on a card, each through the page
// in Chromium against the real core, on a library of the generator's library mode (200,000
// assets in 10 projects unless asked otherwise).
//
//   node bench/big_actions.mjs [--assets 200000] [--library-dir DIR] [--runs 1]
//                              [--actions trash,restore,add,tag]
//
// Needs the build (`scripts/build`: build/orlix-test and build/sample_exports). The library is
// made and checked once under the library folder (build/bench/ unless given; about 300 MB at
// 200,000, and the same again for each run's copy) and each run starts the door on a fresh copy
// of its database, removed afterwards.
// Each action starts from All (the Trash for the restore) with Ctrl+A and a right-click on a
// card, then the menu entry ("Move to Trash (N assets)", "Restore from Trash (N assets)", "Add
// to Collection" › the target); the tag drop carries a chip of the Tags panel onto a card of the
// select-all. Measured in the page, from the release of the last click: the wall time until
// the core's answer and the reload after it are drawn, the core's call, whether the action card
// showed, and the longest frame meanwhile (requestAnimationFrame intervals), with the long
// animation frames' scripts (PerformanceObserver) for a frame over 50 ms. The goal is a longest
// frame under 200 ms; reported, never asserted.
import { rmSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, startApp } from '../tests/e2e/fixture.mjs';
import { repoRoot } from '../tests/e2e/harness.mjs';
import { freshLibraryCopy, largeLibrary } from './large_library.mjs';
import { pageRecorder } from './page_recorder.mjs';
import { option } from './options.mjs';

const ASSETS = Number(option('assets', '200000'));
const RUNS = Number(option('runs', '1'));
// The restore needs the trash before it.
const ACTIONS = new Set(option('actions', 'trash,restore,add,tag').split(','));
const libraryDir = path.resolve(option('library-dir', path.join(repoRoot, 'build', 'bench')));
const VIEWPORT = { width: 1600, height: 1000 };
const GOAL_MS = 200;
const TARGET = { id: 'bench-target', name: 'Bench Target' };
const TAG = 'bench-dropped';

// In the page, beside the calls and frames of `pageRecorder`: the long animation frames with
// their scripts, the last release of a pointer, and whether the action card showed.
function actionRecorder() {
  const rec = globalThis.__bench;
  rec.loaf = [];
  rec.release = 0;
  rec.card = null;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries())
      rec.loaf.push({
        end: e.startTime + e.duration,
        duration: e.duration,
        blocking: e.blockingDuration,
        scripts: e.scripts.map((s) => ({
          duration: s.duration,
          invoker: s.invoker,
          source: `${s.sourceFunctionName || '?'} ${(s.sourceURL || '').split('/').pop()}:${s.sourceCharPosition}`,
        })),
      });
  }).observe({ type: 'long-animation-frame', buffered: false });
  window.addEventListener('pointerup', () => (rec.release = performance.now()), true);
  const watch = () => {
    const card = document.querySelector('.ov-toast.action');
    if (card && !rec.card) rec.card = card.textContent.replace(/\s+/g, ' ').trim();
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
}

async function runOnce(n, lib) {
  const copy = freshLibraryCopy(lib, libraryDir, 'orlix-bench-actions');
  const server = await startApp({ localAppData: copy.dataDir, startTimeoutMs: 600_000 });
  const browser = await launchBrowser();
  const results = [];
  try {
    const p = await openPage(browser, server, { viewport: VIEWPORT });
    p.expectConsoleError(/Failed to load resource: the server responded with a status of 404/);
    const { page } = p;
    page.setDefaultTimeout(120_000);
    await page.addInitScript(pageRecorder);
    await page.addInitScript(actionRecorder);
    const made = await server.invoke('create_collection', { name: TARGET.name, id: TARGET.id });
    if (!('ok' in made)) throw new Error(JSON.stringify(made));
    const tag = await server.invoke('create_tag', { name: TAG, tagType: 'custom' });
    if (!('ok' in tag)) throw new Error(JSON.stringify(tag));
    await p.openShell();

    const grid = page.locator('.virtual-grid-scroll');
    const firstCard = page.locator('.virtual-grid-item .card[data-asset-id]').first();
    const menuItem = (label) => page.locator('.cm-card [role="menuitem"]').filter({ hasText: label }).first();
    // Shows a view and waits for its first page to be answered and drawn.
    const show = async (id) => {
      const from = await page.evaluate(() => globalThis.__bench.calls.length);
      const changed = await page.evaluate(async (active) => {
        const h = globalThis.__orlix;
        await h.collections.loadCollections();
        h.collectionsTree.collapseAll();
        if (h.collectionsTree.active() === active) return false;
        h.collections.setActiveCollection(active);
        return true;
      }, id);
      if (changed)
        await page.waitForFunction(
          (n) => globalThis.__bench.calls.slice(n).some((c) => c.cmd === 'page' && c.end),
          from,
        );
      await firstCard.waitFor();
      // The rest of the view's loads settle.
      await page.waitForTimeout(1000);
    };
    const selectAll = async () => {
      await grid.hover({ position: { x: 5, y: 5 } });
      await page.keyboard.press('Control+a');
      await page.waitForFunction(() =>
        document.querySelector('.virtual-grid-item .card[data-asset-id]')?.classList.contains('selected'),
      );
    };
    // Opens the asset menu on the first card of a select-all.
    const openMenu = async () => {
      await selectAll();
      await firstCard.click({ button: 'right' });
      await page.locator('.cm-card').waitFor();
    };

    // Times one action whose last click `act` makes: done once `cmd` has answered and a call of
    // `then` that started after it has answered, and a frame has been drawn after that.
    async function timed(name, cmd, then, act) {
      await page.evaluate(() => {
        const r = globalThis.__bench;
        r.calls.length = 0;
        r.loaf.length = 0;
        r.card = null;
        r.release = 0;
      });
      await act();
      const handle = await page.waitForFunction(
        ({ cmd, then }) => {
          const r = globalThis.__bench;
          const core = r.calls.find((c) => c.cmd === cmd && c.end);
          const after = core && r.calls.find((c) => c.cmd === then && c.start >= core.end && c.end);
          const drawn = after && r.frames.find(([t]) => t > after.end);
          return drawn ? { reloaded: drawn[0] } : null;
        },
        { cmd, then },
        { polling: 200, timeout: 3_600_000 },
      );
      const { reloaded } = await handle.jsonValue();
      const rec = await page.evaluate(() => {
        const r = globalThis.__bench;
        return { calls: r.calls, frames: r.frames, loaf: r.loaf, release: r.release, card: r.card };
      });
      const core = rec.calls.find((c) => c.cmd === cmd);
      const ids = rec.calls.find((c) => c.cmd === 'get_asset_ids_by_page');
      const frames = rec.frames.filter(([t]) => t >= rec.release && t <= reloaded);
      const longest = frames.reduce((m, f) => (f[1] > m[1] ? f : m), [0, 0]);
      const r = {
        name,
        wallMs: reloaded - rec.release,
        idsMs: ids?.end ? ids.end - ids.start : NaN,
        coreMs: core.end - core.start,
        afterMs: reloaded - core.end,
        longestMs: longest[1],
        longestAtMs: longest[0] - rec.release,
        card: rec.card,
        longFrames: frames.filter(([, d]) => d > 50).map(([t, d]) => `${Math.round(t - rec.release)}:${Math.round(d)}`),
        loaf: rec.loaf
          .filter((l) => l.end >= rec.release && l.end <= reloaded + 50 && l.duration > 50)
          .map(
            (l) =>
              `${Math.round(l.end - rec.release)}:${Math.round(l.duration)} ms ${l.scripts.map((s) => `[${Math.round(s.duration)} ms ${s.invoker} ${s.source}]`).join(' ')}`,
          ),
      };
      results.push(r);
      console.log(
        `run ${n} ${name}: wall ${r.wallMs.toFixed(0)} ms (ids ${r.idsMs.toFixed(0)} ms, core ${r.coreMs.toFixed(0)} ms, ` +
          `after the answer ${r.afterMs.toFixed(0)} ms); longest frame ${r.longestMs.toFixed(0)} ms at ${r.longestAtMs.toFixed(0)} ms` +
          `${r.longestMs >= GOAL_MS ? ` (over the ${GOAL_MS} ms goal)` : ''}; card ${r.card ? `"${r.card}"` : 'not shown'}`,
      );
      console.log(`  frames over 50 ms (ms after the release:length): ${r.longFrames.join(', ') || 'none'}`);
      for (const l of r.loaf) console.log(`  long animation frame ${l}`);
      // Whatever dialog the action ended with is closed before the next.
      const ok = page.getByRole('dialog').getByRole('button', { name: 'OK' });
      if (await ok.count()) await ok.click();
      return r;
    }

    const counted = (rows) => Number(rows.ok?.length ?? NaN);
    const members = async (id) =>
      counted(
        await server.invoke('get_asset_ids_by_page', { request: { filter: { collectionIdsAny: [id] }, limit: 0 } }),
      );

    if (ACTIONS.has('trash')) {
      await show('system:all');
      await openMenu();
      await timed('Move to Trash', 'add_assets_to_collection', 'page', () => menuItem('Move to Trash').click());
      console.log(`  in the Trash: ${await members('system:trash')}`);
    }

    if (ACTIONS.has('restore')) {
      await show('system:trash');
      await openMenu();
      await timed('Restore from Trash', 'remove_assets_from_collection', 'page', () =>
        menuItem('Restore from Trash').click(),
      );
      console.log(`  in the Trash: ${await members('system:trash')}`);
    }

    if (ACTIONS.has('add')) {
      await show('system:all');
      await openMenu();
      await menuItem('Add to Collection').hover();
      const target = page.locator('.cm-sub').getByRole('menuitem', { name: TARGET.name, exact: true });
      await target.waitFor();
      await timed('Add to Collection', 'add_assets_to_collection', 'page', () => target.click());
      console.log(`  in ${TARGET.name}: ${await members(TARGET.id)}`);
    }

    if (ACTIONS.has('tag')) {
      await show('system:all');
      await selectAll();
      const panel = page.locator('[data-panel="TagsPanel"]');
      const chip = panel
        .locator('.tag-item')
        .filter({ has: page.locator('.tag-name', { hasText: new RegExp(`^${TAG}$`) }) });
      await chip.waitFor();
      const from = await chip.boundingBox();
      const over = await firstCard.boundingBox();
      await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
      await page.mouse.down();
      await page.mouse.move(from.x + from.width / 2 + 12, from.y + from.height / 2 + 12, { steps: 2 });
      await page.mouse.move(over.x + over.width / 2, over.y + over.height / 2, { steps: 6 });
      await timed('Tag drop', 'add_tags_to_assets', 'get_all_tags', () => page.mouse.up());
      const tagged = (await server.invoke('get_all_tags', { includeDeleted: false })).ok.find((t) => t.name === TAG);
      console.log(`  tagged: ${tagged?.assetCount}`);
    }
    p.check();
  } finally {
    await browser.close();
    await server.stop('SIGKILL');
    rmSync(copy.root, { recursive: true, force: true });
  }
  return results;
}

const lib = await largeLibrary(libraryDir, ASSETS);
console.log(`library: ${lib.summary.assets} assets in ${lib.summary.projects.length} projects at ${lib.dir}`);
const all = [];
for (let n = 1; n <= RUNS; n++) all.push(...(await runOnce(n, lib)));
const worst = all.reduce((m, r) => Math.max(m, r.longestMs), 0);
console.log(`longest frame over every action: ${worst.toFixed(0)} ms (goal: under ${GOAL_MS} ms)`);
