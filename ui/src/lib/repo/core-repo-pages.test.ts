import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
// The signal each abortable call carried.
const signals: (AbortSignal | undefined)[] = [];
vi.mock('../core/ipc', () => ({
  invoke: (...args: unknown[]) => invoke(...args),
  invokeAbortable: (cmd: string, args: unknown, signal?: AbortSignal) => {
    signals.push(signal);
    return invoke(cmd, args);
  },
  assetUrl: (p: string) => `asset:${p}`,
}));

const { repo } = await import('./core-repo');

describe('the gallery requests of the repository', () => {
  beforeEach(() => {
    invoke.mockReset();
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  it('sends a page request in the backend form, leaving out a missing cursor, and answers a null cursor', async () => {
    invoke.mockResolvedValue({ items: [{ id: 4, name: 'Rock', path: 'a/Rock.uasset' }], total: 9 });
    const page = await repo.page({
      filter: { search: ' rock ' },
      sort: { key: 'name', dir: 'desc' },
      limit: 500,
      cursor: null,
    });
    expect(invoke).toHaveBeenCalledWith('page', {
      request: { filter: { search: 'rock' }, sort: [{ field: 'name', direction: 'desc' }], limit: 500 },
    });
    expect(page).toMatchObject({ total: 9, cursorNext: null, items: [{ id: '4', name: 'Rock', ext: 'uasset' }] });
    invoke.mockResolvedValue({ items: [], total: 9, cursorNext: 'k1' });
    expect((await repo.page({ cursor: 'k0' })).cursorNext).toBe('k1');
    expect(invoke).toHaveBeenLastCalledWith('page', { request: { cursor: 'k0' } });
    // A page of a place the grid may leave goes with its abort.
    const gone = new AbortController();
    await repo.page({ offset: 7000 }, gone.signal);
    expect(signals.at(-1)).toBe(gone.signal);
  });

  it.each([
    [null, 'Failed to load paginated assets: Invalid response from backend'],
    [{ total: 3 }, 'Failed to load paginated assets: Invalid response from backend'],
    [{ items: [null], total: 1 }, 'Failed to load paginated assets: asset record is not an object'],
  ])('refuses the answer %j', async (answer, message) => {
    invoke.mockResolvedValue(answer);
    await expect(repo.page({})).rejects.toMatchObject({ name: 'RepoError', code: 'INTERNAL', message });
  });

  it('answers source checks with the interface ids and passes failures on', async () => {
    invoke.mockResolvedValue([{ assetId: 3, status: 'MissingSource' }]);
    expect(await repo.validateAssetSources(2, [3])).toEqual([{ id: 3, status: 'MissingSource' }]);
    expect(invoke).toHaveBeenCalledWith('validate_asset_sources', { assetIds: [3], projectId: 2 });
    invoke.mockRejectedValue(new Error('Project path unreachable'));
    await expect(repo.validateAssetSources(2, [3])).rejects.toThrow('Project path unreachable');
  });

  it('moves assets to the trash through the trash collection, and nothing for none', async () => {
    invoke.mockResolvedValue(null);
    await repo.moveToTrash([]);
    expect(invoke).not.toHaveBeenCalled();
    await repo.moveToTrash([5, 6]);
    expect(invoke).toHaveBeenCalledWith('add_assets_to_collection', { collectionId: 'system:trash', assetIds: [5, 6] });
  });
});
