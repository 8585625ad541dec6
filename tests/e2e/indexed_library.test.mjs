// A library filled by the asset pass, served through the loopback door without a browser: the
// statistics and the project listing count the generated assets, and a stored preview picture
// is served through the asset protocol.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { indexedSampleLibrary, startServe } from './harness.mjs';

describe('a library indexed from generated exports', () => {
  let root;
  let dataDir;
  let summary;
  let server;
  const invoke = (cmd, args = {}) => server.invoke(cmd, args);

  before(async () => {
    // 1,000 assets, every record well formed and every Path its own.
    ({ root, dataDir, summary } = indexedSampleLibrary('indexed', ['--assets', '1000', '--seed', '3', '--malformed', '0', '--path-variants', '0']));
    server = await startServe({ localAppData: dataDir });
  });

  after(async () => {
    await server?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('indexed every generated asset', () => {
    const [project] = summary.projects;
    assert.equal(project.assets, 1000);
    assert.deepEqual(project.index, { skipped: 0, updated: 0, inserted: 1000, deleted: 0, errors: [] });
  });

  it('counts the assets in the statistics and the project listing', async () => {
    const stats = (await invoke('get_db_stats')).ok;
    assert.equal(stats.totalAssets, 1000);
    assert.equal(stats.totalProjects, 1);
    assert.deepEqual(stats.indexedProjects, ['Sample1']);
    // The project list speaks camelCase; the indexed-projects list keeps the column's name.
    const projects = (await invoke('get_projects_from_db')).ok;
    assert.equal(projects.length, 1);
    assert.equal(projects[0].assetCount, 1000);
    assert.equal(projects[0].path, summary.projects[0].uproject);
    const indexed = (await invoke('get_all_projects')).ok;
    assert.deepEqual(indexed.map((p) => [p.name, p.asset_count]), [['Sample1', 1000]]);
  });

  it('serves a stored preview picture', async () => {
    const previews = execFileSync('sqlite3', [
      path.join(dataDir, 'Orlix', 'orlix.db'),
      "SELECT preview_path FROM assets WHERE preview_path LIKE '%.png' ORDER BY id LIMIT 1",
    ])
      .toString()
      .trim();
    assert.ok(previews.endsWith('.png'), previews);
    const res = await fetch(`${server.origin}/asset/${encodeURIComponent(previews)}`, {
      headers: { Authorization: `Bearer ${server.token}` },
    });
    assert.equal(res.status, 200);
    assert.deepEqual(Buffer.from(await res.arrayBuffer()), readFileSync(previews));
  });
});
