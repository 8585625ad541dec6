// Takes the README's picture of the gallery: a small library indexed from generated exports,
// served by the browser tests' executable behind the loopback door in a temporary home, and
// drawn by headless Chromium as the browser tests draw it.
//   node tools/readme_screenshot.mjs [OUT.png]   (after a build; docs/gallery.png unless told)
import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { indexedSampleLibrary, launchBrowser, repoRoot, startServe } from '../tests/e2e/harness.mjs';

const out = path.resolve(process.argv[2] ?? path.join(repoRoot, 'docs', 'gallery.png'));
// Every record sound, with its source file and a preview that a browser draws, so that no card
// is marked.
const lib = indexedSampleLibrary('readme', [
  '--projects',
  '3',
  '--assets',
  '40',
  '--seed',
  '11',
  '--malformed',
  '0',
  '--no-main-preview',
  '0',
  '--source-files',
  '1',
  '--kinds',
  'png,jpg',
]);
const home = {
  HOME: lib.root,
  XDG_CONFIG_HOME: path.join(lib.root, '.config'),
  XDG_DATA_HOME: path.join(lib.root, '.local', 'share'),
  XDG_CACHE_HOME: path.join(lib.root, '.cache'),
  WINEPREFIX: path.join(lib.root, '.wine'),
};
for (const dir of Object.values(home)) mkdirSync(dir, { recursive: true });
const server = await startServe({ localAppData: lib.dataDir, extraEnv: home });
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 760 } });
  await page.goto(server.url);
  await page.waitForFunction(() => globalThis.__ovDockInstance && document.querySelectorAll('.lm_tab').length > 0);
  await page.evaluate(() => globalThis.__orlix.collections.firstLoad());
  await page.evaluate(() => globalThis.__orlix.collections.setActiveCollection('system:all'));
  await page.waitForSelector('.virtual-grid-scroll .card[data-asset-id]');
  // Every picture in view decoded, and the cards' entrance over.
  await page.waitForFunction(() =>
    [...document.querySelectorAll('.virtual-grid-scroll .card img')].every(
      (img) => img.complete && img.naturalWidth > 0,
    ),
  );
  // The card that says this build has no label vocabulary, closed as a user would.
  const ok = page.getByRole('button', { name: 'OK' });
  if (await ok.count()) await ok.first().click();
  await page.waitForTimeout(1500);
  await page.screenshot({ path: out });
  console.log(`the gallery drawn into ${out}`);
} finally {
  await browser.close();
  await server.stop();
  rmSync(lib.root, { recursive: true, force: true });
}
