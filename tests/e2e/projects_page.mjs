// The Projects workspace's browser tests: a fake home whose projects the editor's own settings
// name (and one watched "Unreal Projects" folder), the door started on it with an empty
// library, and the page opened in the Projects workspace.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser, openPage, startApp, until } from './fixture.mjs';
import { sampleExports } from './harness.mjs';

export { until };

function uproject(file, engine) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, JSON.stringify({ FileVersion: 3, EngineAssociation: engine, Modules: [] }));
  return file;
}

// The home: `Sample1` with `assets` exported assets (engine 5.3), `Bare` with none (5.0), and
// two projects whose folders differ only in case, `case/Game` (5.4) and `case/game` (5.2); all
// named in the Linux editor's EditorSettings.ini. "Documents/Unreal Projects" exists, empty,
// so that the core watches it.
export function projectsHome({ assets = 12 } = {}) {
  const root = mkdtempSync(path.join(tmpdir(), 'orlix-e2e-projects-'));
  const home = path.join(root, 'home');
  const work = path.join(home, 'work');
  const watched = path.join(home, 'Documents', 'Unreal Projects');
  mkdirSync(watched, { recursive: true });
  const sample = sampleExports(['--out', path.join(work, 'exports'), '--projects', '1', '--assets', String(assets), '--seed', '5', '--malformed', '0', '--path-variants', '0'])
    .summary.projects[0].uproject;
  const projects = {
    sample,
    bare: uproject(path.join(work, 'Bare', 'Bare.uproject'), '5.0'),
    upper: uproject(path.join(work, 'case', 'Game', 'Game.uproject'), '5.4'),
    lower: uproject(path.join(work, 'case', 'game', 'Game.uproject'), '5.2'),
  };
  const config = path.join(home, '.config', 'Epic', 'UnrealEngine', '5.4', 'Saved', 'Config', 'LinuxEditor');
  mkdirSync(config, { recursive: true });
  writeFileSync(
    path.join(config, 'EditorSettings.ini'),
    ['[/Script/UnrealEd.EditorSettings]', ...Object.values(projects).map((p) => `RecentlyOpenedProjectFiles=(ProjectName="${p}",LastOpenTime=2026.01.01-00.00.00)`), ''].join('\n'),
  );
  return {
    root,
    home,
    watched,
    projects,
    env: { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), WINEPREFIX: path.join(home, '.wine') },
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

export const cards = (page) => page.locator('.projects-grid [data-project-path]');
export const cardOf = (page, file) => page.locator(`.projects-grid [data-project-path="${file}"]`);
export const shownPaths = (page) => page.$$eval('.projects-grid [data-project-path]', (els) => els.map((e) => e.dataset.projectPath));
export const propertiesPanel = (page) => page.locator('[data-panel="PropertiesPanel"]');
export const callsOf = (p, cmd) => p.calls.filter((c) => c.cmd === cmd);

// The app on the home with an empty library (or `localAppData`), a browser, and a function
// that opens a page in the Projects workspace (before anything of it loads).
export function projectsApp(home, { localAppData } = {}) {
  const state = { server: null, browser: null };
  return {
    state,
    async start() {
      state.server = await startApp({ env: home.env, ...(localAppData ? { localAppData } : {}) });
      state.browser = await launchBrowser();
      return state.server;
    },
    async page() {
      const p = await openPage(state.browser, state.server);
      await p.page.addInitScript(() => localStorage.setItem('orlix-current-workspace', 'projects'));
      return p;
    },
    async ok(cmd, args = {}) {
      const r = await state.server.invoke(cmd, args);
      if ('err' in r) throw new Error(`${cmd}: ${r.err}`);
      return r.ok;
    },
    async stop() {
      await state.browser?.close();
      await state.server?.stop();
      home.remove();
    },
  };
}

// Types into the sidebar's search box and waits until the grid has heard it (the box is
// debounced).
export async function search(page, text) {
  await page.fill('input[type=search]', text);
  await page.waitForFunction(
    (t) => document.querySelector('.projects-grid') !== null && document.querySelector('input[type=search]')?.value === t,
    text,
  );
}

// Opens the sort rail over the projects grid and clicks one of its buttons.
export async function chooseSort(page, field) {
  const box = await page.locator('.projects-grid .virtual-grid-scroll').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height - 20);
  await page.locator('.projects-grid button.trigger[aria-label="Sort options"]').hover();
  const button = page.locator(`.projects-grid [role="region"][aria-label="Sort options"] button[data-sort="${field}"]`);
  await button.click();
  return button;
}
