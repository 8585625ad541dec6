// The assets an action works on. With select-all on, the selection means every asset of the
// current request: the ids come from the core, capped at SELECT_ALL_CAP, minus the deselected
// ones. An answer of exactly the cap means the result may be larger than one action may
// change, so the action stops with a message instead of working on a silent prefix. Every
// action on the gallery's selection (menus, drops, moves, tagging, trash) comes through here.
import { SELECT_ALL_CAP } from './page-query';

export const TOO_LARGE_TITLE = 'Selection Too Large';
export const TOO_LARGE_MESSAGE = 'One action can change at most 500,000 assets.';

export interface SelectionToResolve {
  selectAll: boolean;
  explicit: readonly number[];
  deselected: ReadonlySet<number>;
}

export interface ResolveDeps {
  // The ids of the current request, at most `limit` of them.
  fetchIds: (limit: number) => Promise<readonly number[]>;
  tooLarge: (title: string, message: string) => void;
}

// The ids to act on, or null when the action must not run.
export async function resolveSelectionForAction(s: SelectionToResolve, deps: ResolveDeps): Promise<number[] | null> {
  if (!s.selectAll) return [...s.explicit];
  let ids: readonly number[];
  try {
    ids = await deps.fetchIds(SELECT_ALL_CAP);
  } catch (e) {
    console.error('[AssetGrid] Failed to resolve virtual selection:', e);
    return [...s.explicit];
  }
  if (ids.length >= SELECT_ALL_CAP) {
    deps.tooLarge(TOO_LARGE_TITLE, TOO_LARGE_MESSAGE);
    return null;
  }
  return s.deselected.size ? ids.filter((id) => !s.deselected.has(id)) : [...ids];
}
