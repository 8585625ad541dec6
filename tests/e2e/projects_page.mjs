// The Projects workspace's browser tests: a fake home whose projects the editor's own settings
// name (and one watched "Unreal Projects" folder), the door started on it with an empty
// library, and the page opened in the Projects workspace.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { generatedProjects, openPage, until } from './fixture.mjs';

export { until };

function uproject(file, engine) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, JSON.stringify({ FileVersion: 3, EngineAssociation: engine, Modules: [] }));
  return file;
}

// The app on a home with an empty library, a browser, and `app.page()`, which opens a page in
// the Projects workspace (before anything of it loads). The home holds `app.projects`: `sample`
// with `assets` exported assets (engine 5.3), `bare` with none (5.0), and two projects whose
// folders differ only in case, `upper` at `case/Game` (5.4) and `lower` at `case/game` (5.2); all
// named in the Linux editor's EditorSettings.ini. "Documents/Unreal Projects" (`app.watched`)
// exists, empty, so that the core watches it.
export function projectsApp({ assets = 12 } = {}) {
  const app = generatedProjects({
    projects: [
      '--projects',
      '1',
      '--assets',
      String(assets),
      '--seed',
      '5',
      '--malformed',
      '0',
      '--path-variants',
      '0',
    ],
    into: 'work/exports',
    index: false,
    prepare({ root, env, summary }) {
      const work = path.join(root, 'work');
      app.watched = path.join(root, 'Documents', 'Unreal Projects');
      mkdirSync(app.watched, { recursive: true });
      app.projects = {
        sample: summary.projects[0].uproject,
        bare: uproject(path.join(work, 'Bare', 'Bare.uproject'), '5.0'),
        upper: uproject(path.join(work, 'case', 'Game', 'Game.uproject'), '5.4'),
        lower: uproject(path.join(work, 'case', 'game', 'Game.uproject'), '5.2'),
      };
      const config = path.join(env.XDG_CONFIG_HOME, 'Epic', 'UnrealEngine', '5.4', 'Saved', 'Config', 'LinuxEditor');
      mkdirSync(config, { recursive: true });
      writeFileSync(
        path.join(config, 'EditorSettings.ini'),
        [
          '[/Script/UnrealEd.EditorSettings]',
          ...Object.values(app.projects).map(
            (p) => `RecentlyOpenedProjectFiles=(ProjectName="${p}",LastOpenTime=2026.01.01-00.00.00)`,
          ),
          '',
        ].join('\n'),
      );
    },
    browser: true,
  });
  app.page = async () => {
    const p = await openPage(app.browser, app.server);
    await p.page.addInitScript(() => localStorage.setItem('orlix-current-workspace', 'projects'));
    return p;
  };
  return app;
}

export const cards = (page) => page.locator('.projects-grid [data-project-path]');
export const cardOf = (page, file) => page.locator(`.projects-grid [data-project-path="${file}"]`);
export const shownPaths = (page) =>
  page.$$eval('.projects-grid [data-project-path]', (els) => els.map((e) => e.dataset.projectPath));
export const propertiesPanel = (page) => page.locator('[data-panel="PropertiesPanel"]');
export const callsOf = (p, cmd) => p.calls.filter((c) => c.cmd === cmd);

// Types into the sidebar's search box and waits until the grid has heard it (the box is
// debounced).
export async function search(page, text) {
  await page.fill('input[type=search]', text);
  await page.waitForFunction(
    (t) =>
      document.querySelector('.projects-grid') !== null && document.querySelector('input[type=search]')?.value === t,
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
