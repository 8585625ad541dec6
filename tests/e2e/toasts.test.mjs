// The progress cards in Chromium through the loopback door. The core's events are sent by the
// test itself (POST /ipc/emit); the two model commands, not built in the core yet, are answered
// by the fixture's command stub. The page's timers (the update check, the cards' hide timers,
// the model's retry delay) run under the page's clock, paused once the shell is up.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { generatedProjects, pauseClock } from './fixture.mjs';

const card = (page, kind) => page.locator(`.ov-toast.${kind}`);
const texts = (loc) => loc.allInnerTexts().then((t) => t.join('\n'));
const invoked = (cmd) => (r) => r.url().endsWith('/ipc/invoke') && r.request().postDataJSON()?.cmd === cmd;

describe('progress cards', () => {
  const app = generatedProjects({ browser: true });
  let server;
  let shared; // the page the tagging and import tests share
  before(() => {
    server = app.server;
  });

  // The shell with its clock paused, closed after the test `t` (when given); `setup` runs
  // before the page loads.
  async function open(t, setup) {
    const p = await app.open(t, { setup, clock: true });
    await pauseClock(p.page, 1000);
    return p;
  }

  // The tagging and import cards follow the core's events alone: their tests share one page.
  const sharedShell = async () => (shared ??= await open(null));

  // Lets the page's pending work settle: one tick of its clock and a round trip to it.
  const settle = async (page) => {
    await page.clock.runFor(100);
    await page.evaluate(() => 0);
  };

  it('a start asks only the stub, finds no update and no model to fetch, and shows no card', async (t) => {
    const hitsBefore = server.stub.hits.length;
    let checked;
    let status;
    const p = await open(t, (p) => {
      checked = p.page.waitForResponse((r) => r.url().endsWith('/shell/updater.check'));
      status = p.page.waitForResponse(invoked('get_ai_model_status'));
    });
    await status;
    // The update check runs 4 s after the start.
    await p.page.clock.runFor(4000);
    await checked;
    await settle(p.page);
    assert.ok(server.stub.hits.slice(hitsBefore).includes('/latest.json'), 'the update check went to the stub');
    assert.equal(await p.page.locator('.ov-toast').count(), 0);
    assert.ok(p.calls.some((c) => c.cmd === 'get_ai_model_status'));
    assert.ok(!p.calls.some((c) => c.cmd === 'download_ai_model'));
    p.check();
  });

  it('tagging: 10, 8, 12, 5 show 0 %, 20 %, 0 %, 58 %; 0 completes and hides 3 s later', async () => {
    const { page, check } = await sharedShell();
    const tagging = card(page, 'tagging');
    const shown = [];
    for (const n of [10, 8, 12, 5]) {
      await server.emit('ai_queue_status', n);
      await page.waitForFunction(
        (n) => document.querySelector('.ov-toast.tagging')?.textContent.includes(`Remaining: ${n}`),
        n,
      );
      shown.push((await texts(tagging)).match(/(\d+)%/)[1]);
    }
    assert.deepEqual(shown, ['0', '20', '0', '58']);
    assert.match(await texts(tagging), /AI Tagging\.\.\./);
    await server.emit('ai_queue_status', 0);
    await tagging.getByText('Tagging Complete').waitFor();
    await page.clock.runFor(2500);
    assert.equal(await tagging.count(), 1, 'still shown 2.5 s after completing');
    await page.clock.runFor(1000);
    await tagging.waitFor({ state: 'detached' });
    check();
  });

  it("import: the file's base name with its path as tooltip, the count, then done or errors", async () => {
    const { page, check } = await sharedShell();
    const imp = card(page, 'import');
    const path = 'Meshes\\Rocks\\SM_Rock_01.uasset';
    await server.emit('import_progress', { current: 3, total: 7, currentFile: path, status: 'copying' });
    await imp.waitFor();
    assert.match(await texts(imp), /Importing Assets\.\.\.[\s\S]*43%[\s\S]*SM_Rock_01\.uasset[\s\S]*3 \/ 7/);
    assert.equal(await imp.locator('[title]').getAttribute('title'), path);
    assert.ok(!(await texts(imp)).includes('Rocks'));

    await server.emit('import_progress', { current: 7, total: 7, currentFile: '', status: 'done' });
    await imp.getByText('Import Complete').waitFor();
    assert.match(await texts(imp), /7 files processed/);
    // Another import within the 3 s keeps the card.
    await page.clock.runFor(2000);
    await server.emit('import_progress', { current: 1, total: 2, currentFile: '/p/Content/A.uexp', status: 'copying' });
    await imp.getByText('1 / 2').waitFor();
    await page.clock.runFor(1500);
    assert.match(await texts(imp), /A\.uexp[\s\S]*1 \/ 2/);
    await server.emit('import_progress', { current: 2, total: 2, currentFile: '', status: 'error' });
    await imp.getByText('Import Completed with Errors').waitFor();
    assert.match(await texts(imp), /Check console for details/);
    await page.clock.runFor(3000);
    await imp.waitFor({ state: 'detached' });
    check();
  });

  const noModel = {
    present: false,
    installed_version: null,
    latest_version: '1',
    update_available: true,
    size: 3145728,
  };
  // A page whose core has no model yet and starts a download when asked.
  const openWithoutModel = (t) =>
    open(t, (p) => {
      p.onCommand('get_ai_model_status', { answer: noModel });
      p.onCommand('download_ai_model', { answer: null });
    });

  it('model: progress, then ready (hidden after 4 s) or a restart to enable it', async (t) => {
    const p = await openWithoutModel(t);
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
    await page.clock.runFor(3500);
    assert.equal(await model.count(), 1, 'ready stays about 4 s');
    await page.clock.runFor(1000);
    await model.waitFor({ state: 'detached' });
    p.check();
  });

  it('model: three failures 2 s apart end in the error, and Retry downloads again', async (t) => {
    const p = await openWithoutModel(t);
    const { page } = p;
    const model = card(page, 'model');
    const downloads = () => p.calls.filter((c) => c.cmd === 'download_ai_model').length;
    await model.getByText('Preparing AI model...').waitFor();
    const failure = { ok: false, error: 'manifest request failed: error sending request' };
    // Events reach the page in order, so a later tagging count that shows marks the failure read.
    const failed = async (marker) => {
      await server.emit('ai_model_download_done', failure);
      await server.emit('ai_queue_status', marker);
      await page.waitForFunction(
        (n) => document.querySelector('.ov-toast.tagging')?.textContent.includes(`Remaining: ${n}`),
        marker,
      );
    };
    const downloading = () =>
      page.waitForRequest((r) => r.url().endsWith('/ipc/invoke') && r.postDataJSON()?.cmd === 'download_ai_model');
    for (const expected of [2, 3]) {
      await failed(expected);
      await page.clock.runFor(1700);
      await page.evaluate(() => 0);
      assert.equal(downloads(), expected - 1, 'the retry waits 2 s');
      const sent = downloading();
      await page.clock.runFor(300);
      await sent;
      assert.equal(downloads(), expected);
    }
    await failed(4);
    await model.getByText('AI model download failed').waitFor();
    assert.match(await texts(model), /manifest request failed: error sending request/);
    await page.clock.runFor(2500);
    await page.evaluate(() => 0);
    assert.equal(downloads(), 3, 'no further try after the second retry');
    const sent = downloading();
    await model.getByRole('button', { name: 'Retry' }).click();
    await sent;
    assert.equal(downloads(), 4);
    await model.getByText('Preparing AI model...').waitFor();
    p.check();
  });

  it('model: a present, current model shows no card', async (t) => {
    let status;
    const p = await open(t, (p) => {
      p.onCommand('get_ai_model_status', {
        answer: { ...noModel, present: true, installed_version: '1', update_available: false },
      });
      p.onCommand('download_ai_model', { answer: null });
      status = p.page.waitForResponse(invoked('get_ai_model_status'));
    });
    await status;
    await p.page.clock.runFor(1000);
    await settle(p.page);
    assert.equal(await card(p.page, 'model').count(), 0);
    assert.equal(p.calls.filter((c) => c.cmd === 'download_ai_model').length, 0);
    p.check();
  });
});
