import { describe, expect, it } from 'vitest';
import { planDrop, type DropRequest } from './drop-rules';
import { runDropPlan, type DropRunner } from './drop-run';

// A runner that records each call and refuses the one named.
function recorder(refuse?: string) {
  const log: string[] = [];
  const step = (name: string) => async () => {
    log.push(name);
    if (name === refuse) throw new Error(`${name} refused`);
  };
  const changes: { name: string; ids: number[]; steps: unknown[] }[] = [];
  const run: DropRunner = {
    changeMemberships: async (name, ids, steps) => {
      changes.push({ name, ids, steps });
      await step('change')();
    },
    moveNode: step('move-node'),
    updateCollectionHierarchy: step('hierarchy'),
  };
  return { log, run, changes };
}

const request = (over: Partial<DropRequest>): DropRequest => ({
  draggedAssetIds: [1, 2],
  draggedFolderIds: [],
  targetId: 'b',
  targetType: 'sidebar-collection',
  targetZone: 'inside',
  sourceCollectionId: 'a',
  userCollectionIds: ['a', 'b'],
  modifiers: { shiftKey: false, altKey: false },
  ...over,
});

const altMove = planDrop(request({ draggedFolderIds: ['f'], modifiers: { shiftKey: false, altKey: true } }));

describe('running a drop', () => {
  it("sends the assets' commands as one change, then moves the folders", async () => {
    const r = recorder();
    await runDropPlan(altMove, r.run);
    expect(r.log).toEqual(['change', 'move-node']);
    expect(r.changes).toEqual([
      {
        name: 'Move to Collection',
        ids: [1, 2],
        steps: [
          { op: 'add', collectionId: 'b' },
          { op: 'removeFromAllUserCollections' },
          { op: 'add', collectionId: 'b' },
        ],
      },
    ]);
  });

  it('stops at a refused change: no folder moves after it', async () => {
    const r = recorder('change');
    await expect(runDropPlan(altMove, r.run)).rejects.toThrow('change refused');
    expect(r.log).toEqual(['change']);
  });

  it.each([
    [
      request({}),
      'Move to Collection',
      [
        { op: 'add', collectionId: 'b' },
        { op: 'remove', collectionId: 'a' },
      ],
    ],
    [
      request({ modifiers: { shiftKey: true, altKey: false } }),
      'Add to Collection',
      [{ op: 'add', collectionId: 'b' }],
    ],
    [request({ targetId: 'system:trash' }), 'Move to Trash', [{ op: 'add', collectionId: 'system:trash' }]],
    [request({ targetId: 'system:all' }), 'Remove from Collections', [{ op: 'removeFromAllUserCollections' }]],
    [
      request({ sourceCollectionId: 'system:trash', targetId: 'system:favorites' }),
      'Restore from Trash',
      [
        { op: 'remove', collectionId: 'system:trash' },
        { op: 'removeFromAllUserCollections' },
        { op: 'add', collectionId: 'system:favorites' },
      ],
    ],
    [
      request({ targetId: 'system:favorites', favoriteOf: () => false }),
      'Add to Favorites',
      [{ op: 'add', collectionId: 'system:favorites' }],
    ],
  ])('a drop is one named change (%#)', async (req, name, steps) => {
    const r = recorder();
    const plan = planDrop(req);
    await runDropPlan(plan, r.run);
    expect(r.changes).toEqual([{ name, ids: [1, 2], steps }]);
    expect(plan.change).toEqual({ name, assetIds: [1, 2], steps });
  });
});
