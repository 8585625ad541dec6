// The collection tree's plain rules: subtree counts, descendants, the visible rows, and the
// local move of a node that the tree store persists afterwards.

export interface CollectionCountRecord {
  id: string;
  parentId?: string | null;
  itemCount?: number;
}

// The total of each id's subtree: its own count and those of every collection below it. The
// walk keeps its own stack, so a chain thousands deep never runs out of the page's; a parent
// cycle in damaged data counts each collection once instead of going round for ever.
export function subtreeTotals(
  entries: readonly { id: string; parentId: string | null; own: number }[],
): Map<string, number> {
  const own = new Map<string, number>();
  const children = new Map<string, string[]>();
  for (const e of entries) {
    own.set(e.id, e.own);
    const parent = e.parentId ?? '';
    const list = children.get(parent);
    if (list) list.push(e.id);
    else children.set(parent, [e.id]);
  }
  const totals = new Map<string, number>();
  const visiting = new Set<string>();
  for (const e of entries) {
    if (totals.has(e.id)) continue;
    // Each frame: an id and how many of its children were summed so far.
    const stack: { id: string; next: number; sum: number }[] = [{ id: e.id, next: 0, sum: own.get(e.id) ?? 0 }];
    visiting.add(e.id);
    while (stack.length) {
      const top = stack[stack.length - 1];
      const kids = children.get(top.id) ?? [];
      if (top.next < kids.length) {
        const c = kids[top.next++];
        const known = totals.get(c);
        if (known !== undefined) top.sum += known;
        else if (!visiting.has(c)) {
          visiting.add(c);
          stack.push({ id: c, next: 0, sum: own.get(c) ?? 0 });
        }
        continue;
      }
      stack.pop();
      visiting.delete(top.id);
      totals.set(top.id, top.sum);
      if (stack.length) stack[stack.length - 1].sum += top.sum;
    }
  }
  return totals;
}

// Every record with `itemCount` replaced by the total of its subtree.
export function withSubtreeCounts<T extends CollectionCountRecord>(records: readonly T[]): T[] {
  const totals = subtreeTotals(records.map((r) => ({ id: r.id, parentId: r.parentId ?? null, own: r.itemCount ?? 0 })));
  return records.map((r) => ({ ...r, itemCount: totals.get(r.id) ?? 0 }));
}

export interface TreeNode {
  id: string;
  name: string;
  parentId: string | null;
  orderIndex: number;
  isSystem?: boolean;
  level?: number;
  itemCount?: number;
  color?: string | null;
}

// One top-level-ready node per collection record, as the tree store keeps them.
export function treeNodesOf(
  records: readonly {
    id: string;
    name: string;
    parentId?: string | null;
    order?: number;
    itemCount?: number;
    color?: string | null;
  }[],
): TreeNode[] {
  return records.map((r) => ({
    id: r.id,
    name: r.name,
    parentId: r.parentId ?? null,
    orderIndex: r.order ?? 0,
    isSystem: false,
    level: 0,
    itemCount: r.itemCount ?? 0,
    color: r.color ?? null,
  }));
}

// The ids below `id`, depth-first (not `id` itself), in one pass over the nodes.
export function getAllDescendants(id: string, nodes: readonly TreeNode[]): string[] {
  const children = new Map<string, string[]>();
  for (const n of nodes) {
    if (n.parentId === null) continue;
    const list = children.get(n.parentId);
    if (list) list.push(n.id);
    else children.set(n.parentId, [n.id]);
  }
  const out: string[] = [];
  const seen = new Set([id]);
  // Children pushed in reverse so that they come off the stack in their own order.
  const stack = [...(children.get(id) ?? [])].reverse();
  while (stack.length) {
    const c = stack.pop()!;
    if (seen.has(c)) continue;
    seen.add(c);
    out.push(c);
    const below = children.get(c);
    if (below) for (let i = below.length - 1; i >= 0; i--) stack.push(below[i]);
  }
  return out;
}

