// What the Tags panel tests read and do in the page, and the small generated library each
// test file changes: its asset ids, the door, one browser page for the whole file.
import { after, before } from 'node:test';
import { generatedProjects, openPage } from './fixture.mjs';

export const tagsPanel = (page) => page.locator('[data-panel="TagsPanel"]');
export const chip = (page, name) =>
  tagsPanel(page)
    .locator('.tag-item')
    .filter({ has: page.locator('.tag-name', { hasText: new RegExp(`^${name}$`) }) });
export const chipNames = (page) => tagsPanel(page).locator('.tag-item .tag-name').allInnerTexts();
export const selectedNames = (page) => tagsPanel(page).locator('.tag-item.selected .tag-name').allInnerTexts();

// A library of six assets (`seed` picks them); `prepare(lib)` stores what the file needs
// through the door before the page opens, `open(lib)` brings the page to its first state.
export function tagsLibrary(seed, { prepare, open }) {
  const lib = generatedProjects({
    projects: ['--assets', '6', '--seed', String(seed), '--malformed', '0'],
    browser: true,
  });
  lib.ids = [];
  lib.p = null;
  lib.callsOf = (cmd) => lib.p.calls.filter((c) => c.cmd === cmd);

  before(async () => {
    lib.ids = lib.sql('SELECT id FROM assets ORDER BY id').split('\n').map(Number);
    await prepare(lib);
    lib.p = await openPage(lib.browser, lib.server);
    await open(lib);
  });
  after(() => lib.p?.check());
  return lib;
}
