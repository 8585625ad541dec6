import { describe, expect, it } from 'vitest';
import { planDrop } from './drop-rules';
import { runDropCommands, type DropRunner } from './drop-run';

// A runner that records each call and refuses the one named.
function recorder(refuse?: string) {
  const log: string[] = [];
  const step = (name: string) => async () => {
    log.push(name);
    if (name === refuse) throw new Error(`${name} refused`);
  };
  const run: DropRunner = {
    restoreFromTrash: step('restore'),
    moveToTrash: step('trash'),
    toggleFavorites: step('favorite'),
    removeFromAllUserCollections: step('unlink-all'),
    addToCollection: step('add'),
    removeFromCollection: step('remove'),
    moveNode: step('move-node'),
    updateCollectionHierarchy: step('hierarchy'),
  };
  return { log, run };
}

const altMove = planDrop({
  draggedAssetIds: [1, 2],
  draggedFolderIds: ['f'],
  targetId: 'b',
  targetType: 'sidebar-collection',
  targetZone: 'inside',
  sourceCollectionId: 'a',
  userCollectionIds: ['a', 'b'],
  modifiers: { shiftKey: false, altKey: true },
});

describe('running a drop', () => {
  it('runs the commands in order', async () => {
    const r = recorder();
    await runDropCommands(altMove.commands, r.run);
    expect(r.log).toEqual(['add', 'unlink-all', 'add', 'move-node']);
  });

  it('stops at the first refusal: assets the target refused are never unlinked from their collections', async () => {
    const r = recorder('add');
    await expect(runDropCommands(altMove.commands, r.run)).rejects.toThrow('add refused');
    expect(r.log).toEqual(['add']);
  });
});
