// Whole-page start timing of the interface through the loopback door, on an empty library:
// from opening the address to the drawn dock, and to "app-ready" reaching the core. Prints
// the median of 5 runs of each (a fresh browser context per run).
//   node bench/shell_startup.mjs        (ORLIX_BIN overrides build/orlix-test)
import { launchBrowser, openPage, startApp } from '../tests/e2e/fixture.mjs';

const RUNS = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const server = await startApp();
const browser = await launchBrowser();
const dockMs = [];
const readyMs = [];
try {
  for (let i = 0; i < RUNS; i++) {
    const p = await openPage(browser, server);
    let readyAt = 0;
    p.page.on('request', (r) => {
      if (!readyAt && r.url().endsWith('/ipc/emit') && r.postData()?.includes('"app-ready"'))
        readyAt = performance.now();
    });
    const start = performance.now();
    await p.page.goto(server.url);
    await p.page.waitForFunction(() => document.querySelectorAll('.lm_tab').length === 3, null, { polling: 'raf' });
    dockMs.push(performance.now() - start);
    while (!readyAt) await new Promise((r) => setTimeout(r, 5));
    readyMs.push(readyAt - start);
    await p.close();
  }
} finally {
  await browser.close();
  await server.stop();
}
console.log(`shell start, empty library, median of ${RUNS}:`);
console.log(
  `  address → drawn dock: ${median(dockMs).toFixed(0)} ms   (runs: ${dockMs.map((x) => x.toFixed(0)).join(', ')})`,
);
console.log(
  `  address → "app-ready": ${median(readyMs).toFixed(0)} ms   (runs: ${readyMs.map((x) => x.toFixed(0)).join(', ')})`,
);
