// Tags, the asset trash, statistics, project collections and project tags through the
// loopback door, on a library indexed from generated exports.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';

describe('organising a generated library', () => {
  const app = generatedProjects({
    projects: ['--assets', '40', '--seed', '5', '--malformed', '0', '--path-variants', '0'],
  });
  const { sql, ok } = app;
  let projectId;
  const assetsFolder = (id) => path.join(app.projectFolder(), sql(`SELECT meta_dir_rel FROM assets WHERE id = ${id}`));

  before(() => {
    projectId = Number(sql('SELECT id FROM projects'));
  });

  it('creates, links, deletes and restores an asset tag', async () => {
    const tag = await ok('create_tag', { name: 'zzqmarker' });
    assert.ok((await ok('get_all_tags')).some((t) => t.id === tag.id));
    const asset = Number(sql('SELECT id FROM assets ORDER BY id LIMIT 1'));
    assert.equal(await ok('add_tags_to_assets', { assetIds: [asset], tagIds: [tag.id] }), null);
    const found = await ok('page', { request: { filter: { search: 'zzqmarker' } } });
    assert.deepEqual(
      found.items.map((a) => a.id),
      [asset],
    );
    await ok('remove_tags_from_assets', { assetIds: [asset], tagIds: [tag.id] });
    assert.equal((await ok('page', { request: { filter: { search: 'zzqmarker' } } })).total, 0);
    await ok('delete_tag', { tagId: tag.id });
    assert.ok((await ok('get_all_tags', { includeDeleted: true })).some((t) => t.id === tag.id));
    await ok('restore_tag', { tagId: tag.id });
    assert.ok((await ok('get_all_tags')).some((t) => t.id === tag.id));
  });

  it('empties the trash of trashed assets only, then deletes chosen ones', async () => {
    const ids = sql('SELECT id FROM assets ORDER BY id LIMIT 5').split('\n').map(Number);
    const folders = Object.fromEntries(ids.map((id) => [id, assetsFolder(id)]));
    for (const id of ids) assert.ok(existsSync(folders[id]), folders[id]);
    sql(
      `INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES (${ids[0]}, 'system:trash', 0), (${ids[1]}, 'system:trash', 0)`,
    );
    assert.equal(await ok('empty_trash'), 2);
    assert.deepEqual(
      ids.map((id) => existsSync(folders[id])),
      [false, false, true, true, true],
    );

    sql(
      `INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES (${ids[2]}, 'system:trash', 0), (${ids[3]}, 'system:trash', 0)`,
    );
    assert.equal(await ok('delete_assets_from_trash', { assetIds: [ids[2], ids[4]] }), 1);
    assert.deepEqual(
      ids.slice(2).map((id) => existsSync(folders[id])),
      [false, true, true],
    );
    assert.equal(sql("SELECT COUNT(*) FROM asset_collections WHERE collection_id = 'system:trash'"), '1');
  });

  it('counts a two-asset collection', async () => {
    const ids = sql('SELECT id FROM assets ORDER BY id DESC LIMIT 2').split('\n').map(Number);
    sql(
      "INSERT INTO collections (id, name, order_index, type, created_at, updated_at) VALUES ('pair', 'Pair', 0, 'user', 0, 0)",
    );
    sql(
      `INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES (${ids[0]}, 'pair', 0), (${ids[1]}, 'pair', 0)`,
    );
    const stats = await ok('get_collection_stats', { collectionIds: ['pair'] });
    assert.equal(stats.name, 'Pair');
    assert.equal(stats.assetCount, 2);
  });

  it('arranges projects in collections', async () => {
    const made = await ok('create_project_collection', { id: 'pcol-a', name: 'Games' });
    assert.equal(made.orderIndex, 0);
    await ok('create_project_collection', { id: 'pcol-b', name: 'Child', parentId: 'pcol-a' });
    assert.deepEqual((await ok('list_project_collections')).map((c) => c.id).sort(), ['pcol-a', 'pcol-b']);
    assert.equal(await ok('rename_project_collection', { id: 'pcol-a', newName: 'Shooters' }), true);
    assert.equal(await ok('add_projects_to_collection', { projectIds: [projectId], collectionId: 'pcol-a' }), 1);
    assert.deepEqual(await ok('get_project_collection_members', { collectionId: 'pcol-a' }), [projectId]);
    assert.equal(await ok('remove_projects_from_collection', { projectIds: [projectId], collectionId: 'pcol-a' }), 1);
    const cycle = await app.invoke('update_project_collection_hierarchy', {
      updates: [['pcol-a', 'pcol-b', 0]],
    });
    assert.equal(cycle.err, 'Failed to update hierarchy for pcol-a: cycle');
    assert.equal((await ok('list_project_collections')).find((c) => c.id === 'pcol-a').parentId, null);
    assert.equal(await ok('delete_project_collection', { id: 'pcol-a' }), true);
  });

  it('tags projects', async () => {
    const tag = await ok('create_project_tag', { name: 'Shipped' });
    assert.ok((await ok('get_all_project_tags')).some((t) => t.id === tag.id));
    await ok('add_tags_to_projects', { projectIds: [projectId], tagIds: [tag.id] });
    assert.deepEqual(await ok('get_project_tag_ids', { projectId }), [tag.id]);
    await ok('remove_tags_from_projects', { projectIds: [projectId], tagIds: [tag.id] });
    assert.deepEqual(await ok('get_project_tag_ids', { projectId }), []);
    await ok('add_tags_to_projects', { projectIds: [projectId], tagIds: [tag.id] });
    await ok('delete_project_tag', { tagId: tag.id });
    assert.deepEqual(await ok('get_project_tag_ids', { projectId }), []);
    await ok('restore_project_tag', { tagId: tag.id });
    assert.deepEqual(await ok('get_project_tag_ids', { projectId }), [tag.id]);
  });
});
