import { describe, expect, it } from 'vitest';
import { ALL, FAVORITES, LAST_CHILD_ORDER, planDrop, TRASH, UNSORTED, type DropRequest } from './drop-rules';

const A = 'col-a';
const B = 'col-b';
const C = 'col-c';
const ids = [1, 2, 3];

function request(over: Partial<DropRequest>): DropRequest {
  return {
    draggedAssetIds: ids,
    draggedFolderIds: [],
    targetId: B,
    targetType: 'sidebar-collection',
    targetZone: 'inside',
    sourceCollectionId: A,
    userCollectionIds: [A, B, C],
    modifiers: { shiftKey: false, altKey: false },
    ...over,
  };
}

const removedFrom = (...cols: string[]) =>
  cols.map((c) => ({ name: 'collectionsChanged', detail: { assetIds: ids, collectionIds: [c], action: 'removed' } }));
const addB = { op: 'addToCollection', collectionId: B, assetIds: ids };
const removeAll = { op: 'removeFromAllUserCollections', assetIds: ids };

describe('dropping assets', () => {
  // source, target, modifiers → commands in order, action, reason, cards taken out of the grid
  const cases: [string, Partial<DropRequest>, object[], string, string | undefined, number[] | undefined][] = [
    [
      'A onto B moves',
      {},
      [addB, { op: 'removeFromCollection', collectionId: A, assetIds: ids }],
      'moved',
      'collection-move',
      ids,
    ],
    [
      'A onto B with Shift copies',
      { modifiers: { shiftKey: true, altKey: false } },
      [addB],
      'copied',
      'collection-copy',
      undefined,
    ],
    [
      'A onto B with Alt leaves them only in B',
      { modifiers: { shiftKey: false, altKey: true } },
      [addB, removeAll, addB],
      'moved',
      'collection-move',
      ids,
    ],
    [
      'Alt wins over Shift',
      { modifiers: { shiftKey: true, altKey: true } },
      [addB, removeAll, addB],
      'moved',
      'collection-move',
      ids,
    ],
    ['All onto B adds and the grid stays', { sourceCollectionId: ALL }, [addB], 'moved', 'collection-move', undefined],
    [
      'Alt from All onto B: the grid stays',
      { sourceCollectionId: ALL, modifiers: { shiftKey: false, altKey: true } },
      [addB, removeAll, addB],
      'moved',
      'collection-move',
      undefined,
    ],
    [
      'Unsorted onto B leaves the Unsorted view even with Shift',
      { sourceCollectionId: UNSORTED, modifiers: { shiftKey: true, altKey: false } },
      [addB],
      'copied',
      'collection-copy',
      ids,
    ],
    [
      'Favorites onto B adds and keeps the view',
      { sourceCollectionId: FAVORITES },
      [addB],
      'moved',
      'collection-move',
      undefined,
    ],
    [
      'A onto Unsorted removes from every collection',
      { targetId: UNSORTED },
      [removeAll],
      'removed',
      'moved-to-unsorted',
      ids,
    ],
    [
      'All onto All-entry removes but the grid stays',
      { sourceCollectionId: ALL, targetId: UNSORTED },
      [removeAll],
      'removed',
      'moved-to-unsorted',
      undefined,
    ],
    [
      'A onto Trash trashes',
      { targetId: TRASH },
      [{ op: 'moveToTrash', assetIds: ids }],
      'trashed',
      'moved-to-trash',
      ids,
    ],
    [
      'A onto Favorites marks them',
      { targetId: FAVORITES },
      [{ op: 'toggleFavorites', assetIds: ids, on: true }],
      'copied',
      undefined,
      undefined,
    ],
    [
      'Trash onto B restores into B',
      { sourceCollectionId: TRASH },
      [{ op: 'restoreFromTrash', assetIds: ids }, addB],
      'restored',
      'restored-from-trash',
      ids,
    ],
    [
      'Trash onto All restores unsorted',
      { sourceCollectionId: TRASH, targetId: ALL },
      [{ op: 'restoreFromTrash', assetIds: ids }, removeAll],
      'restored',
      'restored-from-trash',
      ids,
    ],
    [
      'Trash onto Favorites restores, unlinks and marks',
      { sourceCollectionId: TRASH, targetId: FAVORITES },
      [{ op: 'restoreFromTrash', assetIds: ids }, removeAll, { op: 'toggleFavorites', assetIds: ids, on: true }],
      'restored',
      'restored-from-trash',
      ids,
    ],
  ];
  it.each(cases)('%s', (_name, over, commands, action, reason, removed) => {
    const { commands: got, result } = planDrop(request(over));
    expect(got).toEqual(commands);
    expect(result.action).toBe(action);
    expect(result.shouldReloadAssetsReason).toBe(reason);
    expect(result.optimisticUpdates.removeFromGrid).toEqual(removed);
    expect(result.success && result.shouldReloadCollections).toBe(true);
  });

  it('marks favourites on Favorites and unmarks them on Trash', () => {
    expect(planDrop(request({ targetId: FAVORITES })).result.optimisticUpdates).toEqual({ addToFavorites: ids });
    expect(
      planDrop(request({ sourceCollectionId: TRASH, targetId: FAVORITES })).result.optimisticUpdates.addToFavorites,
    ).toEqual(ids);
    expect(planDrop(request({ targetId: TRASH })).result.optimisticUpdates.removeFromFavorites).toEqual(ids);
  });

  it('sends one removal event per user collection whenever assets leave all of them', () => {
    expect(planDrop(request({ targetId: UNSORTED })).result.eventsToDispatch).toEqual(removedFrom(A, B, C));
    expect(planDrop(request({ sourceCollectionId: TRASH, targetId: FAVORITES })).result.eventsToDispatch).toEqual(
      removedFrom(A, B, C),
    );
    // With Alt the target keeps them.
    expect(planDrop(request({ modifiers: { shiftKey: false, altKey: true } })).result.eventsToDispatch).toEqual(
      removedFrom(A, C),
    );
    expect(planDrop(request({})).result.eventsToDispatch).toBeUndefined();
    expect(planDrop(request({ targetId: TRASH })).result.eventsToDispatch).toBeUndefined();
  });

  it('keeps only loaded assets that are not favourites yet when dropped on Favorites', () => {
    const marks = new Map([
      [1, true],
      [2, false],
    ]);
    const favoriteOf = (id: number) => marks.get(id);
    const plan = planDrop(request({ targetId: FAVORITES, favoriteOf }));
    expect(plan.commands).toEqual([{ op: 'toggleFavorites', assetIds: [2], on: true }]);
    expect(plan.result.affectedAssetIds).toEqual([2]);
    // All favourites already (or not loaded): nothing happens.
    const none = planDrop(request({ targetId: FAVORITES, draggedAssetIds: [1, 3], favoriteOf }));
    expect(none.commands).toEqual([]);
    expect(none.result.action).toBe('none');
    expect(none.result.shouldReloadCollections).toBe(false);
  });

  it.each([
    ['a dragged folder is the target', { draggedFolderIds: [B], draggedAssetIds: [] }],
    ['cards dropped on their own view', { targetId: A }],
    ['Trash onto Trash', { sourceCollectionId: TRASH, targetId: TRASH }],
    ['Unsorted onto Unsorted', { sourceCollectionId: UNSORTED, targetId: UNSORTED }],
    ['only folders onto a system entry', { draggedAssetIds: [], draggedFolderIds: [C], targetId: TRASH }],
    ['an asset card is no item target', { targetType: 'asset-card' as const }],
  ])('does nothing when %s', (_name, over) => {
    const plan = planDrop(request(over));
    expect(plan.commands).toEqual([]);
    expect(plan.result.action).toBe('none');
  });
});

