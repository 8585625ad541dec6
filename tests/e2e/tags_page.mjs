// What the Tags panel tests read and do in the page, and the small generated library each
// test file changes: its asset ids, the door, one browser page for the whole file.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { after, before } from 'node:test';
import { launchBrowser, openPage, startApp } from './fixture.mjs';
import { indexedSampleLibrary } from './harness.mjs';

export const tagsPanel = (page) => page.locator('[data-panel="TagsPanel"]');
export const chip = (page, name) =>
  tagsPanel(page).locator('.tag-item').filter({ has: page.locator('.tag-name', { hasText: new RegExp(`^${name}$`) }) });
export const chipNames = (page) => tagsPanel(page).locator('.tag-item .tag-name').allInnerTexts();
export const selectedNames = (page) => tagsPanel(page).locator('.tag-item.selected .tag-name').allInnerTexts();

// A library of six assets (`seed` picks them); `prepare(lib)` stores what the file needs
// through the door before the page opens, `open(lib)` brings the page to its first state.
export function tagsLibrary(prefix, seed, { prepare, open }) {
  const lib = { files: null, server: null, browser: null, p: null, ids: [] };
  lib.sql = (text) => execFileSync('sqlite3', [lib.files.db, text]).toString().trim();
  lib.ok = async (cmd, args = {}) => {
    const answer = await lib.server.invoke(cmd, args);
    assert.ok('ok' in answer, `${cmd}: ${JSON.stringify(answer)}`);
    return answer.ok;
  };
  lib.callsOf = (cmd) => lib.p.calls.filter((c) => c.cmd === cmd);

  before(async () => {
    lib.files = indexedSampleLibrary(prefix, ['--assets', '6', '--seed', String(seed), '--malformed', '0']);
    lib.ids = lib.sql('SELECT id FROM assets ORDER BY id').split('\n').map(Number);
    lib.server = await startApp({ localAppData: lib.files.dataDir });
    await prepare(lib);
    lib.browser = await launchBrowser();
    lib.p = await openPage(lib.browser, lib.server);
    await open(lib);
  });

  after(async () => {
    lib.p?.check();
    await lib.p?.close();
    await lib.browser?.close();
    await lib.server?.stop();
    if (lib.files) rmSync(lib.files.root, { recursive: true, force: true });
  });
  return lib;
}
