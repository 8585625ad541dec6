import { describe, expect, it } from 'vitest';
import { nextCollectionSelection, type CollectionSelectionState } from './selection';
import { systemEntries } from './system-entries';
import { flatVisible, getAllDescendants, moveNodeLocal, withSubtreeCounts, type TreeNode } from './tree';

describe('subtree counts', () => {
  it('adds every descendant to its ancestors', () => {
    const out = withSubtreeCounts([
      { id: 'p', parentId: null, itemCount: 2 },
      { id: 'a', parentId: 'p', itemCount: 3 },
      { id: 'b', parentId: 'p', itemCount: 4 },
      { id: 'c', parentId: 'b', itemCount: 1 },
      { id: 'lonely' },
    ]);
    expect(Object.fromEntries(out.map((r) => [r.id, r.itemCount]))).toEqual({ p: 10, a: 3, b: 5, c: 1, lonely: 0 });
  });

  it('counts 2 + 3 + 4 as 9', () => {
    const out = withSubtreeCounts([
      { id: 'p', itemCount: 2 },
      { id: 'a', parentId: 'p', itemCount: 3 },
      { id: 'b', parentId: 'p', itemCount: 4 },
    ]);
    expect(out[0].itemCount).toBe(9);
  });

  it('ends on a parent cycle in damaged data', () => {
    const out = withSubtreeCounts([
      { id: 'x', parentId: 'y', itemCount: 1 },
      { id: 'y', parentId: 'x', itemCount: 1 },
    ]);
    expect(out.map((r) => r.itemCount)).toEqual([2, 1]);
  });
});

// root: A (B (D), C), E
const node = (id: string, parentId: string | null, orderIndex: number): TreeNode => ({
  id,
  name: id,
  parentId,
  orderIndex,
});
const tree = (): TreeNode[] => [
  node('A', null, 0),
  node('E', null, 1),
  node('B', 'A', 0),
  node('C', 'A', 1),
  node('D', 'B', 0),
];
const layout = (nodes: TreeNode[]) =>
  Object.fromEntries(
    [...new Set(nodes.map((n) => n.parentId ?? 'root'))].map((p) => [
      p,
      nodes
        .filter((n) => (n.parentId ?? 'root') === p)
        .sort((a, b) => a.orderIndex - b.orderIndex)
        .map((n) => `${n.id}${n.orderIndex}`)
        .join(' '),
    ]),
  );

describe('moveNodeLocal', () => {
  it.each([
    ['before a sibling', 'C', 'B', 'before', { root: 'A0 E1', A: 'C0 B1', B: 'D0' }],
    ['after the last root node', 'B', 'E', 'after', { root: 'A0 E1 B2', A: 'C0', B: 'D0' }],
    ['inside another branch, with its subtree', 'B', 'E', 'inside', { root: 'A0 E1', A: 'C0', E: 'B0', B: 'D0' }],
    ['to the root', 'D', null, 'root', { root: 'A0 E1 D2', A: 'B0 C1' }],
    ['before a node of a deeper level', 'E', 'D', 'before', { root: 'A0', A: 'B0 C1', B: 'E0 D1' }],
  ] as const)('%s', (_name, dragged, target, zone, expected) => {
    const out = moveNodeLocal({ nodes: tree(), expanded: new Set() }, dragged, target, zone);
    expect(out && layout(out.nodes)).toEqual(expected);
  });

  it.each([
    ['onto itself', 'A', 'A', 'inside'],
    ['before its own grandchild', 'A', 'D', 'before'],
    ['inside its own child', 'A', 'B', 'inside'],
    ['an unknown node', 'Z', 'A', 'inside'],
    ['an unknown target', 'B', 'Z', 'after'],
  ] as const)('changes nothing when moved %s', (_name, dragged, target, zone) => {
    const before = tree();
    expect(moveNodeLocal({ nodes: before, expanded: new Set() }, dragged, target, zone)).toBeNull();
    expect(before).toEqual(tree());
  });

  it('collapses the moved subtree and leaves the input untouched', () => {
    const nodes = tree();
    const expanded = new Set(['A', 'B', 'E']);
    const out = moveNodeLocal({ nodes, expanded }, 'A', 'E', 'inside')!;
    expect([...out.expanded]).toEqual(['E']);
    expect([...expanded]).toEqual(['A', 'B', 'E']);
    expect(nodes.find((n) => n.id === 'A')!.parentId).toBeNull();
  });

  it.each([
    // dragged, target, zone → subtree totals after the move (own counts A1 B2 C3 D4 E5)
    ['B', 'E', 'inside', { A: 4, B: 6, C: 3, D: 4, E: 11 }],
    ['D', null, 'root', { A: 6, B: 2, C: 3, D: 4, E: 5 }],
    ['E', 'D', 'inside', { A: 15, B: 11, C: 3, D: 9, E: 5 }],
    ['C', 'B', 'before', { A: 10, B: 6, C: 3, D: 4, E: 5 }],
  ] as const)('counts the subtrees %s left and joined anew (%s %s)', (dragged, target, zone, totals) => {
    const own: Record<string, number> = { A: 1, B: 2, C: 3, D: 4, E: 5 };
    const counted = withSubtreeCounts(tree().map((n) => ({ ...n, itemCount: own[n.id] })));
    const out = moveNodeLocal({ nodes: counted, expanded: new Set() }, dragged, target, zone)!;
    expect(Object.fromEntries(out.nodes.map((n) => [n.id, n.itemCount]))).toEqual(totals);
  });

  it('walks a chain 5,000 deep without running out of stack', () => {
    const depth = 5000;
    const chain: TreeNode[] = Array.from({ length: depth }, (_, i) => ({
      ...node(`n${i}`, i ? `n${i - 1}` : null, 0),
      itemCount: 1,
    }));
    const counted = withSubtreeCounts(chain);
    expect(counted[0].itemCount).toBe(depth);
    expect(getAllDescendants('n0', chain)).toHaveLength(depth - 1);
    const all = new Set(chain.map((n) => n.id));
    expect(flatVisible(chain, all).at(-1)).toMatchObject({ id: `n${depth - 1}`, level: depth - 1 });
    const moved = moveNodeLocal({ nodes: counted, expanded: new Set() }, `n${depth - 1}`, null, 'root')!;
    expect(moved.nodes.find((n) => n.id === 'n0')!.itemCount).toBe(depth - 1);
  });

  it('lists descendants depth-first and the visible rows with their depth', () => {
    expect(getAllDescendants('A', tree())).toEqual(['B', 'D', 'C']);
    expect(flatVisible(tree(), new Set(['A'])).map((n) => `${n.id}${n.level}`)).toEqual(['A0', 'B1', 'C1', 'E0']);
  });
});

