// The asset protocol through the loopback door: pictures inside a registered project's
// link-data folder load; the same picture reached any other way is refused.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';
import { pageInvoke } from './harness.mjs';

// A 1x1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

const sqlText = (s) => `'${s.replaceAll("'", "''")}'`;

describe('asset protocol', () => {
  const app = generatedProjects({ prepare, browser: true });
  let linkData;
  let elsewhere;

  async function prepare({ root, db, start }) {
    // The first start creates the library.
    const first = await start();
    await first.stop();

    // A project with one exported preview; copies of it outside the link-data folder.
    const project = path.join(root, 'Game');
    linkData = path.join(project, 'OrlixLinkData');
    elsewhere = path.join(root, 'elsewhere');
    mkdirSync(path.join(linkData, 'previews'), { recursive: true });
    mkdirSync(path.join(project, 'Saved'));
    mkdirSync(elsewhere);
    writeFileSync(path.join(project, 'Game.uproject'), '{"EngineAssociation": "5.4"}');
    writeFileSync(path.join(linkData, 'previews', 'Chair.png'), PNG);
    writeFileSync(path.join(project, 'Saved', 'Chair.png'), PNG);
    writeFileSync(path.join(elsewhere, 'Chair.png'), PNG);
    symlinkSync(path.join(elsewhere, 'Chair.png'), path.join(linkData, 'escape.png'));
    symlinkSync(elsewhere, path.join(linkData, 'out'));

    // Registered while the program is stopped; the next start puts its link-data folder in scope.
    const uproject = path.join(project, 'Game.uproject');
    execFileSync('sqlite3', [
      db,
      `INSERT INTO projects (name, path, uuid, last_seen_at) VALUES ('Game', ${sqlText(uproject)}, ` +
        `'3f2a9c1e-5b7d-4e8f-9a0b-1c2d3e4f5a6b', 1)`,
    ]);
  }

  // Loads a path in an <img> and answers its width, or 0 when the picture did not load.
  const showPicture = (page, p) =>
    page.evaluate(
      (p) =>
        new Promise((resolve) => {
          const img = document.createElement('img');
          img.onload = () => resolve(img.naturalWidth);
          img.onerror = () => resolve(0);
          img.src = globalThis.__orlix.assetUrl(p);
          document.body.append(img);
        }),
      p,
    );
  const statusOf = (page, p) => page.evaluate((p) => fetch(globalThis.__orlix.assetUrl(p)).then((r) => r.status), p);

  it('shows a preview from the registered project', async (t) => {
    const { page } = await app.open(t, { shell: false });
    const projects = await pageInvoke(page, 'get_projects_from_db');
    assert.deepEqual(
      projects.map((p) => p.path),
      [path.join(app.root, 'Game', 'Game.uproject')],
    );
    assert.equal(await showPicture(page, path.join(linkData, 'previews', 'Chair.png')), 1);
    // A `..` that stays inside the folder is the same file.
    assert.equal(await showPicture(page, path.join(linkData, 'previews') + '/../previews/Chair.png'), 1);
  });

  it('refuses the same picture through .., a symbolic link out of the folder, or elsewhere', async (t) => {
    // Each refusal is a failed load in the page.
    const { page } = await app.open(t, {
      shell: false,
      errors: [/Failed to load resource: the server responded with a status of 403/],
    });
    const refused = [
      linkData + '/../Saved/Chair.png',
      path.join(linkData, 'escape.png'),
      path.join(linkData, 'out', 'Chair.png'),
      path.join(elsewhere, 'Chair.png'),
      path.join(app.root, 'Game', 'Saved', 'Chair.png'),
    ];
    for (const p of refused) {
      assert.equal(await statusOf(page, p), 403, p);
      assert.equal(await showPicture(page, p), 0, p);
    }
  });
});
