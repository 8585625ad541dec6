// Shared helpers of the browser tests: start `orlix --serve` with a temporary LOCALAPPDATA,
// and drive Debian's Chromium with playwright-core.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');

// How long a test waits for a state before it fails: generous, so that a loaded machine makes
// a browser test slower and never fails it (ctest stops a whole file at 300 s). Every wait polls
// the state it reads; none sleeps for a fixed time.
export const WAIT_MS = 90_000;
const require = createRequire(path.join(repoRoot, 'ui', 'package.json'));
const { chromium } = require('playwright-core');

// The command declarations as the build writes them for the page: the tests' calls are checked
// against them, so that a test cannot drift from the commands the page may send.
export const ipcMap = JSON.parse(
  readFileSync(path.join(repoRoot, 'ui', 'src', 'lib', 'generated', 'ipc-map.json'), 'utf8'),
);

// Throws when a call names an undeclared command, an undeclared key, or leaves out a required one.
export function checkCall(cmd, args = {}) {
  const decl = ipcMap.commands[cmd];
  if (!decl) throw new Error(`${cmd} is not a declared command`);
  for (const key of Object.keys(args)) if (!(key in decl.params)) throw new Error(`${cmd} declares no key ${key}`);
  for (const [key, p] of Object.entries(decl.params))
    if (p.required && args[key] == null) throw new Error(`${cmd} needs ${key}`);
}

// The commands whose long changes report their progress under the id the page names them with.
export const NAMED_CHANGES = [
  'add_assets_to_collection',
  'remove_assets_from_collection',
  'remove_assets_from_all_user_collections',
  'change_asset_memberships',
  'add_tags_to_assets',
  'remove_tags_from_assets',
];

// The arguments of a call as the page sent it, less the id of its change, which a change that
// reports progress must carry (its action's own: the page's token and a number).
export function changeArgs(cmd, args) {
  if (!NAMED_CHANGES.includes(cmd)) return args;
  const { changeId, ...rest } = args;
  assert.match(String(changeId), /^.+:\d+$/, `${cmd} names its change`);
  return rest;
}

// The test executable: `orlix` whose endpoints and update key come from the environment.
export const orlixBin = process.env.ORLIX_BIN ?? path.join(repoRoot, 'build', 'orlix-test');

// The generator of OrlixLinkData exports, built beside the test executable.
export const sampleBin = process.env.ORLIX_SAMPLE_BIN ?? path.join(path.dirname(orlixBin), 'sample_exports');

// Runs the generator with `args` (and `env` over this process's); answers its output and the
// summary it prints as its last line.
export function sampleExports(args, env = {}) {
  const output = execFileSync(sampleBin, args, { env: { ...process.env, ...env }, maxBuffer: 64 << 20 }).toString();
  return { output, summary: JSON.parse(output.trim().split('\n').at(-1)) };
}

// A library indexed from generated exports: a fresh temporary `root` holding the exports and the
// LOCALAPPDATA folder `dataDir`, whose database `db` the generator fills (`--index`). The caller
// removes `root`.
export function indexedSampleLibrary(prefix, generatorArgs) {
  const root = mkdtempSync(path.join(tmpdir(), `orlix-e2e-${prefix}-`));
  const dataDir = path.join(root, 'appdata');
  mkdirSync(dataDir);
  const { output, summary } = sampleExports(['--out', path.join(root, 'exports'), ...generatorArgs, '--index'], {
    LOCALAPPDATA: dataDir,
  });
  return { root, dataDir, db: path.join(dataDir, 'Orlix', 'orlix.db'), output, summary };
}

