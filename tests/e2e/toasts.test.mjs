// The progress cards in Chromium through the loopback door. The core's events are sent by the
// test itself (POST /ipc/emit); the two model commands, not built in the core yet, are answered
// by the fixture's command stub.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openPage, startApp } from './fixture.mjs';

const card = (page, kind) => page.locator(`.ov-toast.${kind}`);
const texts = (loc) => loc.allInnerTexts().then((t) => t.join('\n'));

describe('progress cards', () => {
  let server;
  let browser;
  before(async () => {
    server = await startApp();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  async function open(t, setup) {
    const p = await openPage(browser, server);
    if (setup) setup(p);
    await p.openShell();
    t.after(() => p.close());
    return p;
  }

  it('a start asks only the stub, finds no update and no model to fetch, and shows no card', async (t) => {
    const hitsBefore = server.stub.hits.length;
    const p = await open(t);
    await p.page.waitForTimeout(4600);
    assert.ok(server.stub.hits.slice(hitsBefore).includes('/latest.json'), 'the update check went to the stub');
    assert.equal(await p.page.locator('.ov-toast').count(), 0);
    assert.ok(p.calls.some((c) => c.cmd === 'get_ai_model_status'));
    assert.ok(!p.calls.some((c) => c.cmd === 'download_ai_model'));
    p.check();
  });

  it('tagging: 10, 8, 12, 5 show 0 %, 20 %, 0 %, 58 %; 0 completes and hides 3 s later', async (t) => {
    const { page, check } = await open(t);
    const tagging = card(page, 'tagging');
    const shown = [];
    for (const n of [10, 8, 12, 5]) {
      await server.emit('ai_queue_status', n);
      await page.waitForFunction((n) => document.querySelector('.ov-toast.tagging')?.textContent.includes(`Remaining: ${n}`), n);
      shown.push((await texts(tagging)).match(/(\d+)%/)[1]);
    }
    assert.deepEqual(shown, ['0', '20', '0', '58']);
    assert.match(await texts(tagging), /AI Tagging\.\.\./);
    await server.emit('ai_queue_status', 0);
    await tagging.getByText('Tagging Complete').waitFor();
    const done = Date.now();
    await tagging.waitFor({ state: 'detached', timeout: 6000 });
    const gone = Date.now() - done;
    assert.ok(gone > 2500 && gone < 4500, `hidden after ${gone} ms`);
    check();
  });

  it('import: the file\'s base name with its path as tooltip, the count, then done or errors', async (t) => {
    const { page, check } = await open(t);
    const imp = card(page, 'import');
    const path = 'Meshes\\Rocks\\SM_Rock_01.uasset';
    await server.emit('import_progress', { current: 3, total: 7, currentFile: path, status: 'copying' });
    await imp.waitFor();
    assert.match(await texts(imp), /Importing Assets\.\.\.[\s\S]*43%[\s\S]*SM_Rock_01\.uasset[\s\S]*3 \/ 7/);
    assert.equal(await imp.locator('[title]').getAttribute('title'), path);
    assert.ok(!(await texts(imp)).includes('Rocks'));

    await server.emit('import_progress', { current: 7, total: 7, currentFile: '', status: 'done' });
    await imp.getByText('Import Complete').waitFor();
    assert.match(await texts(imp), /7 files imported/);
    // Another import within the 3 s keeps the card.
    await page.waitForTimeout(2000);
    await server.emit('import_progress', { current: 1, total: 2, currentFile: '/p/Content/A.uexp', status: 'copying' });
    await page.waitForTimeout(1500);
    assert.match(await texts(imp), /A\.uexp[\s\S]*1 \/ 2/);
    await server.emit('import_progress', { current: 2, total: 2, currentFile: '', status: 'error' });
    await imp.getByText('Import Completed with Errors').waitFor();
    assert.match(await texts(imp), /Check console for details/);
    await imp.waitFor({ state: 'detached', timeout: 5000 });
    check();
  });

  const noModel = { present: false, installed_version: null, latest_version: '1', update_available: true, size: 3145728 };

  it('model: progress, then ready (hidden after 4 s) or a restart to enable it', async (t) => {
    const p = await open(t, (p) => {
      p.onCommand('get_ai_model_status', { answer: noModel });
      p.onCommand('download_ai_model', { answer: null });
    });
    const { page } = p;
    const model = card(page, 'model');
    await model.getByText('Preparing AI model...').waitFor();
    assert.equal(p.calls.filter((c) => c.cmd === 'download_ai_model').length, 1);
    await server.emit('ai_model_download_progress', { downloaded: 1572864, total: 3145728 });
    await model.getByText('50%').waitFor();
    assert.match(await texts(model), /1\.5 \/ 3\.0 MB/);
    await server.emit('ai_model_download_done', { ok: true, enabled: false });
    await model.getByText('Restart the app to enable AI tagging.').waitFor();
    await model.getByRole('button', { name: 'OK' }).click();
    await model.waitFor({ state: 'detached' });
    await server.emit('ai_model_download_done', { ok: true, enabled: true });
    await model.getByText('AI model ready').waitFor();
    const ready = Date.now();
    await model.waitFor({ state: 'detached', timeout: 7000 });
    assert.ok(Date.now() - ready > 3500, 'ready stays about 4 s');
    p.check();
  });

  it('model: three failures 2 s apart end in the error, and Retry downloads again', async (t) => {
    const p = await open(t, (p) => {
      p.onCommand('get_ai_model_status', { answer: noModel });
      p.onCommand('download_ai_model', { answer: null });
    });
    const { page } = p;
    const model = card(page, 'model');
    const downloads = () => p.calls.filter((c) => c.cmd === 'download_ai_model').length;
    await model.getByText('Preparing AI model...').waitFor();
    const failure = { ok: false, error: 'manifest request failed: error sending request' };
    for (const expected of [2, 3]) {
      await server.emit('ai_model_download_done', failure);
      const sent = Date.now();
      while (downloads() < expected) await page.waitForTimeout(50);
      assert.ok(Date.now() - sent > 1700, 'the retry waits 2 s');
    }
    await server.emit('ai_model_download_done', failure);
    await model.getByText('AI model download failed').waitFor();
    assert.match(await texts(model), /manifest request failed: error sending request/);
    await page.waitForTimeout(2500);
    assert.equal(downloads(), 3, 'no further try after the second retry');
    await model.getByRole('button', { name: 'Retry' }).click();
    await page.waitForTimeout(200);
    assert.equal(downloads(), 4);
    await model.getByText('Preparing AI model...').waitFor();
    p.check();
  });

  it('model: a present, current model shows no card', async (t) => {
    const p = await open(t, (p) => {
      p.onCommand('get_ai_model_status', { answer: { ...noModel, present: true, installed_version: '1', update_available: false } });
      p.onCommand('download_ai_model', { answer: null });
    });
    await p.page.waitForTimeout(1000);
    assert.equal(await card(p.page, 'model').count(), 0);
    assert.equal(p.calls.filter((c) => c.cmd === 'download_ai_model').length, 0);
    p.check();
  });
});
