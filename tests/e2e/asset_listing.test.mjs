// The asset listing through the loopback door, on a library filled by the sample command's
// --index: pages under every sort cover the 1,000 generated assets once, the id listing is
// their concatenation, and the details answer complete records.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';

const RECORD_KEYS = [
  'id',
  'name',
  'path',
  'assetType',
  'assetClass',
  'topLevelFolder',
  'fileSizeKb',
  'previewPath',
  'previewCount',
  'tags',
  'collections',
  'projectId',
  'projectName',
  'sizeBytes',
  'totalSizeBytes',
  'polyCount',
  'mtime',
  'rating',
  'createdAt',
  'isFavorite',
  'folderStructure',
  'usesPluginContent',
  'dimensions',
  'description',
  'projectEngineVersion',
  'projectPath',
  'assetGroup',
  'approxSizeX',
  'approxSizeY',
  'approxSizeZ',
  'dependencyPathsJson',
  'dependencySizesJson',
  'pluginDependenciesJson',
  'typeDataJson',
];

describe('the asset listing over the door', () => {
  const { invoke } = generatedProjects({
    projects: ['--assets', '1000', '--seed', '5', '--malformed', '0', '--path-variants', '0'],
  });

  const sorts = [
    ['name', 'asc'],
    ['mtime', 'desc'],
    ['size', 'asc'],
    ['polyCount', 'desc'],
    ['createdAt', 'asc'],
    ['rating', 'asc'],
    ['projectName', 'desc'],
    ['random', 'asc'],
  ];
  const requests = [
    ...sorts.map(([field, direction]) => ({ sort: [{ field, direction }], limit: 200 })),
    { filter: { randomSeed: -42 }, limit: 200 },
  ];

  for (const request of requests) {
    it(`pages cover every asset once: ${JSON.stringify(request.sort ?? request.filter)}`, async () => {
      const seen = [];
      let cursor;
      for (let n = 0; n < 20; n++) {
        const answer = await invoke('page', { request: { ...request, cursor } });
        assert.ok('ok' in answer, JSON.stringify(answer));
        const page = answer.ok;
        assert.deepEqual(Object.keys(page), ['items', 'total', 'cursorNext']);
        assert.equal(page.total, 1000);
        seen.push(...page.items.map((a) => a.id));
        if (page.cursorNext === null) break;
        cursor = page.cursorNext;
      }
      assert.equal(seen.length, 1000);
      assert.equal(new Set(seen).size, 1000);
      const ids = (await invoke('get_asset_ids_by_page', { request })).ok;
      assert.deepEqual(ids, seen);
    });
  }

  it('answers complete records in the details', async () => {
    const ids = (await invoke('get_asset_ids_by_page', { request: {} })).ok.slice(0, 25);
    const records = (await invoke('get_assets_details', { assetIds: [...ids].reverse() })).ok;
    assert.deepEqual(
      records.map((r) => r.id),
      [...ids].reverse(),
    );
    for (const r of records) assert.deepEqual(Object.keys(r), RECORD_KEYS);
    const one = (await invoke('get_asset_details', { assetId: ids[0] })).ok;
    assert.deepEqual(Object.keys(one), RECORD_KEYS);
    assert.deepEqual(one, records.at(-1));
    const missing = await invoke('get_asset_details', { assetId: 987654321 });
    assert.ok(missing.err.startsWith('Failed to query asset details: '), missing.err);
    assert.ok(missing.err.includes('no rows'), missing.err);
  });

  it('refuses a request of the wrong type', async () => {
    const answer = await invoke('page', { request: 'all' });
    assert.equal(
      answer.err,
      'invalid args `request` for command `page`: invalid type: string "all", expected struct PageRequest',
    );
  });
});
