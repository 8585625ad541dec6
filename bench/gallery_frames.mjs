// Frame timing and jumps of the gallery on a large library, through the loopback door in
// Chromium.
//
//   node bench/gallery_frames.mjs [--assets 10000,1000000] [--runs vsync,unthrottled]
//                                 [--phase-seconds 15] [--library-dir DIR]
//
// The library has the browser tests' shared form (10 projects with link-data pictures, made by
// the generator's library mode) at each asked size; it is made once under the library folder
// (build/bench/ unless given) and each run starts the door on a fresh copy of its database. The
// page is 1600 x 1000 with the default layout. Two runs: "vsync" (the browser's own frame pacing:
// the share of frames the compositor reports dropped, and frames over 20 ms) and "unthrottled"
// (--disable-frame-rate-limit --disable-gpu-vsync: how long a frame really takes; its p95
// interval is held against 16 ms).
// Phases: open (to the first drawn cards and to "app-ready"); the jumps: End on the fresh grid,
// the thumb to the middle, Home, and the thumb dragged from the top to the middle (12 moves 25 ms
// apart), each timed until the viewport is full of cards (the drag from its release), with the
// page requests it made (aborted ones too), the bytes of page answers it fetched and the JS heap
// after it (collected first), and every card in view checked against the door's own page at its
// position; then 15 s of wheel notches, a 15 s
// fling of two rows per frame, jumps to 25, 50, 75 and 100 % of the list and a 1 s pause. Per
// phase: frame-interval median, p95, p99 and max, the dropped share, the peak number of cells,
// requests and bytes, and the scripts of long animation frames. With more than one size, the
// jump times, bytes and heaps are printed side by side with their ratio to the first size.
// Traces are written to build/bench/.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, startApp } from '../tests/e2e/fixture.mjs';
import { repoRoot } from '../tests/e2e/harness.mjs';
import { freshLibraryCopy, largeLibrary } from './large_library.mjs';
import { args, option } from './options.mjs';

const SIZES = option('assets', '1000000').split(',').map(Number);
const RUNS = option('runs', 'vsync,unthrottled').split(',');
const PHASE_MS = Number(option('phase-seconds', '15')) * 1000;
const HEAP_LIMIT = 3 * 1024 ** 3;
const VIEWPORT = { width: 1600, height: 1000 };
const outDir = path.join(repoRoot, 'build', 'bench');
mkdirSync(outDir, { recursive: true });
const libraryDir = path.resolve(option('library-dir', outDir));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quantile = (xs, q) => {
  if (!xs.length) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

const library = (assets) => largeLibrary(libraryDir, assets);
const freshCopy = (lib) => freshLibraryCopy(lib, libraryDir, 'orlix-bench-frames');

// In-page recorder: every animation frame's interval, the number of cells drawn, and long
// animation frames with their scripts; phases are marked in the page and in the trace.
function installRecorder() {
  const rec = { phase: 'open', frames: {}, cells: {}, loaf: {}, last: 0 };
  globalThis.__frames = rec;
  const tick = (t) => {
    if (rec.last) (rec.frames[rec.phase] ??= []).push(t - rec.last);
    rec.last = t;
    const n = document.querySelectorAll('[data-asset-id], [data-folder-id]').length;
    rec.cells[rec.phase] = Math.max(rec.cells[rec.phase] ?? 0, n);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        const scripts = (e.scripts ?? []).map(
          (s) =>
            `${s.invoker || s.name} ${Math.round(s.duration)}ms ${s.sourceFunctionName || ''}@${(s.sourceURL || '').split('/').pop()}`,
        );
        (rec.loaf[rec.phase] ??= []).push({ duration: Math.round(e.duration), scripts });
      }
    }).observe({ type: 'long-animation-frame', buffered: false });
  } catch {
    // no long-animation-frame entries in this engine
  }
  rec.setPhase = (name) => {
    performance.mark(`phase:${name}`);
    rec.phase = name;
    rec.last = 0;
  };
}

// The grid's scroll element: the scrollable element inside the gallery.
const SCROLLER = `(() => {
  const root = document.querySelector('.asset-grid-container') ?? document.body;
  for (const el of root.querySelectorAll('*')) {
    const s = getComputedStyle(el);
    if ((s.overflowY === 'auto' || s.overflowY === 'scroll') && el.scrollHeight > el.clientHeight) return el;
  }
  return null;
})()`;

