// The gallery's filter bar on a copy of the shared 100k library, for the files that drive it:
// a page on "All" with its clock held, the first-page requests the grid sends, and the hover
// rails of the sort and filter options.
import { openPage, pauseClock, runClockUntil } from './fixture.mjs';

export const GRID = '.virtual-grid-container';
// The first-page requests the grid sends (further pages carry a cursor).
export const pageRequests = (p) =>
  p.calls.filter((c) => c.cmd === 'page' && c.args.request.cursor == null).map((c) => c.args.request);
export const sortOf = (r) => `${r.sort?.[0]?.field} ${r.sort?.[0]?.direction}`;

// The helpers over one gallery app (see `galleryApp`).
export function filterBar(app) {
  // A page on "All" with its clock held: time moves only when the test moves it.
  async function open(t) {
    const p = await openPage(app.browser, app.server);
    p.expectConsoleError(/Failed to load resource: the server responded with a status of 404/); // previews the library lacks
    p.expectConsoleError(/\[AssetCard\] ❌ Failed to load previews: .*has no meta_dir_rel/); // rows without a metadata folder
    await p.page.clock.install();
    await p.openShell();
    await pauseClock(p.page, 1000);
    t.after(() => p.close());
    await p.page.locator('.system-entries .entry', { hasText: 'All' }).click();
    await until(p, () => pageRequests(p).length >= 1);
    await settle(p);
    return p;
  }

  // Lets the grid finish what it started (a first page may be followed by a larger one): a
  // second of the page's time, each step's requests answered before the next.
  async function settle(p) {
    for (let i = 0; i < 20; i++) {
      await p.page.clock.runFor(50);
      await p.idle();
    }
  }

  // Runs the page's clock until `done` holds (requests answer in real time meanwhile).
  const until = (p, done, step = 20) => runClockUntil(p.page, done, { stepMs: step });

  async function openRail(p, trigger, region) {
    await p.page.hover(GRID);
    await p.page.getByRole('button', { name: trigger }).hover();
    await p.page.clock.runFor(150);
    const panel = p.page.getByRole('region', { name: region });
    await panel.waitFor();
    return panel;
  }

  async function clickSort(p, panel, type) {
    const before = pageRequests(p).length;
    await panel.locator(`[data-sort=${type}]`).click();
    await until(p, () => pageRequests(p).length > before);
    return pageRequests(p).at(-1);
  }

  return { open, settle, until, openRail, clickSort };
}
