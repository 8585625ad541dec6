// Hover rails: a trigger opens its panel after a short hover, the panel opens at once when
// entered, and leaving either closes it. Nothing opens while the page is being resized (a
// dock splitter or the sidebar is dragged).
import { writable, type Readable } from 'svelte/store';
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

export function createHoverRails<R extends string>(sources: HoverRailSources = {}) {
  const isResizing = sources.isResizing ?? pageIsResizing;
  const clock = sources.clock ?? pageClock;
  const state = writable<RailState<R>>({ open: null, hovered: null });
  let pending: unknown = null;
  const cancel = () => {
    if (pending !== null) clock.clearTimeout(pending);
    pending = null;
  };
  return {
    state: { subscribe: state.subscribe } as Readable<RailState<R>>,
    enterTrigger(rail: R): void {
      state.update((s) => ({ ...s, hovered: rail }));
      cancel();
      if (isResizing()) return;
      pending = clock.setTimeout(() => {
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