// The rows the tree shows: depth-first from the root, into a node's children only when it is
// expanded, each with its depth.
export function flatVisible(nodes: readonly TreeNode[], expanded: ReadonlySet<string>): TreeNode[] {
  const byParent = new Map<string | null, TreeNode[]>();
  for (const n of nodes) {
    const list = byParent.get(n.parentId);
    if (list) list.push(n);
    else byParent.set(n.parentId, [n]);
  }
  const out: TreeNode[] = [];
  const stack: { node: TreeNode; level: number }[] = [];
  const pushChildren = (parent: string | null, level: number) => {
    const list = byParent.get(parent) ?? [];
    for (let i = list.length - 1; i >= 0; i--) stack.push({ node: list[i], level });
  };
  pushChildren(null, 0);
  const shown = new Set<string>();
  while (stack.length) {
    const { node, level } = stack.pop()!;
    if (shown.has(node.id)) continue;
    shown.add(node.id);
    out.push({ ...node, level });
    if (expanded.has(node.id)) pushChildren(node.id, level + 1);
  }
  return out;
}

export type DropZone = 'root' | 'inside' | 'before' | 'after';

const siblingOrder = (a: TreeNode, b: TreeNode) => a.orderIndex - b.orderIndex || a.name.localeCompare(b.name);

export interface TreeState {
  nodes: TreeNode[];
  expanded: Set<string>;
}

// Moves a node (with its subtree) in the tree and renumbers the sibling lists it left and
// joined from 0. Answers null when the move changes nothing (onto itself, an unknown node, or
// into its own subtree). The dragged subtree ends collapsed.
export function moveNodeLocal(
  state: TreeState,
  draggedId: string,
  targetId: string | null,
  zone: DropZone,
): TreeState | null {
  const dragged = state.nodes.find((n) => n.id === draggedId);
  if (!dragged || draggedId === targetId) return null;
  let newParent: string | null;
  let target: TreeNode | undefined;
  if (zone === 'root') newParent = null;
  else {
    target = state.nodes.find((n) => n.id === targetId);
    if (!target) return null;
    newParent = zone === 'inside' ? target.id : target.parentId;
    if (
      newParent !== null &&
      (newParent === draggedId || getAllDescendants(draggedId, state.nodes).includes(newParent))
    )
      return null;
  }
  const nodes = state.nodes.map((n) => ({ ...n }));
  const byId = new Map(nodes.map((n) => [n.id, n]));
  // A node's count is its subtree's total: its own share is that less its children's totals.
  const childTotals = new Map<string, number>();
  for (const n of nodes)
    if (n.parentId !== null) childTotals.set(n.parentId, (childTotals.get(n.parentId) ?? 0) + (n.itemCount ?? 0));
  const own = new Map(nodes.map((n) => [n.id, Math.max(0, (n.itemCount ?? 0) - (childTotals.get(n.id) ?? 0))]));
  const moved = byId.get(draggedId)!;
  const renumber = (list: TreeNode[]) => list.forEach((n, i) => (n.orderIndex = i));
  const siblingsOf = (parent: string | null) =>
    nodes.filter((n) => n.parentId === parent && n.id !== draggedId).sort(siblingOrder);

  renumber(siblingsOf(moved.parentId));
  const joined = siblingsOf(newParent);
  let at: number;
  if (zone === 'root' || zone === 'inside') at = joined.length;
  else {
    const i = joined.findIndex((n) => n.id === target!.id);
    at = i < 0 ? joined.length : zone === 'before' ? i : i + 1;
  }
  moved.parentId = newParent;
  joined.splice(at, 0, moved);
  renumber(joined);

  // The subtree it left and the one it joined count anew.
  const totals = subtreeTotals(nodes.map((n) => ({ id: n.id, parentId: n.parentId, own: own.get(n.id) ?? 0 })));
  for (const n of nodes) n.itemCount = totals.get(n.id) ?? 0;

  const expanded = new Set(state.expanded);
  expanded.delete(draggedId);
  for (const d of getAllDescendants(draggedId, nodes)) expanded.delete(d);
  return { nodes, expanded };
}
