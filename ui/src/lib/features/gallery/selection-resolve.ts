// The assets an action works on. With select-all on, the selection means every asset of the
// request the user chose it in: the ids come from the core, capped at SELECT_ALL_CAP, minus the
// deselected ones. They are read when the select-all is chosen (`ChosenView`), so that the
// count a menu names is the count acted on, and read again when the action starts: a view that
// no longer holds them refuses the action with both counts instead of acting on another set.
// An answer of exactly the cap means the result may be larger than one action may change, so
// the action stops with a message instead of working on a silent prefix. Every action on the
// gallery's selection (menus, drops, moves, tagging, trash) comes through here.
import { SELECT_ALL_CAP } from './page-query';
import { ActionRefused } from '../../stores/action-queue.svelte';

export const TOO_LARGE_TITLE = 'Selection Too Large';
export const TOO_LARGE_MESSAGE = `One action can change at most ${SELECT_ALL_CAP.toLocaleString('en-US')} assets.`;
export const VIEW_CHANGED_TITLE = 'Selection Changed';
export const RANGE_FAILED_TITLE = 'Selection Failed';

// A Shift range whose ids could not be read; the selection stays as it was.
export function rangeFailedText(cause: string): string {
  return `The assets between the two cards could not be read: ${cause}. The selection was not changed.`;
}

const assets = (n: number) => `${n.toLocaleString('en-US')} ${n === 1 ? 'asset' : 'assets'}`;

export function viewChangedText(chosen: number, now: number): string {
  const other = chosen === now ? ', not all of them the same' : '';
  return (
    `The view changed after this action was chosen: the selection named ${assets(chosen)} and now holds ${assets(now)}${other}. ` +
    'Nothing was changed; select again to act on what the view shows now.'
  );
}

// The refusal of an action whose view no longer holds the assets it was chosen on.
export class ViewChangedError extends ActionRefused {
  readonly chosen: number;
  readonly now: number;

  constructor(chosen: number, now: number) {
    super(viewChangedText(chosen, now));
    this.name = 'ViewChangedError';
    this.chosen = chosen;
    this.now = now;
  }
}

// Run when an action starts; throws ViewChangedError when its view has changed.
export type ViewCheck = () => Promise<void>;

// The ids to act on and, for a select-all, the check of its view.
export interface Chosen {
  ids: number[];
  check?: ViewCheck;
}

// The ids of the current request, at most `limit` of them.
export type FetchIds = (limit: number) => Promise<readonly number[]>;

// A select-all's view as the user chose it: its ids read at once, and read again by `verify`.
// A read that failed is tried again at the next ask.
export class ChosenView {
  #fetch: FetchIds;
  #ids: Promise<readonly number[]> | null = null;

  constructor(fetchIds: FetchIds) {
    this.#fetch = fetchIds;
    this.ids().catch(() => {});
  }

  ids(): Promise<readonly number[]> {
    if (this.#ids) return this.#ids;
    const read = this.#fetch(SELECT_ALL_CAP);
    this.#ids = read;
    read.catch(() => {
      if (this.#ids === read) this.#ids = null;
    });
    return read;
  }

  // Resolves when the view holds exactly `chosen` still; `named` is the count acted on.
  async verify(chosen: readonly number[], deselected: ReadonlySet<number>, named: number): Promise<void> {
    const now = await this.#fetch(SELECT_ALL_CAP);
    const held = new Set(chosen);
    if (now.length === held.size && now.every((id) => held.has(id))) return;
    throw new ViewChangedError(named, deselected.size ? now.filter((id) => !deselected.has(id)).length : now.length);
  }
}

export interface SelectionToResolve {
  selectAll: boolean;
  explicit: readonly number[];
  deselected: ReadonlySet<number>;
}

export interface ResolveDeps {
  // The select-all's view; read only while select-all is on.
  view: () => ChosenView;
  tooLarge: (title: string, message: string) => void;
}

// The ids to act on, or null when the action must not run.
export async function resolveSelectionForAction(s: SelectionToResolve, deps: ResolveDeps): Promise<Chosen | null> {
  if (!s.selectAll) return { ids: [...s.explicit] };
  const view = deps.view();
  let ids: readonly number[];
  try {
    ids = await view.ids();
  } catch (e) {
    console.error('[AssetGrid] Failed to resolve virtual selection:', e);
    return { ids: [...s.explicit] };
  }
  if (ids.length >= SELECT_ALL_CAP) {
    deps.tooLarge(TOO_LARGE_TITLE, TOO_LARGE_MESSAGE);
    return null;
  }
  const acted = s.deselected.size ? ids.filter((id) => !s.deselected.has(id)) : [...ids];
  const deselected = new Set(s.deselected);
  return { ids: acted, check: () => view.verify(ids, deselected, acted.length) };
}

// How many assets an action on a select-all works on, as its menu names it; null when its ids
// cannot be read or are more than one action may change (the action then says why).
export async function chosenCount(view: ChosenView, deselected: ReadonlySet<number>): Promise<number | null> {
  try {
    const ids = await view.ids();
    if (ids.length >= SELECT_ALL_CAP) return null;
    return deselected.size ? ids.reduce((n, id) => (deselected.has(id) ? n : n + 1), 0) : ids.length;
  } catch {
    return null;
  }
}
