// A library filled by the asset pass, served through the loopback door without a browser: the
// statistics and the project listing count the generated assets, and a stored preview picture
// is served through the asset protocol.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';

describe('a library indexed from generated exports', () => {
  // 1,000 assets, every record well formed and every Path its own.
  const app = generatedProjects({
    projects: ['--assets', '1000', '--seed', '3', '--malformed', '0', '--path-variants', '0'],
  });
  const { invoke } = app;

  it('indexed every generated asset', () => {
    const [project] = app.summary.projects;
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
    assert.equal(projects[0].path, app.summary.projects[0].uproject);
    const indexed = (await invoke('get_all_projects')).ok;
    assert.deepEqual(
      indexed.map((p) => [p.name, p.asset_count]),
      [['Sample1', 1000]],
    );
  });

  it('serves a stored preview picture', async () => {
    const previews = app.sql("SELECT preview_path FROM assets WHERE preview_path LIKE '%.png' ORDER BY id LIMIT 1");
    assert.ok(previews.endsWith('.png'), previews);
    const res = await app.fetchAsset(previews);
    assert.equal(res.status, 200);
    assert.deepEqual(Buffer.from(await res.arrayBuffer()), readFileSync(previews));
  });
});
