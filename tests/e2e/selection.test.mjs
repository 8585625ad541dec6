// The selection figures, the asset types, the description and the source check through the
// loopback door, on a generated project indexed before the door starts.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';

describe('selection figures and source checks on an indexed library', () => {
  let projectId;
  let first;
  let second;
  const app = generatedProjects({
    projects: ['--assets', '30', '--seed', '5', '--malformed', '0', '--path-variants', '0'],
    prepare({ sql }) {
      projectId = Number(sql('SELECT id FROM projects'));
      [first, second] = sql('SELECT id FROM assets ORDER BY id LIMIT 2').split('\n').map(Number);
      // Two assets of known sizes and no shared content.
      sql(
        `UPDATE assets SET size_bytes = 1536, source_rel_path = 'Content/Fixture/A.uasset', dependency_sizes_json = NULL WHERE id = ${first};` +
          `UPDATE assets SET size_bytes = 2048, source_rel_path = 'Content/Fixture/B.uasset', dependency_sizes_json = NULL WHERE id = ${second};`,
      );
    },
  });
  const { sql } = app;

  it('answers the aggregated properties with their keys in order, and refuses an empty selection', async () => {
    const figures = (await app.invoke('get_aggregated_properties', { assetIds: [first, second] })).ok;
    assert.deepEqual(Object.keys(figures), [
      'totalSize',
      'types',
      'commonTags',
      'mixedTagsCount',
      'commonCollections',
      'mixedCollectionsCount',
      'totalPolyCount',
    ]);
    assert.equal(figures.totalSize, 3584);
    assert.deepEqual(await app.invoke('get_aggregated_properties', { assetIds: [] }), { err: 'No assets selected' });
  });

  it('counts the selection size once per package, written as a double', async () => {
    assert.equal(
      await app.server.invokeRaw('calculate_selection_size', { assetIds: [first, second, first] }),
      '{"ok":3584.0}',
    );
  });

  it('lists the asset types in byte order', async () => {
    const types = (await app.invoke('get_asset_types')).ok;
    const stored = sql("SELECT DISTINCT asset_type FROM assets WHERE asset_type != '' ORDER BY asset_type").split('\n');
    assert.deepEqual(types, stored);
    assert.deepEqual(
      types,
      [...types].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b))),
    );
  });

  it('finds an asset by a word of its new description', async () => {
    assert.deepEqual(await app.invoke('set_asset_description', { assetId: second, description: 'quokkalike mossy' }), {
      ok: null,
    });
    const page = (await app.invoke('page', { request: { filter: { search: 'quokkalike' } } })).ok;
    assert.deepEqual(
      page.items.map((a) => a.id),
      [second],
    );
  });

  it('answers Removed for an asset whose metadata folder was deleted, and its row is gone', async () => {
    const [uproject, metaDir] = sql(
      `SELECT p.path, a.meta_dir_rel FROM assets a JOIN projects p ON p.id = a.project_id WHERE a.id = ${first}`,
    ).split('|');
    rmSync(path.join(path.dirname(uproject), metaDir), { recursive: true });
    const checks = (await app.invoke('validate_asset_sources', { assetIds: [first], projectId })).ok;
    assert.deepEqual(checks, [{ assetId: first, status: 'Removed' }]);
    assert.equal(sql(`SELECT COUNT(*) FROM assets WHERE id = ${first}`), '0');
  });
});
