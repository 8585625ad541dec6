// A 49 MB picture dropped on an asset card, through the loopback door in Chromium, against a
// `curl` upload of the same bytes to the same door.
//
//   node bench/upload_frames.mjs [--runs 3] [--mb 49]
//
// Each run starts the door on a small indexed library, drops a PNG of the given size (noise,
// which does not compress, so that its file is as large as its pixels) on the first card,
// and measures in the page, from the drop: the whole upload (until the card stops showing its
// upload) and the longest frame meanwhile. Nothing between the page and the door is
// intercepted. Then `curl` sends the same file to the same door as
// bytes (`/ipc/invoke?call=...`), and as the JSON form of a list of numbers, each for another
// asset. Reported, never asserted.
import { execFileSync } from 'node:child_process';
import { randomFillSync } from 'node:crypto';
import { rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser, startApp } from '../tests/e2e/fixture.mjs';
import { encodePng } from '../ui/scripts/category-pictures.mjs';
import { indexedSampleLibrary } from '../tests/e2e/harness.mjs';
import { pageRecorder } from './page_recorder.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : fallback;
};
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
      execFileSync('curl', [...common, '-H', 'Content-Type: application/octet-stream', '--data-binary', `@${file}`, `${server.origin}/ipc/invoke?call=${call}`]),
    );
  }
  return Number(execFileSync('curl', [...common, '-H', 'Content-Type: application/json', '--data-binary', `@${file}`, `${server.origin}/ipc/invoke`]));
}

async function runOnce(n, picture, pictureFile, jsonFile) {
  const lib = indexedSampleLibrary(`bench-upload-${n}`, ['--assets', '6', '--seed', '3', '--malformed', '0']);
  const server = await startApp({ localAppData: lib.dataDir });
  const browser = await launchBrowser();
  try {
    const ids = (await server.invoke('get_asset_ids_by_page', { request: { limit: 10 } })).ok;
    // A page of its own, with nothing intercepted: every request goes straight to the door,
    // as in the window. (Interception carries each body through the browser's debugging
    // channel, which alone takes longer than the whole upload.) The picture reaches the page
    // the way a chosen file does, through a file input given its path.
    const context = await browser.newContext({ viewport: { width: 1400, height: 850 } });
    const page = await context.newPage();
    await page.addInitScript(pageRecorder);
    await page.goto(server.url);
    await page.waitForFunction(() => globalThis.__orlix !== undefined && document.querySelectorAll('.lm_tab').length > 0);
    await page.evaluate(() => globalThis.__orlix.collections.setActiveCollection('system:all'));
    const card = `.card[data-asset-id="${ids[0]}"]`;
    await page.waitForSelector(card);
    await page.evaluate(() => {
      const input = Object.assign(document.createElement('input'), { type: 'file', id: 'bench-picture' });
      input.style.display = 'none';
      document.body.append(input);
    });
    await page.setInputFiles('#bench-picture', pictureFile);
    await page.evaluate(() => {
      const input = document.getElementById('bench-picture');
      globalThis.__benchFile = new File([input.files[0]], 'big.png', { type: 'image/png' });
      input.remove();
    });
    const measured = await page.evaluate(
      (sel) =>
        new Promise((resolve) => {
          const target = document.querySelector(sel);
          const dt = new DataTransfer();
          dt.items.add(globalThis.__benchFile);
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
        }),
      card,
    );
    const curlBytes = curlSeconds(server, ids[1], pictureFile, 'bytes') * 1000;
    // The JSON form as the page once wrote it: the bytes as a list of numbers.
    writeFileSync(jsonFile, `{"cmd":"add_asset_preview_bytes","args":{"assetId":${ids[2]},"imageData":[${picture.join(',')}]}}`);
    const curlJson = curlSeconds(server, ids[2], jsonFile, 'json') * 1000;
    await context.close();
    return { ...measured, curlBytes, curlJson };
  } finally {
    await browser.close();
    await server.stop();
    rmSync(lib.root, { recursive: true, force: true });
  }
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
  console.log(`  curl, bytes: ${pick('curlBytes').toFixed(0)} ms; curl, JSON numbers: ${pick('curlJson').toFixed(0)} ms`);
  console.log(`  page / curl bytes: ${(pick('whole') / pick('curlBytes')).toFixed(2)}x`);
} finally {
  rmSync(pictureFile, { force: true });
  rmSync(jsonFile, { force: true });
}
