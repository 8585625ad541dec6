// Hover rails: a trigger opens its panel after a short hover, the panel opens at once when
// entered, and leaving either closes it. Nothing opens while the page is being resized (a
// dock splitter or the sidebar is dragged).
import { readonly as readOnly, writable, type Readable } from 'svelte/store';

export const RAIL_HOVER_MS = 150;

export interface RailState<R extends string> {
  open: R | null;
  hovered: R | null;
}

export interface HoverRailSources {
  isResizing?: () => boolean;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

export function pageIsResizing(): boolean {
  const body = globalThis.document?.body;
  return !!body && (body.classList.contains('ov-live-resizing') || body.classList.contains('sidebar-resizing'));
}

// One set of rails: the pending hover timer is its own.
export class HoverRails<R extends string> {
  readonly #isResizing: () => boolean;
  readonly #setTimer: (run: () => void, ms: number) => unknown;
  readonly #clearTimer: (timer: unknown) => void;
  readonly #state = writable<RailState<R>>({ open: null, hovered: null });
  readonly state: Readable<RailState<R>> = readOnly(this.#state);
  #pending: unknown = null;

  constructor(sources: HoverRailSources = {}) {
    this.#isResizing = sources.isResizing ?? pageIsResizing;
    this.#setTimer = sources.setTimer ?? ((run: () => void, ms: number) => setTimeout(run, ms));
    this.#clearTimer = sources.clearTimer ?? ((t: unknown) => clearTimeout(t as ReturnType<typeof setTimeout>));
  }

  #cancel(): void {
    if (this.#pending !== null) this.#clearTimer(this.#pending);
    this.#pending = null;
  }

  enterTrigger(rail: R): void {
    this.#state.update((s) => ({ ...s, hovered: rail }));
    this.#cancel();
    if (this.#isResizing()) return;
    this.#pending = this.#setTimer(() => {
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
    this.#state.update((s) => ({ open: s.open === rail ? null : s.open, hovered: s.hovered === rail ? null : s.hovered }));
  }

  destroy(): void {
    this.#cancel();
  }
}
