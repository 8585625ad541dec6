// One door on an empty library and one browser for a shell test file, and the pages its
// tests open: each a fresh context, with local storage of its own.
import { generatedProjects } from './fixture.mjs';

export const shellApp = () => generatedProjects({ browser: true });

// Two rendered frames: what the page shows after the last change.
export const frames = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

export const boxOf = (page, sel) => page.locator(sel).first().boundingBox();

// The shell in a new context, closed after the test `t`; `setup` runs before the page loads.
export async function openShell(app, t, setup) {
  const p = await app.open(t, { setup });
  await frames(p.page);
  return p;
}
