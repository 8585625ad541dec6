// The project collections' browser tests: one door and one browser per file, four Unreal
// projects registered in the library from project files under the temporary home (Gamma a
// favourite), the project collections each case lays out through the door, and one page
// opened in the Projects workspace.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { before } from 'node:test';
import { WAIT_MS, generatedProjects, openPage } from './fixture.mjs';

export const PROJECTS = ['Alpha', 'Beta', 'Gamma', 'Delta'];

export async function ok(server, cmd, args = {}) {
  const answer = await server.invoke(cmd, args);
  assert.ok('ok' in answer, `${cmd}: ${JSON.stringify(answer)}`);
  return answer.ok;
}

export function projectsApp() {
  const app = generatedProjects({ browser: true });
  app.page = null;
  app.ids = {};
  before(async () => {
    const root = path.join(app.root, 'Documents', 'Unreal Projects');
    for (const name of PROJECTS) {
      const dir = path.join(root, name);
      mkdirSync(dir, { recursive: true });
      const file = path.join(dir, `${name}.uproject`);
      writeFileSync(file, JSON.stringify({ FileVersion: 3, EngineAssociation: '5.3' }));
      app.ids[name] = await ok(app.server, 'upsert_project_in_db', {
        projectPath: file,
        projectName: name,
        engineVersion: '5.3',
      });
    }
    assert.equal(await ok(app.server, 'toggle_project_favorite', { projectId: app.ids.Gamma }), true);
  });
  return app;
}

export const collectionId = (name) => `pcol-${name}`;

// The project collections as the core keeps them, by name: [parent name or null, order index].
export async function stored(server) {
  const list = await ok(server, 'list_project_collections');
  const names = new Map(list.map((c) => [c.id, c.name]));
  return Object.fromEntries(list.map((c) => [c.name, [c.parentId ? names.get(c.parentId) : null, c.orderIndex]]));
}

// Removes every project collection and creates `layout`: [name, parent name or null] in
// order, each with the id `pcol-<name>`; `members` maps a name to the projects it holds.
export async function layOut(app, layout, members = {}) {
  for (const c of await ok(app.server, 'list_project_collections'))
    await app.server.invoke('delete_project_collection', { id: c.id });
  for (const [name, parent] of layout)
    await ok(app.server, 'create_project_collection', {
      id: collectionId(name),
      name,
      parentId: parent ? collectionId(parent) : null,
      color: null,
    });
  for (const [name, projects] of Object.entries(members))
    await ok(app.server, 'add_projects_to_collection', {
      collectionId: collectionId(name),
      projectIds: projects.map((p) => app.ids[p]),
    });
}

export const panel = (page) => page.getByRole('group', { name: 'Project collections panel' });
export const entry = (page, id) => page.locator(`[aria-label="Project collections panel"] [data-node-id="${id}"]`);
// The count a system entry or a row settles on.
export const countOf = (locator) => locator.locator('[data-final]').first().getAttribute('data-final');
export const active = (page) => page.evaluate(() => globalThis.__orlix.projects.active());
export const callsOf = (p, cmd) => p.calls.filter((c) => c.cmd === cmd);

// Waits until the system entries show `counts` ({All, Favorites, Unsorted}).
export async function settleCounts(page, counts) {
  const ids = { All: 'project-system:all', Favorites: 'project-system:favorites', Unsorted: 'project-system:unsorted' };
  const shown = async () =>
    Object.fromEntries(
      await Promise.all(Object.keys(counts).map(async (k) => [k, Number(await countOf(entry(page, ids[k])))])),
    );
  const end = Date.now() + WAIT_MS;
  let last;
  while (Date.now() < end) {
    last = await shown();
    if (Object.keys(counts).every((k) => last[k] === counts[k])) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.deepEqual(last, counts);
}

export async function switchWorkspace(page, name) {
  await page.click('[aria-label="Select workspace"]');
  await page.click(`.ws-entry:has-text("${name}")`);
  assert.equal((await page.textContent('[aria-label="Select workspace"]')).trim(), name);
}

// The file's one page, opened by the first case in the Projects workspace with the projects
// of the library shown (its timers under Playwright's clock, which runs on until a case pauses
// it). Each case lays out its collections through the door; the page loads them afresh with
// the tree closed, `expanded` open, and nothing chosen.
export async function sharedPage(app, t, layout, { members, expanded = [] } = {}) {
  await layOut(app, layout, members);
  if (!app.page) {
    const p = await openPage(app.browser, app.server);
    p.expectConsoleError(/Failed to load resource: the server responded with a status of 404/);
    await p.page.addInitScript(() => localStorage.setItem('orlix-current-workspace', 'projects'));
    await p.page.clock.install();
    await p.openShell();
    await panel(p.page).waitFor();
    await p.page.evaluate(() => globalThis.__orlix.projects.reloadFromDb());
    app.page = p;
  }
  const p = app.page;
  await p.page.evaluate(async (ids) => {
    const h = globalThis.__orlix.projects;
    h.clear();
    h.collapseAll();
    await h.loadCollections();
    for (const id of ids) globalThis.__orlix.projects.expand(id);
  }, expanded.map(collectionId));
  p.calls.length = 0;
  t.after(() => p.check());
  return p;
}
