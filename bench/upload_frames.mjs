// A 49 MB picture dropped on an asset card, through the loopback door in Chromium, against a
// `curl` upload of the same bytes to the same door.
//
//   node bench/upload_frames.mjs [--runs 3] [--mb 49]
//
// Each run starts the door on a small indexed library, drops a PNG of the given size (noise,
// which does not compress, so that its file is as large as its pixels) on the first card,
// and measures in the page, from the drop: the whole upload (until the card stops showing its
// upload) and the longest frame meanwhile. Nothing between the page and the door is
// intercepted or recorded (see `bareChromium`). Then `curl` sends the same file to the same door as
// bytes (`/ipc/invoke?call=...`), and as the JSON form of a list of numbers, each for another
// asset. Reported, never asserted.
import { execFileSync, spawn } from 'node:child_process';
import { randomFillSync } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startApp } from '../tests/e2e/fixture.mjs';
import { encodePng } from '../ui/scripts/category-pictures.mjs';
import { indexedSampleLibrary } from '../tests/e2e/harness.mjs';
import { pageRecorder } from './page_recorder.mjs';
import { args, option } from './options.mjs';

const RUNS = Number(option('runs', '3'));
const MB = Number(option('mb', '49'));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// A PNG of random pixels about `bytes` long: noise does not compress, so its file is as large
// as its pixels.
function noisePng(bytes) {
  const size = Math.floor(Math.sqrt(bytes / 3));
  return encodePng(randomFillSync(Buffer.alloc(size * size * 3)), size);
}

// Seconds `curl` takes to post `file` to the door: as bytes, or as the JSON form.
function curlSeconds(server, assetId, file, form) {
  const common = ['-s', '-o', '/dev/null', '-w', '%{time_total}', '-H', `Authorization: Bearer ${server.token}`];
  if (form === 'bytes') {
    const call = encodeURIComponent(JSON.stringify({ cmd: 'add_asset_preview_bytes', args: { assetId } }));
    return Number(
      execFileSync('curl', [
        ...common,
        '-H',
        'Content-Type: application/octet-stream',
        '--data-binary',
        `@${file}`,
        `${server.origin}/ipc/invoke?call=${call}`,
      ]),
    );
  }
  return Number(
    execFileSync('curl', [
      ...common,
      '-H',
      'Content-Type: application/json',
      '--data-binary',
      `@${file}`,
      `${server.origin}/ipc/invoke`,
    ]),
  );
}

