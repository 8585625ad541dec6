// The collection commands through the loopback door on a library indexed from generated
// exports: the tree, memberships, the data-version stamp and covers.
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';

describe('collections through the loopback door', () => {
  const app = generatedProjects({ projects: ['--assets', '20', '--seed', '5', '--malformed', '0'] });
  const { invoke, ok } = app;
  let assetIds;
  const listed = async (id) => (await ok('list_collections')).find((c) => c.id === id);

  before(async () => {
    assetIds = await ok('get_asset_ids_by_page', { request: { limit: 100 } });
    assert.equal(assetIds.length, 20);
  });

  it('create_collection answers the new record', async () => {
    const made = await ok('create_collection', { name: 'Props' });
    assert.match(made.id, /^[A-Za-z0-9_-]{10}$/);
    assert.deepEqual(Object.keys(made), [
      'id',
      'name',
      'order',
      'type',
      'isSystem',
      'createdAt',
      'updatedAt',
      'itemCount',
    ]);
    assert.equal(made.type, 'user');
  });

  it('add_assets_to_collection shows in the count and moves the stamp', async () => {
    await ok('create_collection', { name: 'Shelf', id: 'shelf' });
    const before = (await ok('get_collections_data_version')).version;
    assert.equal(await ok('add_assets_to_collection', { collectionId: 'shelf', assetIds: assetIds.slice(0, 3) }), null);
    assert.equal((await listed('shelf')).itemCount, 3);
    assert.notEqual((await ok('get_collections_data_version')).version, before);
  });

  it('get_collection_assets answers the ids', async () => {
    await ok('create_collection', { name: 'Ids', id: 'ids' });
    await ok('add_assets_to_collection', { collectionId: 'ids', assetIds: [assetIds[4], assetIds[5]] });
    const ids = await ok('get_collection_assets', { collectionId: 'ids' });
    assert.deepEqual(
      ids.sort((a, b) => a - b),
      [assetIds[4], assetIds[5]].sort((a, b) => a - b),
    );
  });

  it('rename_collection renames', async () => {
    await ok('create_collection', { name: 'Old', id: 'ren' });
    await ok('rename_collection', { id: 'ren', newName: 'Новий' });
    assert.equal((await listed('ren')).name, 'Новий');
  });

  it('update_collection_color with null removes the key', async () => {
    await ok('create_collection', { name: 'Coloured', id: 'col' });
    await ok('update_collection_color', { collectionId: 'col', color: '#123456' });
    assert.equal((await listed('col')).color, '#123456');
    await ok('update_collection_color', { collectionId: 'col', color: null });
    assert.ok(!('color' in (await listed('col'))));
  });

  it('update_collection_hierarchy into itself is refused', async () => {
    await ok('create_collection', { name: 'Self', id: 'self' });
    assert.deepEqual(
      await invoke('update_collection_hierarchy', { collectionId: 'self', parentId: 'self', orderIndex: 0 }),
      {
        err: "Cannot move collection 'self' into itself.",
      },
    );
  });

  it('ids that name the system, nothing or the Trash are refused, and nothing changes', async () => {
    await ok('create_collection', { name: 'Mine', id: 'mine' });
    const before = await ok('list_collections');
    const cases = [
      ['create_collection', { name: 'U', id: 'system:unsorted' }, 'This id is reserved'],
      ['create_collection', { name: 'P', id: 'project-999' }, 'This id is reserved'],
      ['create_collection', { name: 'T', parentId: 'system:trash' }, 'A collection cannot be put in the Trash'],
      [
        'update_collection_hierarchy',
        { collectionId: 'mine', parentId: 'system:trash', orderIndex: 0 },
        'A collection cannot be put in the Trash',
      ],
      ['delete_collection_cover', { collectionId: 'nowhere' }, 'Collection not found: nowhere'],
      ['restore_tag', { tagId: 987654 }, 'Tag not found: 987654'],
      ['delete_project_tag', { tagId: 987654 }, 'Project tag not found: 987654'],
      ['restore_project_tag', { tagId: 987654 }, 'Project tag not found: 987654'],
    ];
    for (const [cmd, args, err] of cases) assert.deepEqual(await invoke(cmd, args), { err }, cmd);
    assert.deepEqual(await ok('list_collections'), before);
  });

  it('delete_collection refuses the trash and removes a subtree', async () => {
    assert.deepEqual(await invoke('delete_collection', { id: 'system:trash' }), {
      err: 'Cannot delete system collections',
    });
    await ok('create_collection', { name: 'Parent', id: 'parent' });
    await ok('create_collection', { name: 'Kid', id: 'kid', parentId: 'parent' });
    await ok('delete_collection', { id: 'parent' });
    const ids = (await ok('list_collections')).map((c) => c.id);
    assert.ok(!ids.includes('parent') && !ids.includes('kid'), ids.join(','));
  });

  it('remove_assets_from_collection removes', async () => {
    await ok('create_collection', { name: 'Out', id: 'out' });
    await ok('add_assets_to_collection', { collectionId: 'out', assetIds: [assetIds[6], assetIds[7]] });
    await ok('remove_assets_from_collection', { collectionId: 'out', assetIds: [assetIds[6]] });
    assert.deepEqual(await ok('get_collection_assets', { collectionId: 'out' }), [assetIds[7]]);
  });

  it('remove_assets_from_all_user_collections keeps favourites', async () => {
    const id = assetIds[8];
    await ok('create_collection', { name: 'All', id: 'all' });
    await ok('add_assets_to_collection', { collectionId: 'all', assetIds: [id] });
    await ok('add_assets_to_collection', { collectionId: 'system:favorites', assetIds: [id] });
    await ok('remove_assets_from_all_user_collections', { assetIds: [id] });
    assert.deepEqual(await ok('get_collection_assets', { collectionId: 'all' }), []);
    assert.ok((await ok('get_collection_assets', { collectionId: 'system:favorites' })).includes(id));
  });

  describe('covers', () => {
    // A 1x1 PNG.
    const png = () =>
      Buffer.from(
        'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
        'base64',
      );
    const served = app.fetchAsset;

    it('save_collection_cover from a path answers a path the asset protocol serves', async () => {
      await ok('create_collection', { name: 'Covered', id: 'covered' });
      const source = path.join(app.root, 'cover.png');
      writeFileSync(source, png());
      const cover = await ok('save_collection_cover', { collectionId: 'covered', imagePath: source });
      const res = await served(cover);
      assert.equal(res.status, 200);
      assert.deepEqual([...new Uint8Array(await res.arrayBuffer()).slice(0, 3)], [0xff, 0xd8, 0xff]);
    });

    it('save_collection_cover_bytes answers a path the asset protocol serves', async () => {
      await ok('create_collection', { name: 'Bytes', id: 'bytes' });
      const cover = await ok('save_collection_cover_bytes', { collectionId: 'bytes', imageData: [...png()] });
      assert.equal((await served(cover)).status, 200);
      assert.equal((await listed('bytes')).coverPath, cover);
    });

    it('delete_collection_cover removes the file and the coverPath key', async () => {
      await ok('create_collection', { name: 'Gone', id: 'gone' });
      const cover = await ok('save_collection_cover_bytes', { collectionId: 'gone', imageData: [...png()] });
      assert.equal(await ok('delete_collection_cover', { collectionId: 'gone' }), null);
      assert.equal(existsSync(cover), false);
      assert.ok(!('coverPath' in (await listed('gone'))));
    });
  });
});
