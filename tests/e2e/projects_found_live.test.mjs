// A project made while the program runs, in a watched "Unreal Projects" folder, as an editor
// makes one: its project file first without an engine, then stamped with its engine and named
// in the editor's settings. The Projects workspace shows its card without a reload, and its
// engine badge once the library holds the version.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { cardOf, cards, projectsApp, search, until } from './projects_page.mjs';

describe('a project made while the program runs', () => {
  const app = projectsApp();
  let p;
  let page;
  const logs = [];

  before(async () => {
    p = await app.page();
    page = p.page;
    page.on('console', (m) => logs.push(m.text()));
    await page.clock.install();
    await p.openShell();
    await search(page, 'uproject');
    await page.clock.runFor(200); // the search box's pause
    await until(async () => (await cards(page).count()) === 4, 'the four projects of the home', 20_000);
  });

  after(() => p?.close());

  const count = (text) => logs.filter((l) => l.includes(text)).length;
  const idle = () =>
    until(
      () => count('Background refresh started') === count('Background refresh finished'),
      'no refresh under way',
      20_000,
    );
  // Runs the page's clock past the quiet windows its own refreshes open, so that the next
  // change is met as one from outside.
  const settle = async () => {
    for (let i = 0; i < 2; i++) {
      await page.clock.runFor(3100);
      await idle();
    }
  };
  // Polls `done` while the page's clock runs on, so that a change noted in a quiet window
  // gets its refresh.
  const untilRunning = (done, what) =>
    until(
      async () => {
        await page.clock.runFor(500);
        return done();
      },
      what,
      30_000,
    );
  const badge = (file) => cardOf(page, file).locator('.version-badge');

  it('shows the new card, then its engine badge, without a reload', async () => {
    await settle();
    const fresh = path.join(app.watched, 'Fresh', 'Fresh.uproject');
    mkdirSync(path.dirname(fresh), { recursive: true });
    writeFileSync(fresh, JSON.stringify({ FileVersion: 3, Modules: [] }));
    await untilRunning(async () => (await cardOf(page, fresh).count()) === 1, "the new project's card");
    assert.equal(await badge(fresh).count(), 0, 'no engine named yet');
    assert.equal(await cards(page).count(), 5, 'the other cards stay');
    await settle();

    // The editor stamps its engine into the file and lists the project as recently opened.
    writeFileSync(fresh, JSON.stringify({ FileVersion: 3, EngineAssociation: '5.5', Modules: [] }));
    const settings = path.join(
      app.env.XDG_CONFIG_HOME,
      'Epic',
      'UnrealEngine',
      '5.4',
      'Saved',
      'Config',
      'LinuxEditor',
      'EditorSettings.ini',
    );
    writeFileSync(
      settings,
      `${readFileSync(settings, 'utf8')}RecentlyOpenedProjectFiles=(ProjectName="${fresh}",LastOpenTime=2026.01.02-00.00.00)\n`,
    );
    await untilRunning(
      () => app.sql(`SELECT engine_version FROM projects WHERE path = '${fresh}'`) === '5.5',
      'the version in the library',
    );
    await untilRunning(
      async () => (await badge(fresh).count()) === 1 && (await badge(fresh).textContent()).trim() === '5.5',
      'the engine badge',
    );
    assert.equal(
      await cardOf(page, fresh).getAttribute('data-project-id'),
      app.sql(`SELECT id FROM projects WHERE path = '${fresh}'`),
    );
    await page.clock.resume();
    p.check();
  });
});
