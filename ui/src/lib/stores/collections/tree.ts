// The collection tree's plain rules: subtree counts, descendants, the visible rows, and the
// local move of a node that the tree store persists afterwards.

export interface CollectionCountRecord {
  id: string;
  parentId?: string | null;
  itemCount?: number;
}

// Every record with `itemCount` replaced by the total of its subtree.
export function withSubtreeCounts<T extends CollectionCountRecord>(records: readonly T[]): T[] {
  const own = new Map<string, number>();
  const children = new Map<string, string[]>();
  for (const r of records) {
    own.set(r.id, r.itemCount ?? 0);
    const parent = r.parentId ?? '';
    children.set(parent, [...(children.get(parent) ?? []), r.id]);
  }
  const memo = new Map<string, number>();
  const visiting = new Set<string>();
  const total = (id: string): number => {
    const known = memo.get(id);
    if (known !== undefined) return known;
    // A parent cycle in damaged data counts each collection once instead of recursing forever.
    if (visiting.has(id)) return 0;
    visiting.add(id);
    let sum = own.get(id) ?? 0;
    for (const c of children.get(id) ?? []) sum += total(c);
    visiting.delete(id);
    memo.set(id, sum);
    return sum;
  };
  return records.map((r) => ({ ...r, itemCount: total(r.id) }));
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
  records: readonly { id: string; name: string; parentId?: string | null; order?: number; itemCount?: number; color?: string | null }[],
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
  const walk = (parent: string) => {
    for (const c of children.get(parent) ?? [])
      if (!seen.has(c)) {
        seen.add(c);
        out.push(c);
        walk(c);
      }
  };
  walk(id);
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
  const walk = (parent: string | null, level: number) => {
    for (const n of byParent.get(parent) ?? []) {
      out.push({ ...n, level });
      if (expanded.has(n.id)) walk(n.id, level + 1);
    }
  };
  walk(null, 0);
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
export function moveNodeLocal(state: TreeState, draggedId: string, targetId: string | null, zone: DropZone): TreeState | null {
  const dragged = state.nodes.find((n) => n.id === draggedId);
  if (!dragged || draggedId === targetId) return null;
  let newParent: string | null;
  let target: TreeNode | undefined;
  if (zone === 'root') newParent = null;
  else {
    target = state.nodes.find((n) => n.id === targetId);
    if (!target) return null;
    newParent = zone === 'inside' ? target.id : target.parentId;
    if (newParent !== null && (newParent === draggedId || getAllDescendants(draggedId, state.nodes).includes(newParent)))
      return null;
  }
  const nodes = state.nodes.map((n) => ({ ...n }));
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const moved = byId.get(draggedId)!;
  const renumber = (list: TreeNode[]) => list.forEach((n, i) => (n.orderIndex = i));
  const siblingsOf = (parent: string | null) => nodes.filter((n) => n.parentId === parent && n.id !== draggedId).sort(siblingOrder);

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

  const expanded = new Set(state.expanded);
  expanded.delete(draggedId);
  for (const d of getAllDescendants(draggedId, nodes)) expanded.delete(d);
  return { nodes, expanded };
}