describe('dropping folders', () => {
  it.each([
    ['before', 'before'],
    ['after', 'after'],
    ['inside', 'inside'],
  ] as const)('onto a tree row %s it moves the node there', (_n, zone) => {
    const plan = planDrop(request({ draggedAssetIds: [], draggedFolderIds: [C], targetZone: zone }));
    expect(plan.commands).toEqual([{ op: 'moveNode', folderId: C, targetId: B, zone }]);
    expect(plan.result.affectedFolderIds).toEqual([C]);
    expect(plan.result.optimisticUpdates.removeFromGrid).toBeUndefined();
  });

  it('onto a folder card makes each its last child, after the assets are moved', () => {
    const plan = planDrop(request({ draggedFolderIds: [C, 'col-d'], targetType: 'gallery-folder' }));
    expect(plan.commands).toEqual([
      addB,
      { op: 'removeFromCollection', collectionId: A, assetIds: ids },
      { op: 'updateCollectionHierarchy', folderId: C, parentId: B, orderIndex: LAST_CHILD_ORDER },
      { op: 'updateCollectionHierarchy', folderId: 'col-d', parentId: B, orderIndex: LAST_CHILD_ORDER },
    ]);
  });

  it('a folder card and a tree row treat the same assets alike', () => {
    const card = planDrop(request({ targetType: 'gallery-folder', modifiers: { shiftKey: true, altKey: false } }));
    expect(card.commands).toEqual([addB]);
    expect(card.result.action).toBe('copied');
  });
});
