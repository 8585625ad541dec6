// Hover rails: a trigger opens its panel after a short hover, the panel opens at once when
// entered, and leaving either closes it. Nothing opens while the page is being resized (a
// dock splitter or the sidebar is dragged).
import { writable, type Readable } from 'svelte/store';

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

export function createHoverRails<R extends string>(sources: HoverRailSources = {}) {
  const isResizing = sources.isResizing ?? pageIsResizing;
  const setTimer = sources.setTimer ?? ((run: () => void, ms: number) => setTimeout(run, ms));
  const clearTimer = sources.clearTimer ?? ((t: unknown) => clearTimeout(t as ReturnType<typeof setTimeout>));
  const state = writable<RailState<R>>({ open: null, hovered: null });
  let pending: unknown = null;
  const cancel = () => {
    if (pending !== null) clearTimer(pending);
    pending = null;
  };
  return {
    state: { subscribe: state.subscribe } as Readable<RailState<R>>,
    enterTrigger(rail: R): void {
      state.update((s) => ({ ...s, hovered: rail }));
      cancel();
      if (isResizing()) return;
      pending = setTimer(() => {
        pending = null;
        state.update((s) => ({ ...s, open: rail }));
      }, RAIL_HOVER_MS);
    },
    enterPanel(rail: R): void {
      cancel();
      if (!isResizing()) state.update((s) => ({ ...s, open: rail }));
    },
    leave(rail: R): void {
      cancel();
      state.update((s) => ({ open: s.open === rail ? null : s.open, hovered: s.hovered === rail ? null : s.hovered }));
    },
    destroy: cancel,
  };
}
