// Shared helpers of the browser tests: start `orlix --serve` with a temporary LOCALAPPDATA,
// and drive Debian's Chromium with playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
const require = createRequire(path.join(repoRoot, 'ui', 'package.json'));
const { chromium } = require('playwright-core');

export const orlixBin = process.env.ORLIX_BIN ?? path.join(repoRoot, 'build', 'orlix');

// Starts the loopback door; resolves once it prints its address.
export async function startServe({ localAppData, extraEnv = {} } = {}) {
  const dataDir = localAppData ?? mkdtempSync(path.join(tmpdir(), 'orlix-e2e-'));
  const proc = spawn(orlixBin, ['--serve'], {
    env: { ...process.env, LOCALAPPDATA: dataDir, ...extraEnv },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  proc.stderr.on('data', (d) => (output += d));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`orlix did not start:\n${output}`)), 30000);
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
  return {
    url,
    origin: u.origin,
    port: Number(u.port),
    token: u.searchParams.get('token'),
    dataDir,
    output: () => output,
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

export async function launchBrowser() {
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
    ],
  });
}

// Opens the page the way a user does: the address with the token.
export async function openApp(browser, server) {
  const page = await browser.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => globalThis.__orlix !== undefined);
  return page;
}
