// The Projects workspace's grid on a fake home whose projects the editor's settings name: the
// streamed scan on an empty library and its kept copy, the list read from the library after a
// reload with one background refresh, a new project file in a watched folder joining the list,
// the running editor's mark, two projects whose folders differ only in case, the empty grid
// without a collection, the sort buttons and the Properties panel's project view. One page runs
// the steps in order.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pauseClock } from './fixture.mjs';
import { startFakeEditor } from './fake_editor.mjs';
import {
  callsOf,
  cardOf,
  cards,
  chooseSort,
  projectsApp,
  propertiesPanel,
  search,
  shownPaths,
  until,
} from './projects_page.mjs';

const CACHE_KEY = 'orlix-projects-cache-v2';

describe('the Projects workspace grid', () => {
  const app = projectsApp();
  let sample, bare, upper, lower;
  let p;
  let page;
  let editor;
  const logs = [];

  before(async () => {
    ({ sample, bare, upper, lower } = app.projects);
    // Open in an editor from the start: the poller's first pass sees it.
    editor = await startFakeEditor(sample);
    p = await app.page();
    page = p.page;
    page.on('console', (m) => logs.push(m.text()));
  });

  after(async () => {
    await editor?.stop();
    await p?.close();
  });

  it('scans an empty library: a stored record of another version goes, cards join one by one, the kept copy is written', async () => {
    // A record of the first version, written before the page's first start only.
    await page.addInitScript((key) => {
      if (sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      const ghost = {
        name: 'Ghost',
        path: '/nowhere/Ghost/Ghost.uproject',
        engineVersion: '5.0',
        hasOrlixLink: false,
        orlixAssetCount: 0,
      };
      localStorage.setItem(key, JSON.stringify({ version: 1, timestamp: Date.now(), projects: [ghost] }));
    }, CACHE_KEY);
    // The scan waits until the search box shows every project (no collection is active).
    let release;
    const gate = new Promise((r) => (release = r));
    let cacheAtScan;
    await page.route('**/ipc/invoke', async (route) => {
      if (JSON.parse(route.request().postData() ?? 'null')?.cmd === 'start_project_scan') {
        cacheAtScan = await page.evaluate((key) => localStorage.getItem(key), CACHE_KEY);
        await gate;
      }
      return route.fallback();
    });
    // Every change of the number of drawn cards, in order.
    await page.addInitScript(() => {
      const seen = (globalThis.__cardCounts = []);
      new MutationObserver(() => {
        const n = document.querySelectorAll('.projects-grid [data-project-path]').length;
        if (n !== seen[seen.length - 1]) seen.push(n);
      }).observe(document, { childList: true, subtree: true });
    });
    // Under the page's clock, so that the search box's pause ends before the scan is let go.
    await page.clock.install();
    await p.openShell();
    await search(page, 'uproject');
    await until(() => callsOf(p, 'start_project_scan').length === 1, 'the scan asked for');
    await page.clock.runFor(200);
    assert.equal(cacheAtScan, null, 'the record of version 1 is removed before the scan');
    release();
    await until(async () => (await cards(page).count()) === 4, 'four cards');
    const counts = await page.evaluate(() => globalThis.__cardCounts.filter((n) => n > 0));
    assert.deepEqual(counts, [1, 2, 3, 4]);
    assert.deepEqual((await shownPaths(page)).sort(), [sample, bare, upper, lower].sort());
    await until(
      async () => (await page.evaluate((key) => localStorage.getItem(key), CACHE_KEY)) !== null,
      'the kept copy',
    );
    const record = JSON.parse(await page.evaluate((key) => localStorage.getItem(key), CACHE_KEY));
    assert.equal(record.version, 2);
    assert.deepEqual(record.projects.map((x) => x.path).sort(), [sample, bare, upper, lower].sort());
    await page.unroute('**/ipc/invoke');
    p.check();
  });

  it('orders the cards by the sort buttons, showing the direction on the active one', async () => {
    const names = async () => (await shownPaths(page)).map((f) => path.relative(app.root, f));
    await until(async () => (await names()).length === 4, 'four cards');
    const engine = await chooseSort(page, 'engine');
    await until(
      async () =>
        (await names()).join() ===
        [
          'work/Bare/Bare.uproject',
          'work/case/game/Game.uproject',
          'work/exports/Sample1/Sample1.uproject',
          'work/case/Game/Game.uproject',
        ].join(),
      'engine 4→5',
    );
    assert.equal((await engine.locator('.dir').textContent()).trim(), '4→5');
    await engine.click();
    await until(async () => (await names())[0] === 'work/case/Game/Game.uproject', 'engine 5→4');
    assert.equal((await engine.locator('.dir').textContent()).trim(), '5→4');
    const name = page.locator('.projects-grid button[data-sort="name"]');
    await name.click();
    await until(async () => (await names())[0] === 'work/Bare/Bare.uproject', 'name A-Z');
    assert.equal((await name.locator('.dir').textContent()).trim(), 'A-Z');
    assert.equal(await engine.locator('.dir').count(), 0, 'only the active button shows a direction');
    await name.click();
    await until(
      async () =>
        (await names())[0] === 'work/exports/Sample1/Sample1.uproject' &&
        (await names())[3] === 'work/Bare/Bare.uproject',
      'name Z-A',
    );
    assert.equal((await name.locator('.dir').textContent()).trim(), 'Z-A');
    await name.click();
    p.check();
  });

  it('shows nothing with no collection and an empty search; typing shows the matches', async () => {
    await search(page, '');
    await until(async () => (await cards(page).count()) === 0, 'an empty grid');
    assert.equal(
      await page.locator('.projects-grid .empty-state').count(),
      0,
      'no empty-state text without a collection',
    );
    await search(page, 'game');
    await until(async () => (await cards(page).count()) === 2, 'the two Game projects');
    assert.deepEqual((await shownPaths(page)).sort(), [upper, lower].sort());
    p.check();
  });

  it('after a reload reads the library, refreshes once, and keeps Game/ and game/ as two projects with their own ids', async () => {
    // Indexed through the door meanwhile: the library counts its exported assets.
    await app.ok('index_project', { projectPath: sample, projectName: 'Sample1' });
    const from = p.calls.length;
    await page.reload();
    await page.waitForSelector('.lm_tab');
    await pauseClock(page, 1000);
    await search(page, 'uproject');
    await page.clock.runFor(200); // the search box's pause
    await until(async () => (await cards(page).count()) === 4, 'four cards from the library');
    await until(
      () =>
        logs.filter((l) => l.includes('Background refresh finished')).length >= 1 &&
        p.calls.slice(from).some((c) => c.cmd === 'validate_projects'),
      'the refresh',
    );
    const since = p.calls.slice(from);
    assert.equal(since.filter((c) => c.cmd === 'start_project_scan').length, 0, 'no scan');
    assert.equal(since.filter((c) => c.cmd === 'collect_project_hints').length, 1);
    assert.equal(since.filter((c) => c.cmd === 'validate_projects').length, 1);

    const records = await app.ok('get_projects_from_db');
    const idOf = Object.fromEntries(records.map((r) => [r.path, String(r.id)]));
    assert.notEqual(idOf[upper], idOf[lower]);
    assert.ok(idOf[upper] && idOf[lower]);
    assert.equal(await cardOf(page, upper).getAttribute('data-project-id'), idOf[upper]);
    assert.equal(await cardOf(page, lower).getAttribute('data-project-id'), idOf[lower]);
    assert.equal((await cardOf(page, upper).locator('.version-badge').textContent()).trim(), '5.4');
    assert.equal((await cardOf(page, lower).locator('.version-badge').textContent()).trim(), '5.2');
    p.check();
  });

  it('marks the project open in the editor on its card and in the Properties panel', async () => {
    const badge = cardOf(page, sample).locator('.version-badge');
    await until(async () => (await badge.getAttribute('class'))?.includes('has-running'), 'the running badge');
    assert.equal(await badge.locator('.running-dot').count(), 1);
    assert.equal((await badge.textContent()).trim(), '5.3');
    for (const other of [bare, upper, lower])
      assert.equal(await cardOf(page, other).locator('.running-dot').count(), 0);
    assert.equal(await cardOf(page, sample).locator('.count-badge').textContent(), '12');
    assert.equal(await cardOf(page, bare).locator('.count-badge').count(), 0);

    await cardOf(page, sample).click();
    const status = propertiesPanel(page).locator('[data-field="status"]');
    await until(async () => (await status.textContent())?.includes('Running in UE'), 'Status: Running in UE');
    assert.equal(await status.locator('.status-dot.running').count(), 1);
    assert.equal(
      (await propertiesPanel(page).locator('[data-field="engine"] span').textContent()).trim(),
      'Unreal Engine 5.3',
    );
    assert.equal((await propertiesPanel(page).locator('[data-field="assets"] span').textContent()).trim(), '12 assets');

    await cardOf(page, bare).click();
    await until(
      async () => (await propertiesPanel(page).locator('.header').textContent()) === 'Bare',
      'the Bare project shown',
    );
    assert.equal(
      (await propertiesPanel(page).locator('[data-field="assets"] span').textContent()).trim(),
      'No indexed assets',
    );
    assert.ok((await status.textContent()).includes('Not running'));
    assert.equal((await propertiesPanel(page).locator('[data-field="path"] .path-text').textContent()).trim(), bare);
    p.check();
  });

  it('refreshes for a new project file in a watched folder at most twice, the list staying shown as the new card joins it', async () => {
    const count = (text) => logs.filter((l) => l.includes(text)).length;
    const idle = () =>
      until(
        () => count('Background refresh started') === count('Background refresh finished'),
        'no refresh under way',
        20_000,
      );
    // Let the quiet windows of the refreshes so far close (the first may let one more through).
    for (let i = 0; i < 2; i++) {
      await page.clock.runFor(3100);
      await idle();
    }
    const from = p.calls.length;
    const refreshes = () => p.calls.slice(from).filter((c) => c.cmd === 'collect_project_hints').length;
    const fresh = path.join(app.watched, 'Fresh', 'Fresh.uproject');
    mkdirSync(path.dirname(fresh), { recursive: true });
    writeFileSync(fresh, JSON.stringify({ FileVersion: 3, EngineAssociation: '5.5' }));
    await until(() => refreshes() === 1, 'a refresh for the change', 20_000);
    await idle();
    assert.ok((await cards(page).count()) >= 4, 'the list stays shown');
    // The core's later reports of the same change fall in the quiet window, which lets one
    // more refresh through when it closes, and none after that.
    for (let i = 0; i < 3; i++) {
      await page.clock.runFor(3100);
      await idle();
    }
    assert.ok(refreshes() >= 1 && refreshes() <= 2, `refreshes: ${refreshes()}`);
    await until(async () => (await cards(page).count()) === 5, 'the new card');
    assert.equal((await cardOf(page, fresh).locator('.version-badge').textContent()).trim(), '5.5');
    await page.clock.resume();
    p.check();
  });
});
