// Hover rails: a trigger opens its panel after a short hover, the panel opens at once when
// entered, and leaving either closes it. Nothing opens while the page is being resized (a
// dock splitter or the sidebar is dragged).
import { readonly as readOnly, writable, type Readable } from 'svelte/store';
import { pageClock, type Clock } from '../core/clock';
import { Timers, type TimerSlot } from './timers';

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
  readonly #hover: TimerSlot;
  readonly #state = writable<RailState<R>>({ open: null, hovered: null });
  readonly state: Readable<RailState<R>> = readOnly(this.#state);

  constructor(sources: HoverRailSources = {}) {
    this.#isResizing = sources.isResizing ?? pageIsResizing;
    this.#hover = new Timers(sources.clock ?? pageClock).slot();
  }

  enterTrigger(rail: R): void {
    this.#state.update((s) => ({ ...s, hovered: rail }));
    this.#hover.cancel();
    if (this.#isResizing()) return;
    this.#hover.start(RAIL_HOVER_MS, () => this.#state.update((s) => ({ ...s, open: rail })));
  }

  enterPanel(rail: R): void {
    this.#hover.cancel();
    if (!this.#isResizing()) this.#state.update((s) => ({ ...s, open: rail }));
  }

  leave(rail: R): void {
    this.#hover.cancel();
    this.#state.update((s) => ({
      open: s.open === rail ? null : s.open,
      hovered: s.hovered === rail ? null : s.hovered,
    }));
  }

  destroy(): void {
    this.#hover.cancel();
  }
}
