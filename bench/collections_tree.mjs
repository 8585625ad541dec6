// Drawing and dragging in the collections tree with 5,000 collections four levels deep,
// through the loopback door in Chromium.
//
//   node bench/collections_tree.mjs [--collections 5000] [--runs 3]
//
// A small generated library gets the collections written straight into its database before
// the door starts (5 at the top, 10 under each, 10 under each of those, the rest spread over
// the third level). Per run, on a fresh page of 1400 x 850: the time from navigation to the
// first drawn rows; the time from the store's "Expand All" to every row drawn; and the frame
// intervals while a fourth-level row is dragged to the sidebar's bottom edge and the sidebar
// scrolls itself across 200 rows. Reported, never asserted.
import { execFileSync } from 'node:child_process';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, startApp } from '../tests/e2e/fixture.mjs';
import { indexedSampleLibrary } from '../tests/e2e/harness.mjs';
import { option } from './options.mjs';

const COUNT = Number(option('collections', '5000'));
const RUNS = Number(option('runs', '3'));
const SCROLL_ROWS = 200;

const quantile = (xs, q) => {
  if (!xs.length) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const ms = (x) => `${x.toFixed(1)} ms`;

// Ids by level: 5 roots, 10 children each, 10 grandchildren each, the rest as fourth-level
// leaves spread evenly over the grandchildren.
function hierarchy(count) {
  const rows = [];
  const add = (parent, i) => {
    const id = `c${rows.length}`;
    rows.push({ id, parent, order: i });
    return id;
  };
  const roots = Array.from({ length: 5 }, (_, i) => add(null, i));
  const second = roots.flatMap((r) => Array.from({ length: 10 }, (_, i) => add(r, i)));
  const third = second.flatMap((s) => Array.from({ length: 10 }, (_, i) => add(s, i)));
  for (let k = 0; rows.length < count; k++) add(third[k % third.length], Math.floor(k / third.length));
  return rows;
}

function fill(db, rows) {
  const q = (v) => (v === null ? 'NULL' : `'${v}'`);
  const values = rows.map(
    (r) => `(${q(r.id)}, ${q(`Collection ${r.id}`)}, ${q(r.parent)}, ${r.order}, 'user', 0, 0, 0)`,
  );
  const sql = `BEGIN;\nINSERT INTO collections (id, name, parent_id, order_index, type, is_system, created_at, updated_at) VALUES\n${values.join(',\n')};\nCOMMIT;\n`;
  const file = path.join(path.dirname(db), 'fill.sql');
  writeFileSync(file, sql);
  execFileSync('sqlite3', [db, `.read ${file}`]);
}

async function run(browser, server, rows) {
  const p = await openPage(browser, server);
  p.expectConsoleError(/Failed to load resource/);
  const { page } = p;
  page.on('crash', () => console.error('the page crashed'));
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.addInitScript(() => {
    const rec = { frames: [], recording: false, last: 0 };
    globalThis.__treeFrames = rec;
    const tick = (t) => {
      if (rec.recording && rec.last) rec.frames.push(t - rec.last);
      rec.last = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await p.openShell();
  const tops = rows.filter((r) => r.parent === null).length;
  // Load: navigation start to the top-level rows on screen.
  const drawnAt = await page.evaluate(
    (n) =>
      new Promise((resolve) => {
        const check = () =>
          document.querySelectorAll('[role="treeitem"][data-node-id^="c"]').length >= n
            ? resolve(performance.now())
            : requestAnimationFrame(check);
        check();
      }),
    tops,
  );
  // Expand All: the store's call to the frame after every row is drawn.
  const expandMs = await page.evaluate(
    (n) =>
      new Promise((resolve) => {
        const t0 = performance.now();
        globalThis.__orlix.collectionsTree.expandAll();
        // The list is as tall as all its rows once they are laid out (only those in view are drawn).
        const check = () =>
          parseFloat(document.querySelector('.collections-tree .rows').style.height) >= n * 30
            ? requestAnimationFrame(() => resolve(performance.now() - t0))
            : requestAnimationFrame(check);
        check();
      }),
    rows.length,
  );
  // Drag a leaf near the top down to the sidebar's bottom edge and let the sidebar scroll
  // itself 200 rows.
  const scroller = page.locator('.sidebar .scroll');
  const area = await scroller.boundingBox();
  const first = page.locator('[role="treeitem"]').nth(8);
  const box = await first.boundingBox();
  const rowStep = await page.evaluate(() => {
    const r = document.querySelectorAll('[role="treeitem"]');
    return r[1].getBoundingClientRect().top - r[0].getBoundingClientRect().top;
  });
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 + 10, { steps: 2 });
  await page.locator('.lifted-layer').waitFor();
  const startTop = await scroller.evaluate((el) => el.scrollTop);
  await page.evaluate(() => {
    globalThis.__treeFrames.frames = [];
    globalThis.__treeFrames.recording = true;
  });
  const t0 = Date.now();
  await page.mouse.move(box.x + box.width / 2, area.y + area.height - 5, { steps: 10 });
  await page.waitForFunction(
    ([from, px]) => document.querySelector('.sidebar .scroll').scrollTop - from >= px,
    [startTop, SCROLL_ROWS * rowStep],
    { timeout: 60_000, polling: 'raf' },
  );
  const dragMs = Date.now() - t0;
  const frames = await page.evaluate(() => {
    globalThis.__treeFrames.recording = false;
    return globalThis.__treeFrames.frames;
  });
  await page.keyboard.press('Escape');
  await page.mouse.up();
  await p.close();
  return { drawnAt, expandMs, frames, dragMs };
}

const lib = indexedSampleLibrary('bench-tree', ['--assets', '20', '--seed', '3', '--malformed', '0']);
const rows = hierarchy(COUNT);
fill(lib.db, rows);
const server = await startApp({ localAppData: lib.dataDir });
const browser = await launchBrowser();
try {
  console.log(`collections tree: ${rows.length} collections, four levels deep`);
  for (let i = 1; i <= RUNS; i++) {
    const r = await run(browser, server, rows);
    console.log(
      `run ${i}: drawn ${ms(r.drawnAt)} after navigation; Expand All ${ms(r.expandMs)}; drag across ${SCROLL_ROWS} rows ${r.dragMs} ms, ` +
        `${r.frames.length} frames, interval median ${ms(quantile(r.frames, 0.5))}, p95 ${ms(quantile(r.frames, 0.95))}, max ${ms(Math.max(...r.frames))}`,
    );
  }
} finally {
  await browser.close();
  await server.stop();
  rmSync(lib.root, { recursive: true, force: true });
}
