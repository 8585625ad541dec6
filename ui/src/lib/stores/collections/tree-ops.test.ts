import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flatVisible, type TreeNode } from './tree';
import { TreeOps, type HierarchyRepo } from './tree-ops';

const node = (id: string, parentId: string | null, orderIndex: number): TreeNode => ({
  id,
  name: id,
  parentId,
  orderIndex,
  itemCount: 0,
});

// p: a, b, c   q   (p and a expanded)
function setup() {
  const nodes = writable<readonly TreeNode[]>([
    node('p', null, 0),
    node('a', 'p', 0),
    node('b', 'p', 1),
    node('c', 'p', 2),
    node('q', null, 1),
  ]);
  const expanded = writable<ReadonlySet<string>>(new Set(['p', 'a']));
  const saved: ReadonlySet<string>[] = [];
  const setExpanded = (ids: ReadonlySet<string>) => {
    expanded.set(ids);
    saved.push(ids);
  };
  const calls: [string, string | null, number][] = [];
  const refuse = new Set<string>();
  const repo: HierarchyRepo = {
    updateCollectionHierarchy: vi.fn(async (id: string, parent: string | null, order: number) => {
      calls.push([id, parent, order]);
      if (refuse.has(id)) throw new Error(`refused ${id}`);
    }),
  };
  const ops = new TreeOps({ nodes, expanded, setExpanded });
  const shape = () => get(nodes).map((n) => `${n.id}:${n.parentId ?? '-'}:${n.orderIndex}`);
  // The rows as the tree shows them with every node open.
  const rows = () => flatVisible(get(nodes), new Set(get(nodes).map((n) => n.id))).map((n) => n.id);
  return { nodes, expanded, saved, calls, refuse, repo, ops, shape, rows };
}

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => errors.mockRestore());

describe('moveNode', () => {
  it('saves every node of the list it joined, and of the list it left when the parent changed', async () => {
    const t = setup();
    expect(await t.ops.moveNode('a', 'q', 'after', t.repo)).toBe(true);
    expect(t.calls.sort()).toEqual([
      ['a', null, 2],
      ['b', 'p', 0],
      ['c', 'p', 1],
      ['p', null, 0],
      ['q', null, 1],
    ]);
    // The moved node arrives collapsed, and the rows of the touched lists take their new order.
    expect([...get(t.expanded)]).toEqual(['p']);
    expect(t.rows()).toEqual(['p', 'b', 'c', 'q', 'a']);
  });

  it('within one list saves only that list', async () => {
    const t = setup();
    await t.ops.moveNode('c', 'a', 'before', t.repo);
    expect(t.calls.map((c) => c[0]).sort()).toEqual(['a', 'b', 'c']);
    expect(t.rows()).toEqual(['p', 'c', 'a', 'b', 'q']);
  });

  it.each([
    ['onto itself', 'a', 'a', 'inside'],
    ['into its own branch', 'p', 'a', 'inside'],
    ['onto an unknown row', 'a', 'zz', 'after'],
  ] as const)('changes and sends nothing %s', async (_, dragged, target, zone) => {
    const t = setup();
    const before = t.shape();
    expect(await t.ops.moveNode(dragged, target, zone, t.repo)).toBe(false);
    expect(t.shape()).toEqual(before);
    expect(t.calls).toEqual([]);
  });

  it('a refused save restores the nodes and the expanded set, logs and passes the error on', async () => {
    const t = setup();
    t.refuse.add('b');
    const before = get(t.nodes);
    await expect(t.ops.moveNode('a', null, 'root', t.repo)).rejects.toThrow('refused b');
    expect(get(t.nodes)).toBe(before);
    expect([...get(t.expanded)].sort()).toEqual(['a', 'p']);
    expect([...t.saved.at(-1)!].sort()).toEqual(['a', 'p']);
    expect(errors).toHaveBeenCalledWith(
      '❌ [CollectionsTree] Failed to persist move, rolling back:',
      expect.any(Error),
    );
  });
});

describe('branches and colours', () => {
  it('expandBranch opens the node and its descendants that have children; collapseBranch closes them', () => {
    const t = setup();
    t.nodes.update((l) => [...l, node('a1', 'a', 0), node('a2', 'a1', 0)]);
    t.ops.collapseBranch('p');
    expect([...get(t.expanded)]).toEqual([]);
    t.ops.expandBranch('p');
    expect([...get(t.expanded)].sort()).toEqual(['a', 'a1', 'p']);
  });

  it.each([
    ['#ff0000', '#ff0000'],
    ['', null],
    [null, null],
  ])('updateNodeColor %j → %j', (color, stored) => {
    const t = setup();
    t.ops.updateNodeColor('b', color);
    expect(get(t.nodes).find((n) => n.id === 'b')?.color).toBe(stored);
  });
});
