// Dragging rows of the collections tree with the mouse. A press remembers the row; past 5 px
// the dragged rows are lifted: the view draws them from `Lift` in a layer of its own, and
// leaves their places in the list as invisible spacers, so the keyed rows are never moved.
// The drag owns the document's mouse and key listeners until it ends.
import { animationClock, type Clock } from '../../core/clock';
import { Timers, type TimerSlot } from '../../widgets/timers';
import { getAllDescendants, type TreeNode } from '../../stores/collections/tree';
import type { DragOver, TargetZone } from '../../stores/collections/tree-ops';
import {
  COLLAPSE_ABOVE_DESCENDANTS,
  HIT_TEST_INTERVAL_MS,
  HOVER_EXPAND_MS,
  autoScrollStep,
  draggedSet,
  dropZone,
  liftedRows,
  liftedTop,
  moveOrder,
  movedFarEnough,
} from './tree-drag';

export interface LiftedRow {
  node: TreeNode;
  // Distance below the pressed row, and the row's box when it was lifted.
  dy: number;
  left: number;
  width: number;
  height: number;
}

export interface Lift {
  top: number;
  rows: LiftedRow[];
}

export interface DragHost {
  root(): HTMLElement | undefined;
  visible(): readonly TreeNode[];
  nodes(): readonly TreeNode[];
  selected(): readonly string[];
  expanded(): ReadonlySet<string>;
  setDragging(value: { id: string } | null): void;
  setDragOver(value: DragOver): void;
  setLift(value: Lift | null): void;
  expandNode(id: string): void;
  collapseBranch(id: string): void;
  move(draggedId: string, targetId: string | null, zone: 'root' | TargetZone): Promise<boolean>;
  moved(): void;
  // Resolves once the rows show the latest store state.
  settled(): Promise<void>;
  // The distance from one row's top to the next.
  rowStep: number;
}

export type DragClock = Pick<Clock, 'now' | 'setTimeout' | 'clearTimeout' | 'frame' | 'cancelFrame'>;

type Target = { kind: 'row'; id: string; zone: TargetZone } | { kind: 'tree' } | { kind: 'none' };

interface Press {
  id: string;
  startX: number;
  startY: number;
  offsetY: number;
  rowHeight: number;
  dragged: string[];
  started: boolean;
  lifting: boolean;
  lift: Lift | null;
  liftedIds: Set<string>;
  blocked: Set<string>;
  scrollArea: HTMLElement | null;
  x: number;
  y: number;
  lastHit: number;
  target: Target;
  frame: unknown;
}

const NO_TARGET: DragOver = { targetId: null, zone: null };

function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let cur = el?.parentElement ?? null; cur; cur = cur.parentElement) {
    const overflow = getComputedStyle(cur).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && cur.scrollHeight > cur.clientHeight) return cur;
  }
  return null;
}

function rowOf(root: HTMLElement, id: string): HTMLElement | null {
  return root.querySelector<HTMLElement>(`[role="treeitem"][data-node-id="${CSS.escape(id)}"]`);
}

// The drag of one tree: the press under way and the click it swallows are its own.
export class TreeDrag {
  readonly #host: DragHost;
  readonly #clock: DragClock;
  #press: Press | null = null;
  #swallowClick = false;
  // Opens the row held under the pointer.
  readonly #hoverExpand: TimerSlot;

  // The hit tests are spaced by the time since the page loaded, which a change of the system's
  // clock never moves.
  constructor(host: DragHost, clock: DragClock = animationClock) {
    this.#host = host;
    this.#clock = clock;
    this.#hoverExpand = new Timers(clock).slot();
  }

