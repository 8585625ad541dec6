// The import tests' world: a library indexed from one generated project (engine 5.3) whose
// assets all have their package files, a fake home whose "Documents/Unreal Projects" holds the
// target projects, the editor plug-in as a loopback listener on a port of its own, and the page
// helpers for the "Add to Project" menus, the question and the import card.
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { after, before } from 'node:test';
import { generatedProjects, openPage, pauseClock, until } from './fixture.mjs';

// The editor plug-in's ping answer: 200 while `answering`, else the connection is dropped
// unanswered, as when no plug-in listens.
export async function startPlugin() {
  const state = { answering: true, pings: 0 };
  const server = createServer((req, res) => {
    if (req.method === 'POST' && req.url === '/api/ping') state.pings++;
    if (!state.answering) return req.socket.destroy();
    res.writeHead(req.url === '/api/ping' ? 200 : 404, { 'Content-Type': 'application/json' });
    res.end('{}');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    state,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Every file below `dir`, as paths relative to it, sorted.
export function filesUnder(dir) {
  const out = [];
  const walk = (rel) => {
    let names;
    try {
      names = readdirSync(path.join(dir, rel));
    } catch {
      return;
    }
    for (const name of names) {
      const r = path.join(rel, name);
      if (statSync(path.join(dir, r)).isDirectory()) walk(r);
      else out.push(r);
    }
  };
  walk('');
  return out.sort();
}

// A project folder with its `.uproject` (`version` null: no engine association).
export function makeProject(parent, name, version) {
  const dir = path.join(parent, name);
  mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.uproject`);
  writeFileSync(file, JSON.stringify(version ? { FileVersion: 3, EngineAssociation: version } : { FileVersion: 3 }));
  return { name, dir, file, content: path.join(dir, 'Content') };
}

// The library, the home and the door; `targets` are [name, version, registered] rows of
// projects made under "Documents/Unreal Projects" (registered ones go into the library). Made
// before the file's tests, with one page opened on every asset and its clock paused.
export function importWorld({ assets = 12, targets = [] } = {}) {
  let plugin;
  const w = generatedProjects({
    projects: [
      '--projects',
      '1',
      '--assets',
      String(assets),
      '--seed',
      '7',
      '--malformed',
      '0',
      '--path-variants',
      '0',
      '--source-files',
      '1',
      '--previews',
      '1',
    ],
    async prepare({ root, sql, summary }) {
      sql("UPDATE projects SET engine_version = '5.3'");
      const source = { file: summary.projects[0].uproject };
      source.dir = path.dirname(source.file);
      source.content = path.join(source.dir, 'Content');
      source.name = path.basename(source.file, '.uproject');
      w.source = source;
      w.documents = path.join(root, 'Documents', 'Unreal Projects');
      mkdirSync(w.documents, { recursive: true });
      w.projects = {};
      for (const [name, version] of targets) w.projects[name] = makeProject(w.documents, name, version);
      plugin = await startPlugin();
      w.plugin = plugin;
    },
    door: () => ({ env: { ORLIX_TEST_PLUGIN_PORT: String(plugin.port) } }),
    browser: true,
  });
  before(async () => {
    for (const [name, version, registered] of targets) {
      if (!registered) continue;
      await w.ok('upsert_project_in_db', {
        projectPath: w.projects[name].file,
        projectName: name,
        engineVersion: version,
      });
    }
    const p = await openPage(w.browser, w.server);
    const page = p.page;
    // The fixture ships no vocabulary: tagging is off and says so.
    p.expectConsoleError(/AI tagging module is disabled or not initialized/);
    p.expectConsoleError(/AI module is disabled or model files are missing/);
    await page.clock.install();
    await p.openShell();
    const answered = page.waitForResponse(
      (r) => r.url().endsWith('/ipc/invoke') && r.request().postDataJSON()?.cmd === 'page',
    );
    await page.evaluate(() => globalThis.__orlix.collections.setActiveCollection('system:all'));
    await answered;
    await page.locator('.virtual-grid-scroll .card[data-asset-id]').first().waitFor();
    // From here on the page's time moves only when a test moves it.
    const pausedAt = await pauseClock(page, 1000);
    await until(async () => (await page.evaluate(() => Date.now())) >= pausedAt, 'the page clock paused');
    Object.assign(w, { p, page, ids: w.sql('SELECT id FROM assets ORDER BY id').split('\n').map(Number) });
  });
  after(() => plugin?.close());
  // The door calls made since `from` (an index into the recorded calls).
  w.since = (from, cmd) => w.p.calls.slice(from).filter((c) => c.cmd === cmd);
  return w;
}

export const menuEntry = (page, name) =>
  page.locator('.cm-card [role="menuitem"]').filter({ hasText: new RegExp(`^\\s*${name}\\s*›?\\s*$`) });

// The submenu's rows as shown: labels, with "-" for a separator.
export async function submenuRows(page) {
  return page
    .locator('.cm-sub')
    .evaluate((el) =>
      [...el.children].map((c) =>
        c.getAttribute('role') === 'separator' ? '-' : c.textContent.replace('⌄', '').trim(),
      ),
    );
}

// A submenu row by its exact label.
export const submenuRow = (page, label) =>
  page
    .locator('.cm-sub .cm-item')
    .filter({ hasText: new RegExp(`^\\s*${label.replace(/[()+.]/g, '\\$&')}\\s*⌄?\\s*$`) });

// Lets the page's pending work settle: one tick of its clock and a round trip to it.
export async function settle(page) {
  await page.clock.runFor(50);
  await page.evaluate(() => 0);
}

export const answered = (page, cmd) =>
  page.waitForResponse((r) => r.url().endsWith('/ipc/invoke') && r.request().postDataJSON()?.cmd === cmd);

// Right-clicks the card of `id` and opens "Add to Project"; resolves once the submenu has
// shown the projects open in an editor (the scan it starts comes 2 s of the page's clock later).
export async function openAddToProject(page, id) {
  const open = answered(page, 'get_open_unreal_projects');
  await page.click(`.virtual-grid-scroll .card[data-asset-id="${id}"]`, { button: 'right' });
  await menuEntry(page, 'Add to Project').hover();
  await page.locator('.cm-sub').waitFor();
  await open;
  await settle(page);
}

export async function closeMenu(page) {
  await page.keyboard.press('Escape');
  await page.locator('.cm-card').waitFor({ state: 'detached' });
}

// Selects every asset of the grid (Ctrl+A with the pointer in it).
export async function selectAll(page) {
  await page.mouse.move(1, 1);
  await page.hover('.virtual-grid-scroll', { position: { x: 5, y: 5 } });
  await page.keyboard.press('Control+a');
}

export const dialog = (page) => page.locator('.cd-card');

// Records every text the import card shows from now on.
export async function watchImportCard(page) {
  await page.evaluate(() => {
    const seen = (globalThis.__importCardTexts = []);
    const note = () => {
      const card = document.querySelector('.ov-toast.import');
      const text = card ? card.textContent.replace(/\s+/g, ' ').trim() : '';
      if (seen.at(-1) !== text) seen.push(text);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  return () => page.evaluate(() => globalThis.__importCardTexts);
}

// The bytes of every file under `dir`, by relative path.
export function contentOf(dir) {
  return Object.fromEntries(filesUnder(dir).map((f) => [f, readFileSync(path.join(dir, f)).toString('base64')]));
}

export { until };
