// What the Properties panel tests read and do in the page: the panel, its settled animated
// values, choosing assets in the gallery, and the small library the tests change.
import { before } from 'node:test';
import { generatedProjects, until } from './fixture.mjs';
import { activate } from './gallery_grid_page.mjs';
export const panel = (page) => page.locator('[data-panel="PropertiesPanel"]');

// Until every animated value in the panel shows its final text.
export const settled = (page) =>
  page.waitForFunction(() =>
    [...document.querySelectorAll('[data-panel="PropertiesPanel"] .animated-text-container')].every(
      (c) => c.querySelector('.shown')?.textContent === c.querySelector('.reserve')?.textContent,
    ),
  );

// The panel's header once its values have settled.
export async function headerText(page) {
  await settled(page);
  return (await panel(page).locator('.header').innerText()).replace(/\s+/g, ' ').trim();
}

export const card = (page, id) => page.locator(`.virtual-grid-item [data-asset-id="${id}"]`);

// Selects `ids` in the gallery: a click on the first, Ctrl-clicks on the others.
export async function choose(page, ids) {
  await card(page, ids[0]).click();
  for (const id of ids.slice(1)) await card(page, id).click({ modifiers: ['Control'] });
}

export const callsOf = (p, cmd) => p.calls.filter((c) => c.cmd === cmd);

// The sizes as the panel writes them.
export function formatBytes(bytes) {
  if (!bytes) return '—';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${unit === 0 ? value : value.toFixed(1)} ${units[unit]}`;
}

// Polls an asynchronous condition (what the door answers) until it holds.
export const eventually = until;

// A small generated library for one test file, with the door and a browser: eight assets by
// name in `ids`, two of them sharing the tag "shared"; `small` holds 1,536 bytes (the pass
// stores whole kilobytes; the test's copy a size between them), `plugged` a "plugin:Niagara"
// tag and no plugin list of its own.
export function propertiesLibrary() {
  const lib = generatedProjects({
    projects: ['--assets', '8', '--seed', '11', '--malformed', '0'],
    prepare({ sql }) {
      lib.ids = sql('SELECT id FROM assets ORDER BY name, id').split('\n').map(Number);
      [lib.small, lib.plugged] = [lib.ids[0], lib.ids[2]];
      sql(`UPDATE assets SET size_bytes = 1536, total_size_bytes = 1536 WHERE id = ${lib.small}`);
      sql(`UPDATE assets SET plugin_dependencies_json = NULL WHERE id = ${lib.plugged}`);
    },
    browser: true,
  });
  Object.assign(lib, { ids: [], small: 0, plugged: 0 });
  const { ok } = lib;
  lib.details = (id) => ok('get_asset_details', { assetId: id });

  before(async () => {
    const shared = await ok('create_tag', { name: 'shared' });
    await ok('add_tags_to_assets', { assetIds: [lib.ids[0], lib.ids[1]], tagIds: [shared.id] });
    const plugin = await ok('create_tag', { name: 'plugin:Niagara' });
    await ok('add_tags_to_assets', { assetIds: [lib.plugged], tagIds: [plugin.id] });
  });

  // A page showing every asset, closed and checked after the test `t`; with `clock` its timers run under
  // Playwright's clock from the start.
  const openShell = lib.open;
  lib.open = async (t, { clock = false } = {}) => {
    const p = await openShell(t, {
      errors: [/Failed to load resource: the server responded with a status of 404/],
      clock,
    });
    await activate(p.page, 'system:all');
    return p;
  };
  return lib;
}