// Chromium driven over its own debugging pipe, with only the page, script and file-input
// domains in use. Playwright switches on the network domain of every page it drives, and
// Chromium then copies each request body into the debugging channel as Base64 on the page's
// own thread: for a 49 MB upload that alone blocks the page for seconds. A window has no such
// listener, so the page is measured without one.
async function bareChromium() {
  const profile = mkdtempSync(path.join(tmpdir(), 'orlix-bench-chromium-'));
  const child = spawn(
    process.env.CHROMIUM_BIN ?? '/usr/bin/chromium',
    [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--window-size=1400,850',
      `--user-data-dir=${profile}`,
      '--remote-debugging-pipe',
      'about:blank',
    ],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] },
  );
  const [toBrowser, fromBrowser] = [child.stdio[3], child.stdio[4]];
  const waiting = new Map();
  let nextId = 0;
  let pending = Buffer.alloc(0);
  fromBrowser.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    for (let end; (end = pending.indexOf(0)) >= 0;) {
      const message = JSON.parse(pending.subarray(0, end).toString());
      pending = pending.subarray(end + 1);
      const w = waiting.get(message.id);
      if (!w) continue;
      waiting.delete(message.id);
      if (message.error) w.reject(new Error(`${w.method}: ${message.error.message}`));
      else w.resolve(message.result);
    }
  });
  const send = (method, params = {}, sessionId) =>
    new Promise((resolve, reject) => {
      const id = ++nextId;
      waiting.set(id, { resolve, reject, method });
      toBrowser.write(`${JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) })}\0`);
    });
  const { targetInfos } = await send('Target.getTargets');
  const { sessionId } = await send('Target.attachToTarget', {
    targetId: targetInfos.find((t) => t.type === 'page').targetId,
    flatten: true,
  });
  const page = {
    send: (method, params) => send(method, params, sessionId),
    // The value of `expression` in the page, awaited.
    async evaluate(expression) {
      const r = await page.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
      if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
      return r.result.value;
    },
    async until(expression, what, timeoutMs = 30_000) {
      const end = Date.now() + timeoutMs;
      while (!(await page.evaluate(expression))) {
        if (Date.now() > end) throw new Error(`never: ${what}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
  };
  await page.send('Page.enable');
  return {
    page,
    async close() {
      const gone = new Promise((r) => child.once('exit', r));
      await send('Browser.close').catch(() => child.kill());
      await gone;
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

async function runOnce(n, picture, pictureFile, jsonFile) {
  const lib = indexedSampleLibrary(`bench-upload-${n}`, ['--assets', '6', '--seed', '3', '--malformed', '0']);
  const server = await startApp({ localAppData: lib.dataDir });
  const browser = await bareChromium();
  try {
    const ids = (await server.invoke('get_asset_ids_by_page', { request: { limit: 10 } })).ok;
    const { page } = browser;
    await page.send('Page.addScriptToEvaluateOnNewDocument', { source: `(${pageRecorder})()` });
    await page.send('Page.navigate', { url: server.url });
    await page.until(
      `globalThis.__orlix !== undefined && document.querySelectorAll('.lm_tab').length > 0`,
      'the shell',
    );
    await page.evaluate(`globalThis.__orlix.collections.setActiveCollection('system:all')`);
    const card = `.card[data-asset-id="${ids[0]}"]`;
    await page.until(`document.querySelector(${JSON.stringify(card)}) !== null`, 'the card');
    // The picture reaches the page as a chosen file does: a file input given its path.
    const input = await page.send('Runtime.evaluate', {
      expression: `document.body.appendChild(Object.assign(document.createElement('input'), { type: 'file', hidden: true }))`,
    });
    await page.send('DOM.setFileInputFiles', { files: [pictureFile], objectId: input.result.objectId });
    const measured = await page.evaluate(`(${measureDrop})(${JSON.stringify(card)})`);
    const curlBytes = curlSeconds(server, ids[1], pictureFile, 'bytes') * 1000;
    // The JSON form as the page once wrote it: the bytes as a list of numbers.
    writeFileSync(
      jsonFile,
      `{"cmd":"add_asset_preview_bytes","args":{"assetId":${ids[2]},"imageData":[${picture.join(',')}]}}`,
    );
    const curlJson = curlSeconds(server, ids[2], jsonFile, 'json') * 1000;
    return { ...measured, curlBytes, curlJson };
  } finally {
    await browser.close();
    await server.stop();
    rmSync(lib.root, { recursive: true, force: true });
  }
}

// Runs in the page: drops the file of the page's file input on the card `sel` and answers,
// from the drop until the card stops showing its upload, the time taken and the longest frame.
function measureDrop(sel) {
  return new Promise((resolve) => {
    const chosen = document.querySelector('input[type=file][hidden]');
    const file = new File([chosen.files[0]], 'big.png', { type: 'image/png' });
    chosen.remove();
    const target = document.querySelector(sel);
    const dt = new DataTransfer();
    dt.items.add(file);
    const at = target.getBoundingClientRect();
    const init = { dataTransfer: dt, bubbles: true, cancelable: true, clientX: at.x + 20, clientY: at.y + 20 };
    const start = performance.now();
    target.dispatchEvent(new DragEvent('dragenter', init));
    target.dispatchEvent(new DragEvent('dragover', init));
    target.dispatchEvent(new DragEvent('drop', init));
    let seen = false;
    const watch = () => {
      const uploading = document.querySelector(sel)?.classList.contains('uploading');
      seen ||= uploading;
      if (seen && !uploading) {
        const end = performance.now();
        const frames = globalThis.__bench.frames.filter(([t]) => t >= start && t <= end).map(([, d]) => d);
        resolve({ whole: end - start, longest: Math.max(0, ...frames), frames: frames.length });
      } else requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  });
}

const picture = noisePng(MB * 1_000_000);
const scratch = path.join(tmpdir(), `orlix-bench-upload-${process.pid}`);
const pictureFile = `${scratch}.png`;
const jsonFile = `${scratch}.json`;
writeFileSync(pictureFile, picture);
try {
  const runs = [];
  for (let n = 0; n < RUNS; n++) runs.push(await runOnce(n, picture, pictureFile, jsonFile));
  const pick = (k) => median(runs.map((r) => r[k]));
  console.log(`picture: ${(picture.length / 1e6).toFixed(1)} MB, ${RUNS} runs, medians:`);
  console.log(`  page: whole upload ${pick('whole').toFixed(0)} ms, longest frame ${pick('longest').toFixed(0)} ms`);
  console.log(
    `  curl, bytes: ${pick('curlBytes').toFixed(0)} ms; curl, JSON numbers: ${pick('curlJson').toFixed(0)} ms`,
  );
  console.log(`  page / curl bytes: ${(pick('whole') / pick('curlBytes')).toFixed(2)}x`);
} finally {
  rmSync(pictureFile, { force: true });
  rmSync(jsonFile, { force: true });
}