// Starts the loopback door (of `bin`, the test executable unless given); resolves once it
// prints its address. `user` ({uid, gid}) runs it as another user (the caller being root);
// `args` follow `--serve`.
export async function startServe({
  localAppData,
  extraEnv = {},
  bin = orlixBin,
  startTimeoutMs = WAIT_MS,
  user,
  args = [],
} = {}) {
  const dataDir = localAppData ?? mkdtempSync(path.join(tmpdir(), 'orlix-e2e-'));
  const proc = spawn(bin, ['--serve', ...args], {
    env: { ...process.env, LOCALAPPDATA: dataDir, ...extraEnv },
    stdio: ['ignore', 'pipe', 'pipe'],
    ...user,
  });
  let output = '';
  proc.stderr.on('data', (d) => (output += d));
  const url = await new Promise((resolve, reject) => {
    // A door that does not come up in time is stopped, so that nothing keeps the test running.
    const timer = setTimeout(() => {
      proc.kill('SIGKILL');
      reject(new Error(`orlix did not start:\n${output}`));
    }, startTimeoutMs);
    proc.stdout.on('data', (d) => {
      output += d;
      const m = /Orlix View serving at (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+))/.exec(output);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    proc.on('exit', (code) => reject(new Error(`orlix exited with ${code}:\n${output}`)));
  });
  const u = new URL(url);
  // Calls a declared command through the door; answers the door's text as written (where a
  // number's form matters).
  const invokeRaw = async (cmd, args = {}) => {
    checkCall(cmd, args);
    const res = await fetch(`${u.origin}/ipc/invoke`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${u.searchParams.get('token')}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args }),
    });
    if (res.status !== 200) throw new Error(`invoke ${cmd} answered ${res.status}`);
    return res.text();
  };
  return {
    url,
    origin: u.origin,
    port: Number(u.port),
    token: u.searchParams.get('token'),
    dataDir,
    pid: proc.pid,
    output: () => output,
    // Resolves once the output (from `from` on) matches `re`.
    async waitForOutput(re, from = 0, timeoutMs = WAIT_MS) {
      const until = Date.now() + timeoutMs;
      while (!re.test(output.slice(from))) {
        if (Date.now() > until) throw new Error(`no ${re} in the output:\n${output.slice(from)}`);
        if (proc.exitCode !== null) throw new Error(`orlix exited with ${proc.exitCode}:\n${output.slice(from)}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    // Sends an event as if the core had emitted it (every listener hears it, the page too).
    async emit(event, payload) {
      const res = await fetch(`${u.origin}/ipc/emit`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${u.searchParams.get('token')}`, 'Content-Type': 'application/json' },
        body: JSON.stringify({ event, payload }),
      });
      if (res.status !== 204) throw new Error(`emit ${event} answered ${res.status}`);
    },
    // Calls a shell operation through the door; answers its JSON.
    async shellOp(op) {
      const res = await fetch(`${u.origin}/shell/${op}`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${u.searchParams.get('token')}`, 'Content-Type': 'application/json' },
        body: '{}',
      });
      if (res.status !== 200) throw new Error(`${op} answered ${res.status}`);
      return res.json();
    },
    // Calls a declared command through the door without a browser; answers the door's JSON
    // ({"ok": value} or {"err": text}).
    async invoke(cmd, args = {}) {
      return JSON.parse(await invokeRaw(cmd, args));
    },
    invokeRaw,
    // Stops the door as a user would (SIGTERM, or the given signal); answers the exit code.
    async stop(signal = 'SIGTERM') {
      if (proc.exitCode === null && proc.signalCode === null) {
        const exited = new Promise((r) => proc.once('close', r)); // after its output is read
        proc.kill(signal);
        await exited;
      }
      if (!localAppData) rmSync(dataDir, { recursive: true, force: true });
      return proc.exitCode;
    },
  };
}

// `extraArgs` adds switches (the frame benchmark's unthrottled run).
export async function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_BIN ?? '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  });
}

// Calls a declared command from inside the page, the way the interface does.
export async function pageInvoke(page, cmd, args = {}) {
  checkCall(cmd, args);
  return page.evaluate(([c, a]) => globalThis.__orlix.invoke(c, a), [cmd, args]);
}

// Collects the door's events from its stream.
export async function openEvents(server) {
  const events = [];
  const controller = new AbortController();
  const res = await fetch(`${server.origin}/ipc/events`, {
    headers: { Authorization: `Bearer ${server.token}` },
    signal: controller.signal,
  });
  assert.equal(res.status, 200);
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  (async () => {
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) return;
        buffer += decoder.decode(value, { stream: true });
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const frame = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const name = /^event: (.*)$/m.exec(frame)?.[1];
          const data = /^data: (.*)$/m.exec(frame)?.[1];
          if (name) events.push({ name, payload: JSON.parse(data) });
        }
      }
    } catch {
      // aborted
    }
  })();
  return {
    events,
    close: () => controller.abort(),
    // Resolves with the events since `from` once `pred` holds of them.
    async waitFor(pred, from = 0, ms = WAIT_MS) {
      const start = Date.now();
      while (Date.now() - start < ms) {
        const seen = events.slice(from);
        if (pred(seen)) return seen;
        await new Promise((r) => setTimeout(r, 50));
      }
      throw new Error(`events did not arrive: ${JSON.stringify(events.slice(from).map((e) => e.name))}`);
    },
  };
}
