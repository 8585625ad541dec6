import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('../core/ipc', () => ({ invoke: (...a: unknown[]) => invoke(...a), assetUrl: (p: string) => p }));

const { CoreRepo } = await import('./core-repo');

beforeEach(() => {
  invoke.mockReset();
  invoke.mockResolvedValue(null);
});

describe('collection methods', () => {
  it.each([
    [
      'createCollection',
      (r: InstanceType<typeof CoreRepo>) => r.createCollection('N'),
      ['create_collection', { name: 'N', parentId: null }],
    ],
    [
      'createCollection with an id',
      (r: InstanceType<typeof CoreRepo>) => r.createCollection('My Game', null, 'project-4'),
      ['create_collection', { name: 'My Game', parentId: null, id: 'project-4' }],
    ],
    [
      'toggleFavorites on',
      (r: InstanceType<typeof CoreRepo>) => r.toggleFavorites(['12a', '7'], true),
      ['add_assets_to_collection', { collectionId: 'system:favorites', assetIds: [12, 7] }],
    ],
    [
      'toggleFavorites off',
      (r: InstanceType<typeof CoreRepo>) => r.toggleFavorites(['3'], false),
      ['remove_assets_from_collection', { collectionId: 'system:favorites', assetIds: [3] }],
    ],
    [
      'moveToTrash',
      (r: InstanceType<typeof CoreRepo>) => r.moveToTrash(['3']),
      ['add_assets_to_collection', { collectionId: 'system:trash', assetIds: [3] }],
    ],
    [
      'restoreFromTrash',
      (r: InstanceType<typeof CoreRepo>) => r.restoreFromTrash(['3']),
      ['remove_assets_from_collection', { collectionId: 'system:trash', assetIds: [3] }],
    ],
    [
      'updateCollectionHierarchy',
      (r: InstanceType<typeof CoreRepo>) => r.updateCollectionHierarchy('c', null, 2),
      ['update_collection_hierarchy', { collectionId: 'c', parentId: null, orderIndex: 2 }],
    ],
  ])('%s sends its command', async (_name, call, expected) => {
    await call(new CoreRepo());
    expect(invoke.mock.calls).toEqual([expected]);
  });

  it('emptyTrash answers the count the core deleted and wraps a failure', async () => {
    const r = new CoreRepo();
    invoke.mockResolvedValueOnce(3);
    expect(await r.emptyTrash()).toBe(3);
    expect(invoke.mock.calls).toEqual([['empty_trash', {}]]);
    invoke.mockRejectedValueOnce('database is locked');
    await expect(r.emptyTrash()).rejects.toMatchObject({
      name: 'RepoError',
      message: 'Failed to empty trash: database is locked',
    });
  });

  it('sends nothing for empty lists and fails bad ids before any call', async () => {
    const r = new CoreRepo();
    await r.toggleFavorites([], true);
    await r.moveToTrash([]);
    await r.restoreFromTrash([]);
    await expect(r.addToCollection('c', ['abc'])).rejects.toThrow(
      'Failed to add assets to collection: Invalid asset ID: abc (expected number)',
    );
    expect(invoke).not.toHaveBeenCalled();
  });

  it('announces membership changes that happened and every hierarchy call', async () => {
    const r = new CoreRepo();
    const heard: string[] = [];
    const stop = r.onCollectionChange((c) => heard.push(c));
    await r.moveToTrash(['1']);
    invoke.mockRejectedValueOnce('locked');
    await expect(r.removeFromCollection('c', ['1'])).rejects.toThrow('Failed to remove assets from collection: locked');
    invoke.mockRejectedValueOnce('locked');
    await expect(r.updateCollectionHierarchy('c', 'p', 0)).rejects.toThrow(
      'Failed to update collection hierarchy: locked',
    );
    stop();
    await r.addToCollection('c', ['1']);
    expect(heard).toEqual(['membership', 'hierarchy']);
  });

  it('wraps a failed listing and nests the inner failure for favourites', async () => {
    const r = new CoreRepo();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    invoke.mockRejectedValueOnce(new Error('disk I/O error'));
    await expect(r.listCollections()).rejects.toMatchObject({
      name: 'RepoError',
      code: 'INTERNAL',
      message: 'Failed to list collections: disk I/O error',
    });
    expect(console.error).toHaveBeenCalledWith('[CoreRepo]', '❌ Помилка listCollections:', expect.any(Error));
    invoke.mockRejectedValueOnce(new Error('no such asset'));
    await expect(r.toggleFavorites(['1'], true)).rejects.toThrow(
      'Failed to toggle favorites: Failed to add assets to collection: no such asset',
    );
  });
});

describe('deleting from the trash and tagging a whole view', () => {
  it('deleteAssetsFromTrash sends the ids as numbers, answers the count and announces the change', async () => {
    const r = new CoreRepo();
    const heard: string[] = [];
    r.onCollectionChange((c) => heard.push(c));
    invoke.mockResolvedValueOnce(2);
    expect(await r.deleteAssetsFromTrash(['4', 9])).toBe(2);
    expect(invoke.mock.calls).toEqual([['delete_assets_from_trash', { assetIds: [4, 9] }]]);
    expect(heard).toEqual(['membership']);
  });

  it('deleteAssetsFromTrash answers 0 for no ids without a call, and fails bad ids before any call', async () => {
    const r = new CoreRepo();
    const heard: string[] = [];
    r.onCollectionChange((c) => heard.push(c));
    expect(await r.deleteAssetsFromTrash([])).toBe(0);
    await expect(r.deleteAssetsFromTrash(['x'])).rejects.toMatchObject({
      name: 'RepoError',
      code: 'INTERNAL',
      message: 'Failed to delete assets from trash: Invalid asset ID: x (expected number)',
    });
    invoke.mockRejectedValueOnce('Path escapes the project: /etc');
    await expect(r.deleteAssetsFromTrash(['1'])).rejects.toThrow(
      'Failed to delete assets from trash: Path escapes the project: /etc',
    );
    expect(invoke.mock.calls).toEqual([['delete_assets_from_trash', { assetIds: [1] }]]);
    expect(heard).toEqual(['membership']);
  });

  it('aiTagByFilter sends the backend request of the view and passes failures through unchanged', async () => {
    const r = new CoreRepo();
    invoke.mockResolvedValueOnce(1200);
    const request = {
      filter: { collectionIdsAny: ['c1'], search: '  ' },
      sort: { key: 'name', dir: 'asc' as const },
      limit: 500000,
    };
    expect(await r.aiTagByFilter(request)).toBe(1200);
    expect(invoke.mock.calls).toEqual([
      [
        'ai_tag_by_filter',
        {
          request: { filter: { collectionIdsAny: ['c1'] }, sort: [{ field: 'name', direction: 'asc' }], limit: 500000 },
        },
      ],
    ]);
    invoke.mockRejectedValueOnce('AI tagging module is disabled or not initialized');
    await expect(r.aiTagByFilter({})).rejects.toBe('AI tagging module is disabled or not initialized');
  });
});