async function runOnce(lib, assets, mode) {
  const copy = freshCopy(lib);
  // A copy has no record of a clean stop: the first start checks the whole file (a minute or
  // more at a million assets).
  const server = await startApp({ localAppData: copy.dataDir, startTimeoutMs: 600_000 });
  const extra = mode === 'unthrottled' ? ['--disable-frame-rate-limit', '--disable-gpu-vsync'] : [];
  const browser = await launchBrowser(extra);
  const p = await openPage(browser, server, { viewport: VIEWPORT });
  const { page } = p;
  const cdp = await page.context().newCDPSession(page);
  const traceChunks = [];
  cdp.on('Tracing.dataCollected', (e) => traceChunks.push(...e.value));
  const traceDone = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.start', {
    transferMode: 'ReportEvents',
    traceConfig: {
      includedCategories: ['benchmark', 'cc', 'blink.user_timing', 'devtools.timeline'],
      recordMode: 'recordContinuously',
    },
  });
  await page.addInitScript(installRecorder);

  const net = {};
  let phase = 'open';
  const isPage = (req) => req.url().endsWith('/ipc/invoke') && req.postData()?.includes('"cmd":"page"');
  // Every page request the page makes, answered or aborted on its way.
  page.on('request', (req) => {
    if (isPage(req)) (net[phase] ??= { requests: 0, bytes: 0, pages: 0, asked: 0 }).asked++;
  });
  page.on('requestfinished', async (req) => {
    const n = (net[phase] ??= { requests: 0, bytes: 0, pages: 0, asked: 0 });
    n.requests++;
    if (isPage(req)) n.pages++;
    try {
      const sizes = await req.sizes();
      n.bytes += sizes.responseBodySize + sizes.responseHeadersSize;
    } catch {
      // the page went away
    }
  });
  // The result's size as the core answers it (the library's trashed assets are not listed).
  let total = null;
  page.on('response', async (res) => {
    if (!res.url().endsWith('/ipc/invoke') || !res.request().postData()?.includes('"cmd":"page"')) return;
    try {
      const t = (await res.json())?.ok?.total;
      if (typeof t === 'number') total = t;
    } catch {
      // the page went away
    }
  });
  const heap = async () => (await cdp.send('Runtime.getHeapUsage')).usedSize;
  const phaseInfo = {};
  const setPhase = async (name) => {
    phase = name;
    await page.evaluate((n) => globalThis.__frames?.setPhase(n), name);
  };
  const drawnCards = () =>
    page.waitForFunction(() => document.querySelectorAll('[data-asset-id]').length > 0, null, {
      polling: 'raf',
      timeout: 120_000,
    });

  // Open: first drawn cards and "app-ready".
  let readyAt = 0;
  page.on('request', (r) => {
    if (!readyAt && r.url().endsWith('/ipc/emit') && r.postData()?.includes('"app-ready"')) readyAt = performance.now();
  });
  const opened = performance.now();
  await page.goto(server.url);
  // The user opens "All" once the window's panels are laid out (no collection is active at start).
  await page.waitForFunction(
    () =>
      globalThis.__orlix !== undefined &&
      globalThis.__ovDockInstance &&
      document.querySelectorAll('.lm_tab').length > 0,
    null,
    {
      timeout: 60_000,
    },
  );
  await page.evaluate(() => globalThis.__orlix.collections.setActiveCollection('system:all'));
  await drawnCards();
  phaseInfo.open = { firstCardsMs: performance.now() - opened };
  while (!readyAt && performance.now() - opened < 60_000) await sleep(5);
  phaseInfo.open.appReadyMs = readyAt ? readyAt - opened : NaN;
  const scroller = await page.evaluateHandle(SCROLLER);
  if (!(await scroller.evaluate((el) => !!el))) throw new Error('no scrollable grid found');
  const box = await page.locator('.asset-grid-container').first().boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);

  // Until the viewport is full of cards (none missing between the first and the last shown),
  // holding index `want` when one is given; answers the [index, id] pairs in view.
  const viewportFull = (want) =>
    page
      .waitForFunction(
        ([el, w]) => {
          const r = el.getBoundingClientRect();
          const cells = [...el.querySelectorAll('[data-index]')].filter((c) => {
            const b = c.getBoundingClientRect();
            return b.bottom > r.top && b.top < r.bottom && c.querySelector('[data-asset-id]');
          });
          const indexes = cells.map((c) => Number(c.dataset.index));
          const full = indexes.length > 0 && Math.max(...indexes) - Math.min(...indexes) + 1 === indexes.length;
          return full && (w === null || indexes.includes(w))
            ? cells.map((c) => [Number(c.dataset.index), Number(c.querySelector('[data-asset-id]').dataset.assetId)])
            : null;
        },
        [scroller, want],
        { polling: 'raf', timeout: 180_000 },
      )
      .then((h) => h.jsonValue());
  // The cards in view that are not the ones the door lists at their positions.
  const wrongCards = async (cards) => {
    const first = Math.min(...cards.map(([i]) => i));
    const answer = await server.invoke('page', {
      request: { sort: [{ field: 'name', direction: 'asc' }], offset: first, limit: cards.length + 1 },
    });
    const ids = (answer.ok?.items ?? []).map((a) => Number(a.id));
    return cards.filter(([i, id]) => ids[i - first] !== id).length;
  };
  const collectedHeap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    return heap();
  };
  phaseInfo.open.heap = await collectedHeap();
  for (const t0 = performance.now(); total === null && performance.now() - t0 < 10_000;) await sleep(10);
  // The jumps, from the fresh grid: End, the thumb thrown to the middle of its track, Home,
  // and the thumb dragged from the top to the middle.
  const jumps = [
    ['end (fresh grid)', total - 1, () => page.keyboard.press('End')],
    [
      'thumb to middle',
      null,
      () => scroller.evaluate((el) => (el.scrollTop = 0.5 * (el.scrollHeight - el.clientHeight))),
    ],
    ['top again', 0, () => page.keyboard.press('Home')],
    [
      'thumb dragged',
      null,
      () =>
        scroller.evaluate(
          (el) =>
            new Promise((done) => {
              let step = 0;
              const move = () => {
                el.scrollTop = ((++step / 12) * (el.scrollHeight - el.clientHeight)) / 2;
                if (step < 12) setTimeout(move, 25);
                else done();
              };
              move();
            }),
        ),
    ],
  ];
  await scroller.evaluate((el) => el.focus());
  for (const [name, want, act] of jumps) {
    await setPhase(name);
    await act();
    const t0 = performance.now();
    const cards = await viewportFull(want);
    phaseInfo[name] = { drawnMs: performance.now() - t0, first: Math.min(...cards.map(([i]) => i)) };
    await sleep(500);
    phaseInfo[name].bytes = net[name]?.bytes ?? 0;
    phaseInfo[name].pages = net[name]?.pages ?? 0;
    phaseInfo[name].asked = net[name]?.asked ?? 0;
    phaseInfo[name].wrong = await wrongCards(cards);
    phaseInfo[name].heap = await collectedHeap();
  }

  // 15 s of wheel notches (real input, 100 px each, 20 per second).
  await setPhase('wheel');
  for (const end = performance.now() + PHASE_MS; performance.now() < end;) {
    await page.mouse.wheel(0, 100);
    await sleep(50);
  }
  // 15 s fling: two rows per frame as in-page wheel events.
  await setPhase('fling');
  await scroller.evaluate(
    (el, ms) =>
      new Promise((done) => {
        const card = document.querySelector('[data-asset-id]');
        const row = (card?.getBoundingClientRect().height ?? 200) + 8;
        const end = performance.now() + ms;
        const step = () => {
          el.dispatchEvent(new WheelEvent('wheel', { deltaY: 2 * row, bubbles: true, cancelable: true }));
          if (performance.now() < end) requestAnimationFrame(step);
          else done();
        };
        requestAnimationFrame(step);
      }),
    PHASE_MS,
  );
  // Jumps by the scrollbar.
  for (const f of [0.25, 0.5, 0.75, 1]) {
    const name = `jump ${f * 100}%`;
    await setPhase(name);
    const t0 = performance.now();
    await scroller.evaluate((el, frac) => {
      el.scrollTop = frac * (el.scrollHeight - el.clientHeight);
    }, f);
    await viewportFull(null);
    phaseInfo[name] = { drawnMs: performance.now() - t0 };
    await sleep(300);
    const used = await heap();
    phaseInfo[name].heap = used;
    if (used > HEAP_LIMIT) throw new Error(`heap above 3 GB after ${name}: ${used}`);
  }
  await setPhase('pause');
  await sleep(1000);

  const rec = await page.evaluate(() => ({
    frames: globalThis.__frames.frames,
    cells: globalThis.__frames.cells,
    loaf: globalThis.__frames.loaf,
  }));
  await cdp.send('Tracing.end');
  await traceDone;
  const traceFile = path.join(outDir, `gallery-frames-${assets}-${mode}.json`);
  writeFileSync(traceFile, JSON.stringify({ traceEvents: traceChunks }));
  await p.close();
  await browser.close();
  await server.stop();
  rmSync(copy.root, { recursive: true, force: true });
  return { rec, net, phaseInfo, dropped: droppedShare(traceChunks), traceFile };
}

