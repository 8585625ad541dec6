// Hover rails: a trigger opens its panel after a short hover, the panel opens at once when
// entered, and leaving either closes it. Nothing opens while the page is being resized (a
// dock splitter or the sidebar is dragged).
import { readonly as readOnly, writable, type Readable } from 'svelte/store';
import { pageClock, type Clock } from '../core/clock';

export const RAIL_HOVER_MS = 150;

export interface RailState<R extends string> {
  open: R | null;
  hovered: R | null;
}

export interface HoverRailSources {
  isResizing?: () => boolean;
  clock?: Pick<Clock, 'setTimeout' | 'clearTimeout'>;
}

export function pageIsResizing(): boolean {
  const body = globalThis.document?.body;
  return !!body && (body.classList.contains('ov-live-resizing') || body.classList.contains('sidebar-resizing'));
}

// One set of rails: the pending hover timer is its own.
export class HoverRails<R extends string> {
  readonly #isResizing: () => boolean;
  readonly #clock: Pick<Clock, 'setTimeout' | 'clearTimeout'>;
  readonly #state = writable<RailState<R>>({ open: null, hovered: null });
  readonly state: Readable<RailState<R>> = readOnly(this.#state);
  #pending: unknown = null;

  constructor(sources: HoverRailSources = {}) {
    this.#isResizing = sources.isResizing ?? pageIsResizing;
    this.#clock = sources.clock ?? pageClock;
  }

  #cancel(): void {
    if (this.#pending !== null) this.#clock.clearTimeout(this.#pending);
    this.#pending = null;
  }

  enterTrigger(rail: R): void {
    this.#state.update((s) => ({ ...s, hovered: rail }));
    this.#cancel();
    if (this.#isResizing()) return;
    this.#pending = this.#clock.setTimeout(() => {
      this.#pending = null;
      this.#state.update((s) => ({ ...s, open: rail }));
    }, RAIL_HOVER_MS);
  }

  enterPanel(rail: R): void {
    this.#cancel();
    if (!this.#isResizing()) this.#state.update((s) => ({ ...s, open: rail }));
  }

  leave(rail: R): void {
    this.#cancel();
    this.#state.update((s) => ({
      open: s.open === rail ? null : s.open,
      hovered: s.hovered === rail ? null : s.hovered,
    }));
  }

  destroy(): void {
    this.#cancel();
  }
}
