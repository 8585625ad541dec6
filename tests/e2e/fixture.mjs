// The browser tests' shared fixture: the test executable (`orlix` with its endpoints taken
// from the environment) in `--serve` mode in a temporary home of its own, its update and model
// endpoints at a stub server on the loopback address (no update, the model current) and its
// update key made for the run; and a Chromium context that fails the test on any uncaught
// error, unhandled rejection, policy violation or console error the test did not declare,
// records every command and page event sent, and can delay, refuse or answer one named command.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser, startServe } from './harness.mjs';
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
// further environment for the door (an empty value hides the caller's).
export async function startApp({ localAppData, bin, modelCurrent = true, startTimeoutMs, env: extra = {} } = {}) {
  const home = makeHome();
  const stub = await startStub();
  const key = makeKey();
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
    writeFileSync(path.join(models, 'clip_visual_int8.onnx'), 'a stand-in: no vocabulary is shipped, so it is never loaded');
    writeFileSync(path.join(models, 'clip_visual_int8.onnx.version'), 'current');
  }
  const server = await startServe({ localAppData: env.LOCALAPPDATA, extraEnv: env, bin, startTimeoutMs });
  return {
    ...server,
    home,
    stub,
    key,
    // `signal` as for the door's own stop.
    async stop(signal) {
      const code = await server.stop(signal);
      await stub.close();
      key.remove();
      home.remove();
      return code;
    },
  };
}

export { launchBrowser };

// One browser context with its page. `expectConsoleError(re)` declares an error line the
// test causes on purpose; `check()` fails on anything else.
export async function openPage(browser, server, { viewport = { width: 1400, height: 850 } } = {}) {
  const context = await browser.newContext({ viewport });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
  const page = await context.newPage();
  const problems = [];
  const declared = [];
  const calls = [];
  const events = [];
  // The gallery asks the core to catch up every project it shows, and on a generated library
  // with real project files each pass would re-index it and reload the page at a moment no
  // test chose: the page's catch-ups are answered here, unless a test lets them through with
  // `onCommand('catch_up_project', {})`.
  const routes = new Map([['catch_up_project', { answer: { project_name: '', skipped: 0, updated: 0, inserted: 0, deleted: 0, errors: [] } }]]);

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
  page.on('request', (req) => {
    const url = new URL(req.url());
    if (req.method() !== 'POST') return;
    if (url.pathname === '/ipc/invoke') calls.push(JSON.parse(req.postData() ?? 'null'));
    if (url.pathname === '/ipc/emit') events.push(JSON.parse(req.postData() ?? 'null'));
  });
  await page.route('**/ipc/invoke', async (route) => {
    const body = JSON.parse(route.request().postData() ?? 'null');
    const rule = routes.get(body?.cmd);
    if (!rule) return route.continue();
    if (rule.delayMs) await new Promise((r) => setTimeout(r, rule.delayMs));
    if (rule.refuse) return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: rule.refuse }) });
    if ('answer' in rule) return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: rule.answer }) });
    return route.continue();
  });

  return {
    page,
    context,
    calls,
    events,
    expectConsoleError: (re) => declared.push(re),
    // Delays, refuses ({refuse: text}) or answers ({answer: value}) one named command.
    onCommand: (cmd, rule) => routes.set(cmd, rule),
    async open() {
      await page.goto(server.url);
      await page.waitForFunction(() => globalThis.__orlix !== undefined);
    },
    async openShell() {
      await this.open();
      await page.waitForFunction(() => globalThis.__ovDockInstance && document.querySelectorAll('.lm_tab').length > 0);
    },
    check() {
      assert.deepEqual(problems, [], problems.join('\n'));
    },
    async close() {
      await context.close();
    },
  };
}

// Polls `done` (which may answer a promise) until it holds; fails naming `what`.
export async function until(done, what, timeoutMs = 10_000) {
  const end = Date.now() + timeoutMs;
  while (!(await done())) {
    if (Date.now() > end) assert.fail(`never: ${what}`);
    await new Promise((r) => setTimeout(r, 10));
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
