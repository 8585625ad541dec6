// The gallery keeps the core's focused project and the library in step with what it shows, in
// Chromium through the loopback door on a generated library of seven projects with real project
// files (so the core accepts each catch-up and runs the pass). The page's clock is paused once
// the shell is up: every window of 3 s below is page time, moved on by the test.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { row } from './collections_tree_page.mjs';
import { generatedProjects, pauseClock, until } from './fixture.mjs';

describe('the focus sync and the catch-up of shown projects', () => {
  const app = generatedProjects({
    projects: ['--projects', '7', '--assets', '4', '--seed', '9', '--malformed', '0', '--path-variants', '0'],
    browser: true,
  });
  const { sql, ok } = app;
  let server;
  let p;
  const logs = [];
  const projects = new Map(); // id -> project file
  let P; // most of Alpha's assets
  let Q; // most of Beta's assets
  const callsOf = (cmd) => p.calls.filter((c) => c.cmd === cmd);
  const caughtUp = () => callsOf('catch_up_project').map((c) => c.args.projectId);
  const focused = () => callsOf('switch_focused_project').map((c) => c.args.projectPath);
  // Passes the core finished, as the page heard them.
  const indexed = () => logs.filter((l) => l.startsWith('[assetsReload] 📨 project_indexed received:')).length;
  let inFlight = 0;
  let mostInFlight = 0;

  before(async () => {
    server = app.server;
    for (const line of sql('SELECT id, path FROM projects ORDER BY id').split('\n')) {
      const [id, file] = line.split('|');
      projects.set(Number(id), file);
    }
    assert.equal(projects.size, 7);
    [Q, P] = [2, 5];
    const assetsOf = (project, n) =>
      sql(`SELECT id FROM assets WHERE project_id = ${project} ORDER BY id LIMIT ${n}`).split('\n').map(Number);
    // Alpha: four assets of P and one of each other project; Beta: three of Q and one of P.
    await ok('create_collection', { name: 'Alpha', id: 'alpha' });
    const alpha = [...projects.keys()].flatMap((id) => assetsOf(id, id === P ? 4 : 1));
    await ok('add_assets_to_collection', { collectionId: 'alpha', assetIds: alpha });
    await ok('create_collection', { name: 'Beta', id: 'beta' });
    await ok('add_assets_to_collection', { collectionId: 'beta', assetIds: [...assetsOf(Q, 3), ...assetsOf(P, 1)] });
    const isCatchUp = (req) =>
      req.url().endsWith('/ipc/invoke') && JSON.parse(req.postData() ?? 'null')?.cmd === 'catch_up_project';
    p = await app.open(null, {
      errors: [/Failed to load resource: the server responded with a status of 404/],
      setup(p) {
        p.onCommand('catch_up_project', {}); // to the core, which queues a real pass
        p.page.on('console', (m) => logs.push(m.text()));
        p.page.on('request', (req) => {
          if (isCatchUp(req)) mostInFlight = Math.max(mostInFlight, ++inFlight);
        });
        for (const end of ['requestfinished', 'requestfailed']) p.page.on(end, (req) => isCatchUp(req) && inFlight--);
      },
      clock: true,
    });
    await row(p.page, 'Alpha').waitFor();
    await pauseClock(p.page, 100);
  });

  // Lets the page's frames and short timers run (a tenth of a second of page time).
  const step = () => p.page.clock.runFor(100);
  // The page reads the project list once, and again for each change of the projects the core
  // reports (the catch-ups report theirs).
  const listReads = () => callsOf('get_projects_from_db').length;
  const changeReports = () =>
    logs.filter((l) => l.startsWith('[ProjectScanner] 🔄 FSW: Projects changed detected')).length;
  const focusWindow = () => p.page.evaluate(() => window.dispatchEvent(new Event('focus')));

  it('opening a collection focuses the project most of its assets come from and catches every shown project up, at most five at once', async () => {
    assert.deepEqual([...focused(), ...caughtUp()], [], 'nothing is shown before a collection is opened');
    p.onCommand('catch_up_project', { delayMs: 400 });
    await row(p.page, 'Alpha').click();
    await step();
    await until(() => caughtUp().length === 7 && inFlight === 0, 'seven catch-ups answered');
    p.onCommand('catch_up_project', {});
    assert.deepEqual(focused(), [projects.get(P)]);
    assert.ok(
      listReads() <= 1 + changeReports(),
      'the projects store filled from the core once, then only for reported changes',
    );
    assert.equal(caughtUp()[0], P, 'the project with most shown assets first');
    assert.deepEqual([...caughtUp()].sort(), [...projects.keys()].sort(), 'one catch-up per shown project');
    assert.equal(mostInFlight, 5);
    await until(() => indexed() >= 7, 'the seven passes');
    p.check();
  });

  it('within 3 s neither another collection nor a regained focus catches a project up again; after 3 s a regained focus does', async () => {
    const before = { focused: focused().length, caughtUp: caughtUp().length };
    await row(p.page, 'Beta').click();
    await step();
    await until(() => focused().length === before.focused + 1, "the focus moving to Beta's project");
    assert.equal(focused().at(-1), projects.get(Q));
    assert.equal(caughtUp().length, before.caughtUp, 'Beta shows only projects caught up already');
    assert.ok(listReads() <= 1 + changeReports(), "Beta's project found in the filled store");

    await p.page.clock.runFor(2000);
    await focusWindow();
    await until(() => logs.some((l) => l.startsWith('[Sync] ⏭️ Debounce: skipping')), 'the debounce line');
    assert.equal(
      logs.find((l) => l.startsWith('[Sync] ⏭️ Debounce: skipping')),
      '[Sync] ⏭️ Debounce: skipping  2',
    );
    assert.equal(caughtUp().length, before.caughtUp);

    await p.page.clock.runFor(1000);
    const passes = indexed();
    await focusWindow();
    await until(() => caughtUp().length === before.caughtUp + 2, "Beta's projects caught up");
    assert.deepEqual(caughtUp().slice(-2), [Q, P]);
    await until(() => indexed() >= passes + 2, 'the two passes');
    p.check();
  });

  it('news from the watcher catches the shown projects up unless they were caught up in the last 3 s', async () => {
    const before = caughtUp().length;
    const news = () => logs.filter((l) => l === '[WatcherStore] 🔔 Event received').length;
    const heard = news();
    await server.emit('orlix-data-changed', null);
    await until(() => news() > heard, 'the watcher news');
    await step();
    assert.equal(caughtUp().length, before);

    await p.page.clock.runFor(3000);
    await server.emit('orlix-data-changed', null);
    await until(() => caughtUp().length === before + 2, 'the watcher catch-up');
    assert.deepEqual(caughtUp().slice(-2), [Q, P]);
    p.check();
  });
});
