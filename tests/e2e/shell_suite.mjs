// One door on an empty library and one browser for a shell test file, and the pages its
// tests open: each a fresh context, with local storage of its own.
import { after, before } from 'node:test';
import { launchBrowser, openPage, startApp } from './fixture.mjs';

export function shellApp() {
  const app = { server: null, browser: null };
  before(async () => {
    app.server = await startApp();
    app.browser = await launchBrowser();
  });
  after(async () => {
    await app.browser?.close();
    await app.server?.stop();
  });
  return app;
}

// Two rendered frames: what the page shows after the last change.
export const frames = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

export const boxOf = (page, sel) => page.locator(sel).first().boundingBox();

// The shell in a new context, closed after the test `t`; `setup` runs before the page loads.
export async function openShell(app, t, setup) {
  const p = await openPage(app.browser, app.server);
  if (setup) await setup(p);
  await p.openShell();
  await frames(p.page);
  t.after(() => p.close());
  return p;
}
