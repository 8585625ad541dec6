import { get, writable } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { dispatch } from '../../core/window-events';
import type { RepoAsset } from '../../repo/core-repo';
import { ActionQueue, changeIds } from '../../stores/action-queue.svelte';
import { PropertiesPanel, type PanelRepo, type PanelSelection, type TagDoor } from './properties-panel.svelte';

// One asset shown in the single view, over a repository whose stored tags the test changes,
// and a tag door whose list can be refused; its writes go through `queue` when given.
function shownAsset(queue?: ActionQueue) {
  const stored = { tags: ['alpha'] as string[] };
  const allTags = [
    { id: 1, name: 'alpha', tagType: 'custom', createdAt: 0, assetCount: 1 },
    { id: 2, name: 'beta', tagType: 'custom', createdAt: 0, assetCount: 0 },
    { id: 3, name: 'gamma', tagType: 'auto', createdAt: 0, assetCount: 0 },
  ];
  const asset = (): RepoAsset =>
    ({
      id: '7',
      path: '',
      name: 'Rock',
      ext: '',
      type: 'other',
      size: 0,
      mtime: 0,
      rating: 0,
      projectId: '1',
      projectName: 'P',
      tags: [...stored.tags],
      collections: [],
      isFavorite: false,
    }) as unknown as RepoAsset;
  const repo = {
    getAssetDetails: vi.fn(async () => asset()),
    getCollectionStats: vi.fn(async () => ({})),
    calculateSelectionSize: vi.fn(async () => 0),
    getAggregatedProperties: vi.fn(async () => ({})),
    listCollections: vi.fn(async () => [{ id: 'c1', name: 'Crates' }]),
    removeFromCollection: vi.fn(async () => {}),
  } as unknown as PanelRepo;
  const door = {
    allTags: vi.fn(async () => allTags),
    addTags: vi.fn(async () => null),
    removeTags: vi.fn(async () => null),
  } as unknown as TagDoor;
  const selection = writable<PanelSelection>({
    workspace: 'ue-lib',
    assetIds: [7],
    folderIds: [],
    projectIds: [],
    virtual: { selectAllMode: false, totalCount: null, deselectedAssetIds: [] },
    effectiveCount: 1,
    primary: 7,
    filter: {} as PanelSelection['filter'],
    search: '',
    sidebarIds: [],
    activeId: null,
  });
  const panel = new PropertiesPanel({
    selection,
    reloadSignal: writable(null),
    repo,
    door,
    reloadCollections: async () => {},
    queue,
  });
  return { panel, repo, door, stored };
}

const tagsShown = (p: PropertiesPanel) => get(p.single).details?.tags;

afterEach(() => vi.restoreAllMocks());

describe('the Properties panel hears the other views', () => {
  it('tags another view added to the shown asset are appended by name, once', async () => {
    const { panel, repo } = shownAsset();
    const stop = panel.start();
    await vi.waitFor(() => expect(tagsShown(panel)).toEqual(['alpha']));
    dispatch('tagsAdded', { assetIds: [3, 7], tagIds: [1, 2, 3, 99] });
    await vi.waitFor(() => expect(tagsShown(panel)).toEqual(['alpha', 'beta', 'gamma']));
    expect(repo.getAssetDetails).toHaveBeenCalledTimes(1);
    stop();
  });

  it.each([
    ['its own announcement', { assetIds: [7], tagIds: [2], source: 'PropertiesPanel' as const }],
    ['another asset', { assetIds: [8], tagIds: [2] }],
    ['no tags', { assetIds: [7], tagIds: [] }],
  ])('ignores %s', async (_name, detail) => {
    const { panel, door } = shownAsset();
    const stop = panel.start();
    await vi.waitFor(() => expect(tagsShown(panel)).toEqual(['alpha']));
    dispatch('tagsAdded', detail);
    await Promise.resolve();
    await Promise.resolve();
    expect(door.allTags).not.toHaveBeenCalled();
    expect(tagsShown(panel)).toEqual(['alpha']);
    stop();
  });

  it('a refused tag list logs and loads the details again', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { panel, repo, door, stored } = shownAsset();
    const stop = panel.start();
    await vi.waitFor(() => expect(tagsShown(panel)).toEqual(['alpha']));
    vi.mocked(door.allTags).mockRejectedValueOnce(new Error('locked'));
    stored.tags = ['alpha', 'beta'];
    dispatch('tagsAdded', { assetIds: [7], tagIds: [2] });
    await vi.waitFor(() => expect(tagsShown(panel)).toEqual(['alpha', 'beta']));
    expect(err).toHaveBeenCalledWith('[PropertiesPanel] Failed to update tags locally:', expect.any(Error));
    expect(repo.getAssetDetails).toHaveBeenCalledTimes(2);
    stop();
  });

  it('a deleted tag loads the details again; after the panel stops nothing is heard', async () => {
    const { panel, repo, stored } = shownAsset();
    const stop = panel.start();
    await vi.waitFor(() => expect(tagsShown(panel)).toEqual(['alpha']));
    stored.tags = [];
    dispatch('tagDeleted', { tagId: 1 });
    await vi.waitFor(() => expect(tagsShown(panel)).toEqual([]));
    stop();
    stored.tags = ['alpha'];
    dispatch('tagDeleted', { tagId: 1 });
    dispatch('tagsAdded', { assetIds: [7], tagIds: [2] });
    await new Promise((r) => setTimeout(r, 10));
    expect(repo.getAssetDetails).toHaveBeenCalledTimes(2);
    expect(tagsShown(panel)).toEqual([]);
  });
});

describe("the Properties panel's writes in the page's action queue", () => {
  it('a tag added, a tag removed and a collection left wait for the running action, each by its name', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const queue = new ActionQueue(() => () => {}, changeIds('page'));
    const { panel, repo, door } = shownAsset(queue);
    const stop = panel.start();
    await vi.waitFor(() => expect(tagsShown(panel)).toEqual(['alpha']));
    let open!: () => void;
    const trashing = queue.run('Move to Trash', 100000, () => new Promise<void>((r) => (open = r)));
    await panel.openInput('tag');
    panel.setText('tag', 'beta');
    const writes = [panel.addTag(), panel.removeTag('alpha'), panel.removeFromCollection('Crates')];
    await vi.waitFor(() => expect(queue.waitingNames).toEqual(['Add Tag', 'Remove Tag', 'Remove from Collection']));
    expect(door.addTags).not.toHaveBeenCalled();
    expect(door.removeTags).not.toHaveBeenCalled();
    expect(repo.removeFromCollection).not.toHaveBeenCalled();
    expect(get(panel.tagInput).busy).toBe(true);

    open();
    await Promise.all([trashing, ...writes]);
    // Each write is sent with the id of its own action's change.
    expect(door.addTags).toHaveBeenCalledWith([7], [2], 'page:2');
    expect(door.removeTags).toHaveBeenCalledWith([7], [1], 'page:3');
    expect(repo.removeFromCollection).toHaveBeenCalledWith('c1', [7], 'page:4');
    expect(tagsShown(panel)).toEqual(['beta']);
    expect(get(panel.tagInput).open).toBe(false);
    expect(queue.busy).toBe(false);
    stop();
  });
});