// The compositor's frame reports split by the phase marks: the share reported dropped.
function droppedShare(events) {
  const marks = events
    .filter((e) => e.name?.startsWith('phase:') && e.ph !== 'e')
    .map((e) => ({ name: e.name.slice(6), ts: e.ts }))
    .sort((a, b) => a.ts - b.ts);
  const out = {};
  for (const e of events) {
    if (e.name !== 'PipelineReporter' || e.ph === 'e') continue;
    const state = (e.args?.frame_reporter ?? e.args?.chrome_frame_reporter)?.state;
    if (!state || state === 'STATE_NO_UPDATE_DESIRED') continue;
    let phase = 'open';
    for (const m of marks) if (m.ts <= e.ts) phase = m.name;
    const o = (out[phase] ??= { frames: 0, dropped: 0 });
    o.frames++;
    if (state === 'STATE_DROPPED') o.dropped++;
  }
  return out;
}

function report(assets, mode, r) {
  console.log(`\n${assets} assets, ${mode}:`);
  for (const [k, v] of Object.entries(r.phaseInfo))
    console.log(`  ${k}: ${JSON.stringify(v, (_, x) => (typeof x === 'number' ? Math.round(x) : x))}`);
  console.log('  phase            frames  median    p95    p99    max  >20ms  dropped  cells  requests  pages  bytes');
  for (const [phase, xs] of Object.entries(r.rec.frames)) {
    const d = r.dropped[phase];
    const n = r.net[phase] ?? { requests: 0, bytes: 0, pages: 0 };
    const over = xs.filter((x) => x > 20).length / xs.length;
    console.log(
      `  ${phase.padEnd(15)} ${String(xs.length).padStart(7)} ${quantile(xs, 0.5).toFixed(1).padStart(7)} ${quantile(xs, 0.95).toFixed(1).padStart(6)} ${quantile(xs, 0.99).toFixed(1).padStart(6)} ${Math.max(
        ...xs,
      )
        .toFixed(1)
        .padStart(
          6,
        )} ${(over * 100).toFixed(1).padStart(5)}% ${d ? ((100 * d.dropped) / d.frames).toFixed(1).padStart(6) + '%' : '     - '} ${String(r.rec.cells[phase] ?? 0).padStart(6)} ${String(n.requests).padStart(9)} ${String(n.pages).padStart(6)} ${String(n.bytes).padStart(6)}`,
    );
  }
  if (mode === 'unthrottled') {
    const all = Object.values(r.rec.frames).flat();
    const p95 = quantile(all, 0.95);
    console.log(`  p95 frame interval over all phases: ${p95.toFixed(1)} ms (${p95 <= 16 ? 'within' : 'above'} 16 ms)`);
  }
  for (const [phase, list] of Object.entries(r.rec.loaf)) {
    const worst = [...list].sort((a, b) => b.duration - a.duration).slice(0, 3);
    for (const w of worst) console.log(`  long frame in ${phase}: ${w.duration} ms ${w.scripts.join('; ')}`);
  }
  console.log(`  trace: ${r.traceFile}`);
}

