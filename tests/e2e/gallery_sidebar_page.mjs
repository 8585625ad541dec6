import { until } from './fixture.mjs';

// What the sidebar's browser files share: their entries, the calls a page made, its reloads, and
// a page opened on the file's door with its console kept.

export const entry = (page, name) => page.locator('.system-entries .entry', { hasText: name });
// The count a counter settles on (its shown text scrambles on the way there).
export const countOf = (page, name) => entry(page, name).locator('.count .animated-count').getAttribute('data-final');
export const callsOf = (p, cmd) => p.calls.filter((c) => c.cmd === cmd);
export const reloadCollections = (page) =>
  page.evaluate(() => window.dispatchEvent(new CustomEvent('reloadCollections')));
export const listed = async (server) => (await server.invoke('list_collections')).ok;

// A page of the door with its console lines (`logs`) and their arguments (`logArgs`); `setup`
// may answer commands for it before the shell opens. Closed and checked after the test; the
// library's missing previews answer 404, as the gallery's pages expect.
export function openSidebarPage(app, t, setup) {
  return app.open(t, {
    errors: [/Failed to load resource: the server responded with a status of 404/],
    setup(p) {
      p.logs = [];
      p.logArgs = [];
      p.page.on('console', (m) => {
        p.logs.push(m.text());
        void Promise.all(m.args().map((a) => a.jsonValue().catch(() => null))).then((v) => p.logArgs.push(v));
      });
      setup?.(p);
    },
  });
}

// Polls `predicate` until it holds.
export const waitFor = (predicate) => until(predicate, String(predicate));
