// The browser tests' shared fixture: the test executable (`orlix` with its endpoints taken
// from the environment) in `--serve` mode in a temporary home of its own, its update and model
// endpoints at a stub server on the loopback address (no update, the model current) and its
// update key made for the run; and a Chromium context that fails the test on any uncaught
// error, unhandled rejection, policy violation or console error the test did not declare,
// records every command (a picture's bytes with it) and page event sent, and can delay, refuse
// or answer one named command.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { WAIT_MS, launchBrowser, openEvents, sampleExports, startServe } from './harness.mjs';
import { makeKey, startStub } from './stub.mjs';

// A temporary home: every folder the program may read or write points into it.
export function makeHome() {
  const root = mkdtempSync(path.join(tmpdir(), 'orlix-home-'));
  const dirs = {
    HOME: root,
    LOCALAPPDATA: path.join(root, 'localappdata'),
    XDG_CONFIG_HOME: path.join(root, '.config'),
    XDG_DATA_HOME: path.join(root, '.local', 'share'),
    XDG_CACHE_HOME: path.join(root, '.cache'),
    WINEPREFIX: path.join(root, '.wine'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
  return { root, env: dirs, remove: () => rmSync(root, { recursive: true, force: true }) };
}

// Starts the loopback door on an empty library, or on the one in `localAppData`; `bin` runs
// another copy of the test executable. Unless `modelCurrent` is false, the models folder holds
// a model of the stub's current version, so that nothing is offered for download. `env` is
// further environment for the door (an empty value hides the caller's). The door lives in
// `home` when given (its caller removes it), else in a temporary home that goes with the door.
export async function startApp({
  home: given,
  localAppData,
  bin,
  modelCurrent = true,
  startTimeoutMs,
  env: extra = {},
} = {}) {
  const home = given ?? makeHome();
  const stub = await startStub();
  const key = makeKey();
  // What the door would have taken with it, should it not come up.
  const release = async () => {
    await stub.close();
    key.remove();
    if (!given) home.remove();
  };
  let server;
  try {
    const env = {
      ...home.env,
      ORLIX_TEST_UPDATE_ENDPOINT: stub.updateEndpoint,
      ORLIX_TEST_MODEL_ENDPOINT: stub.origin,
      ORLIX_TEST_UPDATE_PUBKEY: key.pubkey,
      NO_PROXY: '127.0.0.1',
      no_proxy: '127.0.0.1',
      ...extra,
    };
    if (localAppData) env.LOCALAPPDATA = localAppData;
    const models = path.join(env.LOCALAPPDATA, 'Orlix', 'models');
    if (modelCurrent && !existsSync(models)) {
      mkdirSync(models, { recursive: true });
      writeFileSync(
        path.join(models, 'clip_visual_int8.onnx'),
        'a stand-in: no vocabulary is shipped, so it is never loaded',
      );
      writeFileSync(path.join(models, 'clip_visual_int8.onnx.version'), 'current');
    }
    server = await startServe({ localAppData: env.LOCALAPPDATA, extraEnv: env, bin, startTimeoutMs });
  } catch (e) {
    await release();
    throw e;
  }
  let stopped = null;
  return {
    ...server,
    home,
    stub,
    key,
    // `signal` as for the door's own stop; once stopped, answers the same code again.
    stop(signal) {
      stopped ??= (async () => {
        const code = await server.stop(signal);
        await release();
        return code;
      })();
      return stopped;
    },
  };
}

export { WAIT_MS, launchBrowser };

// One test file's world, made before its tests and removed after them, so that every browser
// file starts the same way:
// - a temporary home (`app.root`, its environment `app.env`, its library `app.db` under
//   `app.dataDir`);
// - with `projects`, the generator's arguments: exported projects written into the home's
//   folder `into` and indexed into the library, unless `index` is false (the door finds those
//   left in "Documents/Unreal Projects" itself); `app.summary` is the generator's summary;
// - with `fileManager`, a recording `xdg-open` first on the door's PATH, with no session bus to
//   reach: `app.revealLog` holds a line for each call;
// - `prepare(app)`, for what the file adds before the door starts;
// - the door (`app.server`): `door` gives startApp further options, or answers them from `app`
//   when a function; `false` leaves starting doors to the tests, through `app.start()`;
// - a browser (`app.browser`) with `browser`, and the door's event stream (`app.stream`) with
//   `events`.
// Pages opened through `app.open(t)` fail their test on any problem the test did not declare.
export function generatedProjects({
  projects,
  into = 'exports',
  index = true,
  prepare,
  fileManager = false,
  door = true,
  browser = false,
  events = false,
  stopSignal,
} = {}) {
  const app = {
    home: null,
    root: null,
    env: null,
    dataDir: null,
    db: null,
    exports: null,
    summary: null,
    output: '',
    doorEnv: {},
  };
  app.server = app.browser = app.stream = null;
  // The door's options, or a function of the made world that answers them.
  const doorOptions = () => (typeof door === 'function' ? door(app) : typeof door === 'object' ? door : {});
  app.start = (options = {}) => {
    const base = doorOptions();
    return startApp({ home: app.home, ...base, ...options, env: { ...app.doorEnv, ...base.env, ...options.env } });
  };
  app.invoke = (cmd, args = {}) => app.server.invoke(cmd, args);
  // The answer's value; fails the test on a refusal.
  app.ok = async (cmd, args = {}) => {
    const answer = await app.server.invoke(cmd, args);
    assert.ok('ok' in answer, `${cmd}: ${JSON.stringify(answer)}`);
    return answer.ok;
  };
  // The folder of the `n`th generated project.
  app.projectFolder = (n = 0) => path.dirname(app.summary.projects[n].uproject);
  // The door's answer to a request for `file` through the asset protocol.
  app.fetchAsset = (file) =>
    fetch(`${app.server.origin}/asset/${encodeURIComponent(file)}`, {
      headers: { Authorization: `Bearer ${app.server.token}` },
    });
  // The library read and written beside the door, which may hold the write lock for a moment.
  app.sql = (text) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', app.db, text]).toString().trim();
  // A page of the door, closed and checked after the test `t` (without `t`, a page the file's
  // tests share, which goes with the browser and is checked by its user): `errors` it causes on
  // purpose, `setup` before it loads, its timers under Playwright's clock with `clock`, the
  // shell shown unless `shell` is false.
  app.open = async (t, { errors = [], setup, clock = false, shell = true } = {}) => {
    const p = await openPage(app.browser, app.server);
    t?.after(async () => {
      await p.close();
      p.check();
    });
    for (const re of errors) p.expectConsoleError(re);
    await setup?.(p);
    if (clock) await p.page.clock.install();
    await (shell ? p.openShell() : p.open());
    return p;
  };

  before(async () => {
    app.home = makeHome();
    app.root = app.home.root;
    app.env = app.home.env;
    app.dataDir = app.env.LOCALAPPDATA;
    app.db = path.join(app.dataDir, 'Orlix', 'orlix.db');
    if (projects) {
      app.exports = path.join(app.root, into);
      ({ output: app.output, summary: app.summary } = sampleExports(
        ['--out', app.exports, ...projects, ...(index ? ['--index'] : [])],
        app.env,
      ));
    }
    if (fileManager) {
      const bin = path.join(app.root, 'bin');
      const runtime = path.join(app.root, 'runtime');
      mkdirSync(bin);
      mkdirSync(runtime);
      app.revealLog = path.join(app.root, 'reveal.log');
      writeFileSync(
        path.join(bin, 'xdg-open'),
        `#!/bin/sh\n{ printf '%s' "$#"; for a in "$@"; do printf ' <%s>' "$a"; done; printf '\\n'; } >> '${app.revealLog}'\n`,
        { mode: 0o755 },
      );
      app.doorEnv = { PATH: `${bin}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: '', XDG_RUNTIME_DIR: runtime };
    }
    await prepare?.(app);
    // The browser starts while the door checks its library.
    const [server, chromium] = await Promise.allSettled([door ? app.start() : null, browser ? launchBrowser() : null]);
    app.server = server.value ?? null;
    app.browser = chromium.value ?? null;
    for (const started of [server, chromium]) if (started.status === 'rejected') throw started.reason;
    if (events) app.stream = await openEvents(app.server);
  });
  after(async () => {
    app.stream?.close();
    await app.browser?.close();
    await app.server?.stop(stopSignal);
    app.home?.remove();
  });
  return app;
}

// The call a request to `/ipc/invoke` carries: the JSON body {cmd, args}, or the binary form,
// whose call rides in the query and whose body is the picture's bytes (kept as `bytes`).
function callOf(req) {
  const call = new URL(req.url()).searchParams.get('call');
  if (call === null) return JSON.parse(req.postData() ?? 'null');
  return { ...JSON.parse(call), bytes: req.postDataBuffer() ?? Buffer.alloc(0) };
}

// One browser context with its page. `expectConsoleError(re)` declares an error line the
// test causes on purpose; `check()` fails on anything else.
export async function openPage(browser, server, { viewport = { width: 1400, height: 850 } } = {}) {
  const context = await browser.newContext({ viewport });
  // Every wait of Playwright's (an element, a response) as generous as the test's own.
  context.setDefaultTimeout(WAIT_MS);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
  const page = await context.newPage();
  const problems = [];
  const declared = [];
  const calls = [];
  const events = [];
  let marks = 0;
  // The gallery asks the core to catch up every project it shows, and on a generated library
  // with real project files each pass would re-index it and reload the page at a moment no
  // test chose: the page's catch-ups are answered here, unless a test lets them through with
  // `onCommand('catch_up_project', {})`.
  const routes = new Map([
    ['catch_up_project', { answer: { project_name: '', skipped: 0, updated: 0, inserted: 0, deleted: 0, errors: [] } }],
  ]);

  page.on('pageerror', (e) => problems.push(`uncaught: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    const text = m.text();
    if (!declared.some((re) => re.test(text))) problems.push(`console error: ${text}`);
  });
  await page.exposeBinding('__orlixTestViolation', (_src, text) => {
    if (!declared.some((re) => re.test(text))) problems.push(`policy violation: ${text}`);
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      globalThis.__orlixTestViolation(`${e.violatedDirective} ${e.blockedURI || e.sample}`),
    );
  });
  // The requests the page started and the core has not answered yet; the event stream, which
  // stays open, is none of them.
  const inFlight = new Set();
  page.on('request', (req) => {
    if (new URL(req.url()).pathname !== '/ipc/events') inFlight.add(req);
  });
  page.on('requestfinished', (req) => inFlight.delete(req));
  page.on('requestfailed', (req) => inFlight.delete(req));
  page.on('request', (req) => {
    const url = new URL(req.url());
    if (req.method() !== 'POST') return;
    if (url.pathname === '/ipc/invoke') calls.push(callOf(req));
    if (url.pathname === '/ipc/emit') events.push(JSON.parse(req.postData() ?? 'null'));
  });
  // The marks `sent()` sends, answered here.
  await page.route(
    (url) => url.pathname.startsWith('/__sent/'),
    (route) => route.fulfill({ status: 204 }),
  );
  await page.route(
    (url) => url.pathname === '/ipc/invoke',
    async (route) => {
      const rule = routes.get(callOf(route.request())?.cmd);
      if (!rule) return route.continue();
      if (rule.delayMs) await new Promise((r) => setTimeout(r, rule.delayMs));
      if (rule.hold) await rule.hold;
      if (rule.refuse)
        return route.fulfill({
          status: 200,
          contentType: 'application/json',
          body: JSON.stringify({ err: rule.refuse }),
        });
      if ('answer' in rule)
        return route.fulfill({
          status: 200,
          contentType: 'application/json',
          body: JSON.stringify({ ok: rule.answer }),
        });
      return route.continue();
    },
  );

  return {
    page,
    context,
    calls,
    events,
    expectConsoleError: (re) => declared.push(re),
    // Delays ({delayMs} or until the promise {hold} settles), refuses ({refuse: text}) or
    // answers ({answer: value}) one named command.
    onCommand: (cmd, rule) => routes.set(cmd, rule),
    // Resolves once every request the page had started reached the test: a mark of its own goes
    // out after them, and the test hears requests in the order the page sends them. A case that
    // checks that the page sent nothing waits for this rather than for a while.
    async sent() {
      const mark = `/__sent/${++marks}`;
      const heard = page.waitForRequest((req) => new URL(req.url()).pathname === mark, { timeout: WAIT_MS });
      await page.evaluate((url) => void fetch(url).catch(() => {}), mark);
      await heard;
    },
    // Resolves once every request the page had started is answered.
    async idle() {
      await this.sent();
      await until(() => inFlight.size === 0, `answers to ${[...inFlight].map((r) => r.url()).join(', ')}`);
    },
    async open() {
      await page.goto(server.url);
      await page.waitForFunction(() => globalThis.__orlix !== undefined);
    },
    // The dock's tabs, and the first collection list taken in: they come side by side, and a
    // case that names a collection of its own needs the list (a page held back uses open()).
    async openShell() {
      await this.open();
      await page.waitForFunction(() => globalThis.__ovDockInstance && document.querySelectorAll('.lm_tab').length > 0);
      await page.evaluate(() => globalThis.__orlix.collections.firstLoad());
    },
    check() {
      assert.deepEqual(problems, [], problems.join('\n'));
    },
    async close() {
      await context.close();
    },
  };
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `done` (which may answer a promise) until it holds; fails naming `what`.
export async function until(done, what, timeoutMs = WAIT_MS) {
  const end = Date.now() + timeoutMs;
  while (!(await done())) {
    if (Date.now() > end) assert.fail(`never: ${what}`);
    await pause(10);
  }
}

// Moves an installed page clock on `stepMs` at a time until `done` holds: for a state that needs
// the page's own time (a debounce, a retry) as well as answers that come in real time. The clock
// moves only while `done` does not hold, and the real pause between its steps grows the longer
// the wait lasts, so that on a slow machine the answers catch up before much page time passes.
// Fails naming `what` once `timeoutMs` of real time have gone.
export async function runClockUntil(page, done, { what = String(done), stepMs = 20, timeoutMs = WAIT_MS } = {}) {
  const end = Date.now() + timeoutMs;
  for (let step = 0; !(await done()); step++) {
    if (Date.now() > end) assert.fail(`not reached: ${what}`);
    await page.clock.runFor(stepMs);
    await pause(Math.min(5 + step, 50));
  }
}

// Pauses an installed, running page clock `aheadMs` past the page's present. Between
// reading the page's time and pausing, a loaded machine may let the clock run past the
// mark; then it reads again rather than failing.
export async function pauseClock(page, aheadMs = 1000) {
  for (let attempt = 0; ; attempt++) {
    const at = (await page.evaluate(() => Date.now())) + aheadMs;
    try {
      await page.clock.pauseAt(at);
      return at;
    } catch (e) {
      if (attempt >= 4 || !String(e?.message).includes('to the past')) throw e;
    }
  }
}
