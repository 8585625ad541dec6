import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('../core/ipc', () => ({ invoke: (...a: unknown[]) => invoke(...a), assetUrl: (p: string) => p }));

const { CoreRepo, emptyAggregate, emptyCollectionStats } = await import('./core-repo');

beforeEach(() => {
  invoke.mockReset();
  invoke.mockResolvedValue(null);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('figures for the properties panel', () => {
  it.each([
    [
      'statistics with a filter',
      (r: InstanceType<typeof CoreRepo>) => r.getCollectionStats(['c1'], { search: ' rock ', types: [] }),
      ['get_collection_stats', { collectionIds: ['c1'], filter: { search: 'rock' } }],
    ],
    [
      'statistics without a filter',
      (r: InstanceType<typeof CoreRepo>) => r.getCollectionStats(['system:root'], {}),
      ['get_collection_stats', { collectionIds: ['system:root'] }],
    ],
    [
      'selection size, a bad id as null',
      (r: InstanceType<typeof CoreRepo>) => r.calculateSelectionSize(['4', 'x', 9]),
      ['calculate_selection_size', { assetIds: [4, null, 9] }],
    ],
    [
      'details of an id text',
      (r: InstanceType<typeof CoreRepo>) => r.getAssetDetails('17'),
      ['get_asset_details', { assetId: 17 }],
    ],
    [
      'aggregate, bad ids dropped',
      (r: InstanceType<typeof CoreRepo>) => r.getAggregatedProperties(['x']),
      ['get_aggregated_properties', { assetIds: [] }],
    ],
  ])('%s', async (_name, call, expected) => {
    invoke.mockResolvedValue({ id: 17 });
    await call(new CoreRepo());
    expect(invoke.mock.calls).toEqual([expected]);
  });

  it('answers the stand-by values instead of failing for statistics and size', async () => {
    const r = new CoreRepo();
    invoke.mockRejectedValue(new Error('database is locked'));
    expect(await r.getCollectionStats(['c1'])).toEqual(emptyCollectionStats());
    expect(await r.calculateSelectionSize([1])).toBe(0);
    expect(console.error).toHaveBeenCalledWith('[CoreRepo]', '❌ Failed to get collection stats:', expect.any(Error));
    expect(console.error).toHaveBeenCalledWith('[CoreRepo]', 'Error calculating selection size:', expect.any(Error));
  });

  it('answers an empty aggregate without a call and wraps the failures of the others', async () => {
    const r = new CoreRepo();
    expect(await r.getAggregatedProperties([])).toEqual(emptyAggregate());
    expect(invoke).not.toHaveBeenCalled();
    await expect(r.getAssetDetails('abc')).rejects.toMatchObject({
      code: 'INVALID_ARGUMENT',
      message: 'Invalid asset ID: abc',
    });
    expect(invoke).not.toHaveBeenCalled();
    invoke.mockRejectedValue(new Error('no such asset'));
    await expect(r.getAssetDetails(5)).rejects.toMatchObject({
      code: 'INTERNAL',
      message: 'Failed to get asset details: no such asset',
    });
    await expect(r.getAggregatedProperties(['5'])).rejects.toThrow(
      'Failed to get aggregated properties: no such asset',
    );
  });

  it('translates the details record', async () => {
    invoke.mockResolvedValue({
      id: 3,
      name: 'Rock',
      path: '/p/Rock.uasset',
      sizeBytes: 1536,
      tags: ['a'],
      pluginDependenciesJson: '["Water"]',
    });
    const a = await new CoreRepo().getAssetDetails(3);
    expect(a).toMatchObject({ id: '3', name: 'Rock', size: 1536, tags: ['a'], pluginDependencies: ['Water'] });
  });
});
