// Installing an update of 200 MiB from a server on the loopback address, against the two
// tools a person would use for the same job: `curl -o` of the package, then `minisign -V` of
// it. Prints the median of 3 runs of each, their ratio (goal: at most 1.2) and the program's
// peak memory before and after its installs (goal: flat, not growing with the package).
// The install flushes the package to disk before it renames it over the executable, which
// `curl -o` never does: a third row adds that flush (`sync FILE`) to the tools' time.
//   node bench/update_install.mjs        (ORLIX_BIN overrides build/orlix-test)
import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { startApp } from '../tests/e2e/fixture.mjs';
import { orlixBin } from '../tests/e2e/harness.mjs';
import { manifestOffering } from '../tests/e2e/stub.mjs';

// The stub serves from this process: the tools run without blocking it.
const run = promisify(execFile);
const RUNS = 3;
const SIZE = 200 * 1024 * 1024;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mib = (kb) => (kb / 1024).toFixed(1);
const status = (pid, field) =>
  Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

const dir = mkdtempSync(path.join(tmpdir(), 'orlix-bench-install-'));
const bin = path.join(dir, 'orlix-test');
copyFileSync(orlixBin, bin);
chmodSync(bin, 0o755);
const app = await startApp({ bin });
const installMs = [];
const toolsMs = [];
const flushedMs = [];
let peakBefore;
let peakAfter;
let rssBefore;
try {
  const payload = randomBytes(SIZE);
  const signature = app.key.sign(payload);
  const url = app.stub.servePackage('orlix-0.1.2', payload, { piece: 4 << 20 });
  app.stub.setManifest(manifestOffering('0.1.2', url, signature));
  const pub = path.join(dir, 'key.pub');
  writeFileSync(pub, Buffer.from(app.key.pubkey, 'base64'));
  const sig = path.join(dir, 'package.minisig');
  writeFileSync(sig, Buffer.from(signature, 'base64'));
  const checked = await app.shellOp('updater.check');
  if (checked.ok?.version !== '0.1.2') throw new Error(`no offer: ${JSON.stringify(checked)}`);
  rssBefore = status(app.pid, 'VmRSS');
  peakBefore = status(app.pid, 'VmHWM');
  for (let i = 0; i < RUNS; i++) {
    let start = performance.now();
    const answer = await app.shellOp('updater.install');
    if (!('ok' in answer)) throw new Error(`install failed: ${answer.err}`);
    installMs.push(performance.now() - start);

    const file = path.join(dir, 'package');
    start = performance.now();
    await run('curl', ['-s', '-f', '-o', file, url]);
    await run('minisign', ['-V', '-q', '-p', pub, '-x', sig, '-m', file]);
    toolsMs.push(performance.now() - start);
    await run('sync', [file]);
    flushedMs.push(performance.now() - start);
    rmSync(file);
  }
  peakAfter = status(app.pid, 'VmHWM');
} finally {
  await app.stop();
  rmSync(dir, { recursive: true, force: true });
}
const ratio = median(installMs) / median(toolsMs);
console.log(`update install, ${SIZE / 1048576} MiB from loopback, median of ${RUNS}:`);
console.log(
  `  updater.install:            ${median(installMs).toFixed(0)} ms   (runs: ${installMs.map((x) => x.toFixed(0)).join(', ')})`,
);
console.log(
  `  curl -o + minisign -V:      ${median(toolsMs).toFixed(0)} ms   (runs: ${toolsMs.map((x) => x.toFixed(0)).join(', ')})`,
);
console.log(
  `  ... + sync of the file:     ${median(flushedMs).toFixed(0)} ms   (runs: ${flushedMs.map((x) => x.toFixed(0)).join(', ')})`,
);
console.log(
  `  ratio: ${ratio.toFixed(2)}x (goal at most 1.2x); against the flushed tools ${(median(installMs) / median(flushedMs)).toFixed(2)}x`,
);
console.log(
  `  program memory: resident ${mib(rssBefore)} MiB before; peak ${mib(peakBefore)} MiB before, ${mib(peakAfter)} MiB after ${RUNS} installs`,
);