// The jump figures of every size side by side, each with its ratio to the first size's.
function compare(results) {
  const [base] = results;
  const fmt = (v, b, unit) =>
    `${unit === 'MB' ? (v / 1e6).toFixed(1) : Math.round(v)} ${unit}${b ? ` (${(v / b).toFixed(2)}x)` : ''}`;
  console.log(`\njumps side by side (${results[0].mode}), ratio to ${base.assets} assets:`);
  for (const name of ['end (fresh grid)', 'thumb to middle', 'top again', 'thumb dragged']) {
    const cells = results.map((r) => {
      const j = r.result.phaseInfo[name];
      const b = base.result.phaseInfo[name];
      return `${r.assets}: ${fmt(j.drawnMs, r === base ? 0 : b.drawnMs, 'ms')}, ${fmt(j.bytes, 0, 'MB')} in ${j.pages} pages (${j.asked} asked), ${j.wrong} wrong`;
    });
    console.log(`  ${name.padEnd(17)} ${cells.join(' | ')}`);
  }
  const heaps = results.map(
    (r) =>
      `${r.assets}: ${fmt(r.result.phaseInfo['top again'].heap, r === base ? 0 : base.result.phaseInfo['top again'].heap, 'MB')}`,
  );
  console.log(`  heap after top, end, middle, top: ${heaps.join(' | ')}`);
  if (results.length > 1) {
    const limit = 1.5 * base.result.phaseInfo['top again'].heap + 50e6;
    for (const r of results.slice(1))
      console.log(
        `  ${r.assets}: heap ${r.result.phaseInfo['top again'].heap <= limit ? 'within' : 'above'} 1.5x ${base.assets} + 50 MB`,
      );
  }
}

const byMode = {};
for (const assets of SIZES) {
  const lib = await library(assets);
  console.log(`library: ${JSON.stringify(JSON.parse(readFileSync(path.join(lib.dir, 'summary.json'), 'utf8')))}`);
  for (const mode of RUNS) {
    const result = await runOnce(lib, assets, mode);
    report(assets, mode, result);
    (byMode[mode] ??= []).push({ assets, mode, result });
  }
}
for (const results of Object.values(byMode)) compare(results);