  readonly #onMove = (e: MouseEvent): void => {
    const press = this.#press;
    if (!press) return;
    press.x = e.clientX;
    press.y = e.clientY;
    if (!press.started) {
      if (!movedFarEnough(press.startX, press.startY, e.clientX, e.clientY)) return;
      press.started = true;
      void this.#lift(press);
      return;
    }
    this.#follow(press);
    const now = this.#clock.now();
    if (now - press.lastHit >= HIT_TEST_INTERVAL_MS) {
      press.lastHit = now;
      this.#hitTest(press);
    }
    this.#autoScroll(press);
  };

  // Past the threshold: large branches close first, then the dragged rows and the visible
  // rows under them are measured and lifted.
  async #lift(p: Press): Promise<void> {
    const host = this.#host;
    p.lifting = true;
    if (getAllDescendants(p.id, host.nodes()).length > COLLAPSE_ABOVE_DESCENDANTS) {
      host.collapseBranch(p.id);
      await host.settled();
    }
    const root = host.root();
    if (this.#press !== p || !root) return;
    // Rows are placed by their index (most of a long list is not drawn), the pressed row's box
    // gives the rest.
    const pressedRow = rowOf(root, p.id);
    const box = pressedRow?.getBoundingClientRect();
    const visible = host.visible();
    const indexOf = new Map(visible.map((n, i) => [n.id, i]));
    const pressedIndex = indexOf.get(p.id) ?? 0;
    const rows: LiftedRow[] = [];
    for (const id of liftedRows(p.id, p.dragged, visible)) {
      const i = indexOf.get(id);
      if (i === undefined) continue;
      rows.push({
        node: visible[i],
        dy: (i - pressedIndex) * host.rowStep,
        left: box?.left ?? 0,
        width: box?.width ?? 0,
        height: box?.height ?? p.rowHeight,
      });
    }
    p.liftedIds = new Set(rows.map((r) => r.node.id));
    for (const id of p.dragged) for (const d of [id, ...getAllDescendants(id, host.nodes())]) p.blocked.add(d);
    p.lift = { top: 0, rows };
    p.lifting = false;
    this.#follow(p);
    this.#hitTest(p);
  }

  #follow(p: Press): void {
    if (!p.lift) return;
    p.lift = { ...p.lift, top: liftedTop(p.y, p.offsetY, p.rowHeight, window.innerHeight) };
    this.#host.setLift(p.lift);
  }

  #locate(p: Press, x: number, y: number): Target {
    const root = this.#host.root();
    const el = document.elementFromPoint(x, y);
    if (!root || !el || !root.contains(el)) return { kind: 'none' };
    const row = el.closest<HTMLElement>('[role="treeitem"]');
    if (!row || !root.contains(row)) return { kind: 'tree' };
    const id = row.dataset.nodeId ?? '';
    if (p.blocked.has(id) || p.liftedIds.has(id)) return { kind: 'none' };
    const box = row.getBoundingClientRect();
    return { kind: 'row', id, zone: dropZone(y, box.top, box.height) };
  }

  #hitTest(p: Press): void {
    const host = this.#host;
    const next = this.#locate(p, p.x, p.y);
    const same =
      next.kind === p.target.kind &&
      (next.kind !== 'row' || (p.target.kind === 'row' && next.id === p.target.id && next.zone === p.target.zone));
    if (same) return;
    p.target = next;
    this.#hoverExpand.cancel();
    host.setDragOver(next.kind === 'row' ? { targetId: next.id, zone: next.zone } : NO_TARGET);
    if (
      next.kind === 'row' &&
      next.zone === 'inside' &&
      !host.expanded().has(next.id) &&
      host.nodes().some((n) => n.parentId === next.id)
    ) {
      this.#hoverExpand.start(HOVER_EXPAND_MS, () => {
        if (this.#press === p) host.expandNode(next.id);
      });
    }
  }

  #autoScroll(p: Press): void {
    const area = p.scrollArea;
    if (!area || p.frame !== null || this.#stepFor(p, area) === 0) return;
    const frame = () => {
      p.frame = null;
      if (this.#press !== p) return;
      const step = this.#stepFor(p, area);
      if (step === 0) return;
      area.scrollTop += step;
      this.#hitTest(p);
      p.frame = this.#clock.frame(frame);
    };
    p.frame = this.#clock.frame(frame);
  }

  #stepFor(p: Press, area: HTMLElement): number {
    const box = area.getBoundingClientRect();
    return autoScrollStep(p.y, {
      top: box.top,
      bottom: box.bottom,
      scrollTop: area.scrollTop,
      scrollHeight: area.scrollHeight,
      clientHeight: area.clientHeight,
    });
  }

  readonly #onUp = async (e: MouseEvent): Promise<void> => {
    const host = this.#host;
    const p = this.#press;
    if (!p || e.button !== 0) return;
    this.#stopListening();
    if (!p.started) {
      this.#end(p);
      return;
    }
    this.#swallowClick = true;
    this.#hoverExpand.cancel();
    if (p.frame !== null) this.#clock.cancelFrame(p.frame);
    p.frame = null;
    const target = p.lifting ? { kind: 'none' as const } : this.#locate(p, e.clientX, e.clientY);
    try {
      let moved = false;
      if (target.kind === 'row') {
        for (const id of moveOrder(p.dragged, target.id, target.zone))
          moved = (await host.move(id, target.id, target.zone)) || moved;
      } else if (target.kind === 'tree') {
        const parentOf = new Map(host.nodes().map((n) => [n.id, n.parentId]));
        for (const id of p.dragged) if (parentOf.get(id)) moved = (await host.move(id, null, 'root')) || moved;
      }
      if (moved) host.moved();
    } catch (err) {
      console.error('❌ [DnD] Move failed:', err);
    } finally {
      this.#end(p);
    }
  };

  readonly #onKey = (e: KeyboardEvent): void => {
    const press = this.#press;
    if (!press || e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    if (press.started) this.#swallowClick = true;
    this.#stopListening();
    this.#end(press);
  };

  #listen(): void {
    document.addEventListener('mousemove', this.#onMove);
    document.addEventListener('mouseup', this.#onUp);
    document.addEventListener('keydown', this.#onKey, true);
  }

  #stopListening(): void {
    document.removeEventListener('mousemove', this.#onMove);
    document.removeEventListener('mouseup', this.#onUp);
    document.removeEventListener('keydown', this.#onKey, true);
  }

  // Puts everything back: the lifted rows into the list, the target and the pressed row cleared.
  #end(p: Press): void {
    const host = this.#host;
    this.#hoverExpand.cancel();
    if (p.frame !== null) this.#clock.cancelFrame(p.frame);
    p.frame = null;
    if (this.#press === p) this.#press = null;
    host.setLift(null);
    host.setDragOver(NO_TARGET);
    host.setDragging(null);
  }

  // A left-button press on a row that may be dragged (the view keeps toggles and the rename
  // box out).
  press(e: MouseEvent, node: TreeNode, row: HTMLElement): void {
    const host = this.#host;
    if (e.button !== 0) return;
    e.preventDefault();
    this.#swallowClick = false;
    if (this.#press) {
      console.warn('⚠️ [DnD] Previous drag state not cleaned up!');
      this.#stopListening();
      this.#end(this.#press);
    }
    const box = row.getBoundingClientRect();
    const visibleOrder = host.visible().map((n) => n.id);
    this.#press = {
      id: node.id,
      startX: e.clientX,
      startY: e.clientY,
      offsetY: e.clientY - box.top,
      rowHeight: box.height,
      dragged: draggedSet(node.id, host.selected(), visibleOrder, host.nodes()),
      started: false,
      lifting: false,
      lift: null,
      liftedIds: new Set(),
      blocked: new Set(),
      scrollArea: scrollParent(row),
      x: e.clientX,
      y: e.clientY,
      lastHit: -Infinity,
      target: { kind: 'none' },
      frame: null,
    };
    host.setDragging({ id: node.id });
    this.#listen();
  }

  // True once for the click that ends a drag, which must not select.
  takeClick(): boolean {
    const swallow = this.#swallowClick;
    this.#swallowClick = false;
    return swallow;
  }

  get active(): boolean {
    return this.#press !== null;
  }

  destroy(): void {
    this.#stopListening();
    if (this.#press) this.#end(this.#press);
  }
}