describe('collection selection', () => {
  const visibleOrder = ['system:all', 'a', 'b', 'c', 'd', 'e', 'a'];
  const state = (over: Partial<CollectionSelectionState> = {}): CollectionSelectionState => ({
    selected: [],
    anchor: null,
    activeId: null,
    history: null,
    ...over,
  });

  it.each([
    ['plain click', state({ selected: ['a', 'b'], anchor: 'a' }), 'c', {}, ['c'], 'c', 'c'],
    [
      'shift from the anchor',
      state({ selected: ['b'], anchor: 'b', activeId: 'b' }),
      'e',
      { shiftKey: true },
      ['b', 'c', 'd', 'e'],
      'b',
      'e',
    ],
    ['shift upwards', state({ selected: ['d'], anchor: 'd' }), 'b', { shiftKey: true }, ['b', 'c', 'd'], 'd', 'b'],
    [
      'ctrl+shift adds without duplicates',
      state({ selected: ['a', 'c'], anchor: 'c' }),
      'e',
      { shiftKey: true, ctrlKey: true },
      ['a', 'c', 'd', 'e'],
      'c',
      'e',
    ],
    [
      'shift without a visible anchor starts at the last selected',
      state({ selected: ['b'], anchor: 'gone' }),
      'd',
      { shiftKey: true },
      ['b', 'c', 'd'],
      'gone',
      'd',
    ],
    ['ctrl adds and anchors', state({ selected: ['a'], anchor: 'a' }), 'c', { ctrlKey: true }, ['a', 'c'], 'c', 'c'],
    ['meta removes', state({ selected: ['a', 'c'], anchor: 'c' }), 'c', { metaKey: true }, ['a'], 'a', 'a'],
  ])('%s', (_name, s, nodeId, modifiers, selected, anchor, activate) => {
    const step = nextCollectionSelection(s, { nodeId, modifiers, visibleOrder });
    // The anchor that is no longer selected moves to the last selected id.
    const expectedAnchor = selected.includes(anchor) ? anchor : selected[selected.length - 1];
    expect(step).toMatchObject({ selected, anchor: expectedAnchor, activate, cleared: false });
  });

  it('empties the selection with ctrl on the only selected one, keeping the active collection', () => {
    const step = nextCollectionSelection(state({ selected: ['a'], anchor: 'a', activeId: 'a' }), {
      nodeId: 'a',
      modifiers: { ctrlKey: true },
    });
    expect(step).toEqual({ selected: [], anchor: null, history: null, activate: null, cleared: true });
  });

  it('clears the selection and activates a system node', () => {
    const step = nextCollectionSelection(
      state({ selected: ['a', 'b'], history: { previousActiveId: 'x', previousSelectedIds: [] } }),
      {
        nodeId: 'system:trash',
        isSystem: true,
      },
    );
    expect(step).toEqual({ selected: [], anchor: null, history: null, activate: 'system:trash', cleared: true });
  });

  it('saves the way back once when a second collection joins, keeps it for the third', () => {
    const first = nextCollectionSelection(state({ selected: ['a'], anchor: 'a', activeId: 'a' }), {
      nodeId: 'b',
      modifiers: { ctrlKey: true },
    });
    expect(first.history).toEqual({ previousActiveId: 'a', previousSelectedIds: ['a'] });
    const second = nextCollectionSelection({ ...first, activeId: 'b' }, { nodeId: 'c', modifiers: { ctrlKey: true } });
    expect(second.history).toBe(first.history);
    const back = nextCollectionSelection({ ...second, activeId: 'c' }, { nodeId: 'd' });
    expect(back.history).toBeNull();
  });
});

describe('system entries', () => {
  it('count All from the library and the others from their records, in a fixed order', () => {
    const entries = systemEntries(
      100_000,
      [
        { id: 'system:favorites', itemCount: 12 },
        { id: 'system:trash', itemCount: 3 },
        { id: 'system:all', itemCount: 1 },
      ],
      'system:trash',
    );
    expect(entries.map((e) => [e.name, e.itemCount, e.isActive])).toEqual([
      ['All', 100_000, false],
      ['Favorites', 12, false],
      ['Unsorted', 0, false],
      ['Trash', 3, true],
    ]);
  });
});
