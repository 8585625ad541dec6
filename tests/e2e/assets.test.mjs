// The asset protocol through the loopback door: pictures inside a registered project's
// link-data folder load; the same picture reached any other way is refused.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openApp, startServe, pageInvoke } from './harness.mjs';

// A 1x1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

const sqlText = (s) => `'${s.replaceAll("'", "''")}'`;

describe('asset protocol', () => {
  let root;
  let linkData;
  let elsewhere;
  let server;
  let browser;

  before(async () => {
    root = mkdtempSync(path.join(tmpdir(), 'orlix-e2e-assets-'));
    const dataDir = path.join(root, 'appdata');
    mkdirSync(dataDir);
    // The first start creates the library.
    const first = await startServe({ localAppData: dataDir });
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
      path.join(dataDir, 'Orlix', 'orlix.db'),
      `INSERT INTO projects (name, path, uuid, last_seen_at) VALUES ('Game', ${sqlText(uproject)}, ` +
        `'3f2a9c1e-5b7d-4e8f-9a0b-1c2d3e4f5a6b', 1)`,
    ]);
    server = await startServe({ localAppData: dataDir });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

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
  const statusOf = (page, p) =>
    page.evaluate((p) => fetch(globalThis.__orlix.assetUrl(p)).then((r) => r.status), p);

  it('shows a preview from the registered project', async () => {
    const page = await openApp(browser, server);
    const projects = await pageInvoke(page, 'get_projects_from_db');
    assert.deepEqual(
      projects.map((p) => p.path),
      [path.join(root, 'Game', 'Game.uproject')],
    );
    assert.equal(await showPicture(page, path.join(linkData, 'previews', 'Chair.png')), 1);
    // A `..` that stays inside the folder is the same file.
    assert.equal(await showPicture(page, path.join(linkData, 'previews') + '/../previews/Chair.png'), 1);
    await page.close();
  });

  it('refuses the same picture through .., a symbolic link out of the folder, or elsewhere', async () => {
    const page = await openApp(browser, server);
    const refused = [
      linkData + '/../Saved/Chair.png',
      path.join(linkData, 'escape.png'),
      path.join(linkData, 'out', 'Chair.png'),
      path.join(elsewhere, 'Chair.png'),
      path.join(root, 'Game', 'Saved', 'Chair.png'),
    ];
    for (const p of refused) {
      assert.equal(await statusOf(page, p), 403, p);
      assert.equal(await showPicture(page, p), 0, p);
    }
    await page.close();
  });
});
