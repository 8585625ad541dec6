// What the collections tree view is handed (the tree store, the collection stores it selects
// through, the workspace and the repository that saves moves; the page's two bundles are made
// in `collections-wiring.ts`), and its plain rules: the row indent, the names signature that
// decides when the nodes are rebuilt, and which presses and keys clear the selection.
import { derived, type Readable } from 'svelte/store';
import type {
  CollectionRecord,
  LoadOptions,
  NavigationHistory,
  SelectionRequest,
  TreeNode,
} from '../../stores/collections.svelte';
import type { DragOver, HierarchyRepo } from '../../stores/collections/tree-ops';
import type { DropZone } from '../../stores/collections/tree';

export interface TreeStore {
  nodes: Readable<readonly TreeNode[]>;
  expanded: Readable<ReadonlySet<string>>;
  flatVisible: Readable<TreeNode[]>;
  dragging: Readable<{ id: string } | null>;
  dragOver: Readable<DragOver>;
  setDragging(value: { id: string } | null): void;
  setDragOver(value: DragOver): void;
  toggleExpand(id: string): void;
  expandNode(id: string): void;
  expandAncestors(id: string): void;
  expandBranch(id: string): void;
  collapseBranch(id: string): void;
  initializeFromCollections(records: readonly CollectionRecord[]): void;
  moveNode(draggedId: string, targetId: string | null, zone: DropZone, repo: HierarchyRepo): Promise<boolean>;
}

export interface TreeCollections {
  activeCollectionId: Readable<string | null>;
  selectedCollectionIds: Readable<readonly string[]>;
  navigationHistoryStore: Readable<NavigationHistory | null>;
  sortedUserCollections: Readable<readonly CollectionRecord[]>;
  clearSelectedCollections(options?: LoadOptions): void;
  applyCollectionSelection(request: SelectionRequest): void;
  setActiveCollection(id: string): void;
  // A branch chosen as a whole (a double-click): first the view before it is remembered for
  // going back, then the node with all its descendants is selected and made active.
  rememberNavigation(): void;
  selectBranch(id: string): void;
}

export interface TreeBundle {
  tree: TreeStore;
  collections: TreeCollections;
  workspaceId: 'assets' | 'projects';
  repo: HierarchyRepo;
}

export const rowIndent = (level: number | undefined): number => 4 + 8 * (level ?? 0);

// A row's height with the gap below it.
export const ROW_STEP = 30;
const OVERSCAN_ROWS = 10;
const UNMEASURED_ROWS = 50;

// The rows to draw, [start, end), for a list whose top is `listTop` px below the top of a view
// `viewHeight` px high (negative once scrolled past), with a few more above and below.
export function rowWindow(count: number, listTop: number, viewHeight: number): { start: number; end: number } {
  if (viewHeight <= 0) return { start: 0, end: Math.min(count, UNMEASURED_ROWS) };
  const start = Math.max(0, Math.floor(-listTop / ROW_STEP) - OVERSCAN_ROWS);
  const end = Math.min(count, Math.max(0, Math.ceil((viewHeight - listTop) / ROW_STEP)) + OVERSCAN_ROWS);
  return { start: Math.min(start, end), end };
}

// What the rows are built from, in list order: when the records and the nodes agree the nodes
// stay as they are.
export function recordsSignature(records: readonly CollectionRecord[]): string {
  return JSON.stringify(
    records.map((r) => [r.id, r.name, r.parentId ?? null, r.order ?? 0, r.itemCount ?? 0, r.color ?? null]),
  );
}

export function nodesSignature(nodes: readonly TreeNode[]): string {
  return JSON.stringify(nodes.map((n) => [n.id, n.name, n.parentId, n.orderIndex, n.itemCount ?? 0, n.color ?? null]));
}

interface ClosestTarget {
  closest(selector: string): Element | null;
}

// A press clears the selection unless it lands on a row or on something that takes input.
export function pressClears(target: ClosestTarget | null): boolean {
  return (
    !!target &&
    !target.closest(
      '[role="treeitem"], button, input, textarea, select, [contenteditable=""], [contenteditable="true"]',
    )
  );
}

// Escape clears the selection when nothing else took it: no open menu or dialog, no box being
// typed in, no drag.
export function escapeClears(
  e: { key: string; defaultPrevented: boolean; target: ClosestTarget | null },
  busy: { menuOpen: boolean; dialogOpen: boolean; dragging: boolean },
): boolean {
  if (e.key !== 'Escape' || e.defaultPrevented || busy.menuOpen || busy.dialogOpen || busy.dragging) return false;
  return !e.target?.closest?.(
    'input, textarea, select, [contenteditable=""], [contenteditable="true"], [role="dialog"], [role="menu"]',
  );
}

// The selection is cleared only while the grid holds no selection and the tree holds one.
export const clearingApplies = (
  gridHasSelection: boolean,
  selected: readonly string[],
  activeId: string | null,
): boolean => !gridHasSelection && (selected.length > 0 || activeId !== null);
