// A large picture dropped on an asset card in Chromium through the loopback door: its bytes go
// as the request's body with the call beside them in the query, never as a list of numbers,
// and the card shows how far the upload has come until the core has stored the picture.
import assert from 'node:assert/strict';
import { randomFillSync } from 'node:crypto';
import { describe, it } from 'node:test';
import { encodePng } from '../../ui/scripts/category-pictures.mjs';
import { generatedProjects } from './fixture.mjs';

// A PNG of noise, `size` pixels square: about 3 bytes a pixel, since noise does not compress.
const noisePng = (size) => encodePng(randomFillSync(Buffer.alloc(size * size * 3)), size);

describe('a large picture dropped on a card', () => {
  const app = generatedProjects({ projects: ['--assets', '4', '--seed', '3', '--malformed', '0'], browser: true });

  it('goes as bytes with the call in the query, shows its progress, and is stored', async () => {
    const picture = noisePng(1000); // 3 MB
    const { server, browser } = app;
    const ids = await app.ok('get_asset_ids_by_page', { request: { limit: 10 } });
    const target = ids[0];
    const before = (await server.invoke('get_asset_previews', { assetId: target })).ok.length;

    const context = await browser.newContext({ viewport: { width: 1400, height: 850 } });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(`uncaught: ${e.message}`));
    page.on('console', (m) => m.type() === 'error' && !/status of 404/.test(m.text()) && problems.push(m.text()));
    const uploads = [];
    page.on('request', (r) => {
      const url = new URL(r.url());
      if (r.method() === 'POST' && url.pathname === '/ipc/invoke' && url.searchParams.has('call'))
        uploads.push({
          call: JSON.parse(url.searchParams.get('call')),
          type: r.headers()['content-type'],
          size: r.postDataBuffer()?.length,
        });
    });
    await page.route('**/dropped-picture.png', (route) =>
      route.fulfill({ status: 200, contentType: 'image/png', body: picture }),
    );
    await page.goto(server.url);
    await page.waitForFunction(
      () => globalThis.__orlix !== undefined && document.querySelectorAll('.lm_tab').length > 0,
    );
    await page.evaluate(() => globalThis.__orlix.collections.setActiveCollection('system:all'));
    const card = `.card[data-asset-id="${target}"]`;
    await page.waitForSelector(card);

    const shown = await page.evaluate(async (sel) => {
      const file = new File([await (await fetch('/dropped-picture.png')).blob()], 'big.png', { type: 'image/png' });
      const el = document.querySelector(sel);
      // Every percent the card shows, as it shows it.
      const percents = [];
      new MutationObserver(() => {
        const bar = el.querySelector('.upload-percent');
        const now = bar?.getAttribute('aria-valuenow');
        if (now != null && percents.at(-1) !== now) percents.push(now);
      }).observe(el, { subtree: true, childList: true, attributes: true, characterData: true });
      const dt = new DataTransfer();
      dt.items.add(file);
      const at = el.getBoundingClientRect();
      const init = { dataTransfer: dt, bubbles: true, cancelable: true, clientX: at.x + 20, clientY: at.y + 20 };
      el.dispatchEvent(new DragEvent('dragenter', init));
      el.dispatchEvent(new DragEvent('dragover', init));
      el.dispatchEvent(new DragEvent('drop', init));
      await new Promise((resolve) => {
        const wait = () => (el.classList.contains('uploading') ? setTimeout(wait, 10) : resolve());
        setTimeout(wait, 10);
      });
      return percents;
    }, card);

    assert.deepEqual(uploads, [
      {
        call: { cmd: 'add_asset_preview_bytes', args: { assetId: target } },
        type: 'application/octet-stream',
        size: picture.length,
      },
    ]);
    assert.equal(shown[0], '0', `the card showed ${shown.join(', ')}`);
    assert.ok(
      shown.every((v, i) => i === 0 || Number(v) >= Number(shown[i - 1])),
      shown.join(', '),
    );
    assert.equal(await page.locator(`${card} .upload-percent`).count(), 0);
    assert.equal((await server.invoke('get_asset_previews', { assetId: target })).ok.length, before + 1);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
