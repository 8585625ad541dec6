import { describe, expect, it } from 'vitest';
import { buildBackendPageRequest, loadPreview, parseIdsStrict, translateCoreAsset } from './core-repo';

describe('page request mapping', () => {
  it.each([
    [{ filter: { search: '   ', types: [], collectionIdsAny: [] } }, {}],
    [{ filter: { favorites: false } }, { filter: { favorites: false } }],
    [
      { filter: { search: ' chair ', types: ['Mesh'], randomSeed: 7 } },
      { filter: { search: 'chair', types: ['Mesh'], randomSeed: 7 } },
    ],
    [{ sort: { key: 'polyCount', dir: 'desc' } }, { sort: [{ field: 'polyCount', direction: 'desc' }] }],
    [{ sort: { key: 'weight', dir: 'DESC' } }, { sort: [{ field: 'name', direction: 'asc' }] }],
    [
      { limit: 50, cursor: null },
      { limit: 50, cursor: null },
    ],
    [{ cursor: 'abc' }, { cursor: 'abc' }],
  ])('%j → %j', (req, expected) => {
    expect(buildBackendPageRequest(req)).toEqual(expected);
  });

  it('parses ids by their decimal prefix and refuses text without one', () => {
    expect(parseIdsStrict(['12a', '7'])).toEqual([12, 7]);
    expect(() => parseIdsStrict(['abc'])).toThrow('Invalid asset ID: abc (expected number)');
    // Integers pass as they are; any other number is read as its text is.
    expect(parseIdsStrict([5, '6', 7.9, -3])).toEqual([5, 6, 7, -3]);
    expect(() => parseIdsStrict([Number.NaN])).toThrow('Invalid asset ID: NaN (expected number)');
  });
});

describe('translateCoreAsset', () => {
  it('fills defaults for a bare record', () => {
    expect(translateCoreAsset({})).toEqual({
      id: '0',
      path: '',
      name: '',
      ext: '',
      type: 'other',
      size: 0,
      mtime: 0,
      rating: 0,
      projectId: '0',
      projectName: '',
      tags: [],
      collections: [],
      isFavorite: false,
    });
  });

  it.each([
    [{ assetType: 'MaterialInstance' }, 'ue_material'],
    [{ assetType: 'Static_Mesh' }, 'ue_staticmesh'],
    [{ assetType: 'WidgetBlueprint' }, 'ue_blueprint'],
    [{ assetType: 'SoundWave' }, 'other'],
  ])('maps %j to %s', (raw, type) => {
    expect(translateCoreAsset(raw).type).toBe(type);
  });

  it('keeps approximate size, parsed JSON members and drops the unusable ones', () => {
    const a = translateCoreAsset({
      id: 5,
      path: 'C:\\P\\Chair.UASSET',
      previewPath: '  ',
      approxSizeX: 3,
      dependencyPathsJson: '["/Game/A"]',
      dependencySizesJson: '{bad',
      pluginDependenciesJson: '["", "Niagara", 3]',
      typeDataJson: '',
      totalSizeBytes: 10,
      projectId: 2,
    });
    expect(a).toMatchObject({
      id: '5',
      ext: 'uasset',
      approxSize: { x: 3, y: 0, z: 0 },
      dependencyPaths: ['/Game/A'],
      pluginDependencies: ['Niagara'],
      totalSize: 10,
      projectId: '2',
    });
    expect(a).not.toHaveProperty('thumbPath');
    expect(a).not.toHaveProperty('dependencySizes');
    expect(a).not.toHaveProperty('typeData');
    expect(translateCoreAsset({ approxSizeX: 0, approxSizeY: 0, approxSizeZ: 0 })).not.toHaveProperty('approxSize');
  });
});

describe('loadPreview', () => {
  const asset = (p: string) => `asset:${p}`;
  it.each([
    ['', null],
    ['/home/u/P/OrlixLinkData/a.png', 'asset:/home/u/P/OrlixLinkData/a.png'],
    ['C:\\Projects\\P\\OrlixLinkData\\a.png', 'asset:C:\\Projects\\P\\OrlixLinkData\\a.png'],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['data:text/html,<b>x</b>', 'asset:data:text/html,<b>x</b>'],
    ['https://example.com/a.png', null],
    ['http://example.com/a.png', null],
  ])('%s → %s', (path, expected) => {
    expect(loadPreview(path, asset)).toBe(expected);
  });
});
