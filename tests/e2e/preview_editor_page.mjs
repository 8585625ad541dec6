// What the preview editor's tests read and do in the page: open the editor through the page's
// handle, read its thumbnails, make picture bytes, and drop or paste files (the card tests
// drop them on cards too).

import assert from 'node:assert/strict';
import { generatedProjects, openPage, pauseClock } from './fixture.mjs';

export const EDITOR = '.ep-card';
export const THUMB = '.ep-thumb';
export const MAIN_IMAGE = 'img[alt="Selected preview"]';

// The file path a picture address of the door names (`/asset/<path>?t=...`).
export function pathOfUrl(src, origin) {
  return decodeURIComponent(new URL(src, origin).pathname).slice('/asset/'.length);
}

// The editor on one asset, its list loaded.
export async function openAssetEditor(page, assetId) {
  await page.evaluate((id) => globalThis.__orlix.editPreview.open(id), assetId);
  await page.waitForSelector(`${EDITOR} .ep-add`);
  await page.waitForFunction(() => !document.querySelector('.ep-note')?.textContent?.includes('Loading'));
}

// The editor on a collection's cover (its stored cover unless `coverPath` is given).
export async function openCoverEditor(page, collectionId, coverPath) {
  await page.evaluate(
    ([id, cover]) => globalThis.__orlix.editPreview.openCollection(id, cover),
    [collectionId, coverPath],
  );
  await page.waitForSelector('[aria-label="Collection cover drop zone"]');
}

// The thumbnails' paths in order and the index of the selected one.
export function thumbnails(page, origin) {
  return page.evaluate(
    ([sel, o]) => {
      const all = [...document.querySelectorAll(sel)];
      return {
        paths: all.map((t) =>
          decodeURIComponent(new URL(t.querySelector('img').getAttribute('src'), o).pathname).slice('/asset/'.length),
        ),
        selected: all.findIndex((t) => t.classList.contains('selected')),
      };
    },
    [THUMB, origin],
  );
}

// A small PNG the page draws, as its bytes (for the file chooser).
export async function pngBytes(page, colour = '#3a9') {
  const bytes = await page.evaluate(async (fill) => {
    const canvas = document.createElement('canvas');
    canvas.width = 32;
    canvas.height = 24;
    const g = canvas.getContext('2d');
    g.fillStyle = fill;
    g.fillRect(0, 0, 32, 24);
    const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  }, colour);
  return Buffer.from(bytes);
}

// Drags files made in the page over the element and drops them: [name, type, content], the
// content 'png' (a small picture), a text, or a length of zero bytes. Answers the drop
// overlay's text while the drag was over it. With `selector` null the files are pasted.
export async function dropFiles(page, selector, files, overlaySelector = null) {
  const png = files.some(([, , c]) => c === 'png') ? [...(await pngBytes(page, '#c63'))] : null;
  const specs = files.map(([name, type, content]) => [name, type, content === 'png' ? png : content]);
  return page.evaluate(
    async ([sel, specs, overlaySel]) => {
      const dt = new DataTransfer();
      for (const [name, type, content] of specs) {
        let bytes;
        if (Array.isArray(content) || typeof content === 'number') bytes = new Uint8Array(content);
        else bytes = new TextEncoder().encode(content);
        dt.items.add(new File([bytes], name, { type }));
      }
      if (sel === null) {
        document.body.dispatchEvent(
          new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }),
        );
        return null;
      }
      const target = document.querySelector(sel);
      const at = target.getBoundingClientRect();
      const init = { dataTransfer: dt, bubbles: true, cancelable: true, clientX: at.x + 20, clientY: at.y + 20 };
      target.dispatchEvent(new DragEvent('dragenter', init));
      target.dispatchEvent(new DragEvent('dragover', init));
      for (let i = 0; i < 5; i++) await Promise.resolve(); // the view redraws in a microtask
      const overlay = overlaySel ? (document.querySelector(overlaySel)?.textContent?.trim() ?? null) : null;
      target.dispatchEvent(new DragEvent('drop', init));
      return overlay;
    },
    [selector, specs, overlaySelector],
  );
}

// Pastes files made in the page, as `dropFiles` makes them.
export const pasteFiles = (page, files) => dropFiles(page, null, files);

// A test file's small indexed library (made from `generatorArgs`), its door and browser, and
// one page its tests share, opened on first use by `open(p)` with the page clock installed.
// `suite.page()` answers that page with `commands(cmd)`, the calls of that command since;
// `suite.sql(text)` reads the library's database.
export function sharedPageSuite(generatorArgs, open) {
  const suite = generatedProjects({ projects: generatorArgs, browser: true });
  let session;
  suite.page = async () => {
    if (!session) {
      const p = await openPage(suite.browser, suite.server);
      await p.page.clock.install();
      await open(p);
      session = { p, page: p.page };
    }
    const since = session.p.calls.length;
    return { ...session, commands: (cmd) => session.p.calls.slice(since).filter((c) => c.cmd === cmd) };
  };
  return suite;
}

// Closes the editor by its button, Escape or a click beside the card: the card fades for
// 150 ms, then the dialog goes.
export async function closeEditor(page, how = 'button') {
  await pauseClock(page, 100);
  if (how === 'Escape') await page.keyboard.press('Escape');
  else if (how === 'beside') await page.mouse.click(5, 5);
  else await page.click(`${EDITOR} [aria-label="Close"]`);
  await page.clock.runFor(140);
  assert.equal(await page.locator(EDITOR).count(), 1, 'still fading');
  await page.clock.runFor(20);
  await page.waitForSelector(EDITOR, { state: 'detached' });
  await page.clock.resume();
}

export async function confirm(page, label) {
  await page.click(`.cd-btn:text-is("${label}")`);
  await page.waitForSelector('.cd-card', { state: 'detached' });
}
