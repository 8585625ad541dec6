// The tree's operations that go beyond expansion: the drag state the rows draw from, moving a
// node and saving the sibling lists it touched (rolled back when the core refuses), and a
// node's colour.
import { get, readonly, writable, type Readable, type Writable } from 'svelte/store';
import { getAllDescendants, moveNodeLocal, type DropZone, type TreeNode } from './tree';

export interface HierarchyRepo {
  updateCollectionHierarchy(collectionId: string, parentId: string | null, orderIndex: number): Promise<void>;
}

export type TargetZone = Exclude<DropZone, 'root'>;

export interface DragOver {
  targetId: string | null;
  zone: TargetZone | null;
}

export interface TreeOpsContext {
  nodes: Writable<readonly TreeNode[]>;
  expanded: { subscribe: Writable<ReadonlySet<string>>['subscribe'] };
  setExpanded: (ids: ReadonlySet<string>) => void;
  // How a move is saved: by default one repository call per touched node, started together.
  persist?: (touched: readonly TreeNode[], repo: HierarchyRepo) => Promise<unknown>;
  // The line logged before a refused move is rolled back.
  failureLine?: string;
}

const saveEach = (touched: readonly TreeNode[], repo: HierarchyRepo) =>
  Promise.all(touched.map((n) => repo.updateCollectionHierarchy(n.id, n.parentId, n.orderIndex)));

const siblingOrder = (a: TreeNode, b: TreeNode) => a.orderIndex - b.orderIndex || a.name.localeCompare(b.name);

// The rows of the sibling lists under `parents` take their new order in place, so the visible
// rows follow a move at once; every other row keeps its place in the list.
function inSiblingOrder(nodes: readonly TreeNode[], parents: ReadonlySet<string | null>): TreeNode[] {
  const out = [...nodes];
  for (const parent of parents) {
    const slots: number[] = [];
    nodes.forEach((n, i) => n.parentId === parent && slots.push(i));
    const sorted = slots.map((i) => nodes[i]).sort(siblingOrder);
    slots.forEach((slot, k) => (out[slot] = sorted[k]));
  }
  return out;
}

// A tree's drag state and moves over the nodes its owner keeps. Public methods are arrow
// fields: the project tree spreads them into its bundle.
export class TreeOps {
  readonly #ctx: TreeOpsContext;
  readonly #dragging = writable<{ id: string } | null>(null);
  readonly #dragOver = writable<DragOver>({ targetId: null, zone: null });
  readonly dragging: Readable<{ id: string } | null> = readonly(this.#dragging);
  readonly dragOver: Readable<DragOver> = readonly(this.#dragOver);

  constructor(ctx: TreeOpsContext) {
    this.#ctx = ctx;
  }

  setDragging = (value: { id: string } | null): void => this.#dragging.set(value);
  setDragOver = (value: DragOver): void => this.#dragOver.set(value);

  // Moves a node locally and saves every node of the sibling list it joined and, when its
  // parent changed, of the one it left, all at once. A refusal restores the tree as it was and
  // is passed on. Answers false when the move changes nothing.
  moveNode = async (
    draggedId: string,
    targetId: string | null,
    zone: DropZone,
    repo: HierarchyRepo,
  ): Promise<boolean> => {
    const ctx = this.#ctx;
    const beforeNodes = get(ctx.nodes);
    const beforeExpanded = get(ctx.expanded);
    const oldParent = beforeNodes.find((n) => n.id === draggedId)?.parentId ?? null;
    const moved = moveNodeLocal(
      { nodes: [...beforeNodes], expanded: new Set(beforeExpanded) },
      draggedId,
      targetId,
      zone,
    );
    if (!moved) return false;
    const node = moved.nodes.find((n) => n.id === draggedId);
    if (!node) throw new Error(`Node ${draggedId} not found after move`);
    const parents = new Set([node.parentId, oldParent]);
    ctx.nodes.set(inSiblingOrder(moved.nodes, parents));
    ctx.setExpanded(moved.expanded);
    const touched = moved.nodes.filter(
      (n) => n.parentId === node.parentId || (oldParent !== node.parentId && n.parentId === oldParent),
    );
    try {
      await (ctx.persist ?? saveEach)(touched, repo);
    } catch (e) {
      console.error(ctx.failureLine ?? '❌ [CollectionsTree] Failed to persist move, rolling back:', e);
      ctx.nodes.set(beforeNodes);
      ctx.setExpanded(beforeExpanded);
      throw e;
    }
    return true;
  };

  updateNodeColor = (id: string, color: string | null | undefined): void => {
    this.#ctx.nodes.update((list) => list.map((n) => (n.id === id ? { ...n, color: color || null } : n)));
  };

  // A branch opened as a whole (the node and every descendant that has children) or closed
  // as a whole.
  expandBranch = (id: string): void => {
    const list = get(this.#ctx.nodes);
    const parents = new Set(list.map((n) => n.parentId));
    const next = new Set(get(this.#ctx.expanded));
    for (const d of [id, ...getAllDescendants(id, list)]) if (parents.has(d)) next.add(d);
    this.#ctx.setExpanded(next);
  };

  collapseBranch = (id: string): void => {
    const next = new Set(get(this.#ctx.expanded));
    for (const d of [id, ...getAllDescendants(id, get(this.#ctx.nodes))]) next.delete(d);
    this.#ctx.setExpanded(next);
  };

  resetTree = (): void => {
    this.#ctx.nodes.set([]);
    this.#ctx.setExpanded(new Set());
    this.#dragging.set(null);
    this.#dragOver.set({ targetId: null, zone: null });
  };
}
