// The filter bar's decisions (what a sort button or a type entry does to the shared sort and
// filter state is the state's own, in stores/asset-query.ts): the labels of the sort buttons, the asset-type list with its refetch on reload
// signals, and the hover rails that open the sort and filter panels.
import { readonly, writable, type Readable } from 'svelte/store';
import { pageClock, type Clock } from '../../core/clock';
import { invoke } from '../../core/ipc';
import { isAllTypes, type AssetSortType, type SortDirection } from '../../stores/asset-query';
import {
  PROJECT_SORT_BUTTONS,
  projectDirectionLabel,
  type ProjectSortDirection,
  type ProjectSortField,
} from '../../stores/project-collections/rules';
import type { ReloadRequest } from '../../stores/signals';
import { HoverRails, type HoverRailSources, type RailState } from '../../widgets/hover-rail';

export const SORT_BUTTONS: readonly { type: AssetSortType; label: string }[] = [
  { type: 'name', label: 'Name' },
  { type: 'date', label: 'Date' },
  { type: 'weight', label: 'Weight' },
  { type: 'polycount', label: 'Polycount' },
  { type: 'random', label: 'Random' },
];

// What the active button shows for its direction: a text, or one of the two icons.
export type DirectionLabel = { text: string } | { dateIcon: 'forward' | 'reverse' } | { dice: number };

const TEXT_LABELS: Partial<Record<AssetSortType, [string, string]>> = {
  name: ['A-Z', 'Z-A'],
  weight: ['Mb↓', 'Mb↑'],
  polycount: ['LP-HP', 'HP-LP'],
};

export function directionLabel(type: AssetSortType, direction: SortDirection, dice: number): DirectionLabel {
  if (type === 'random') return { dice };
  if (type === 'date') return { dateIcon: direction };
  const [forward, reverse] = TEXT_LABELS[type] ?? ['', ''];
  return { text: direction === 'reverse' ? reverse : forward };
}

// One button of the sort panel, as both workspaces draw it: the key it sorts by, its label,
// whether it is the active sort and, when it is, how its direction shows.
export interface SortButtonView<K extends string> {
  key: K;
  label: string;
  active: boolean;
  dir: DirectionLabel | null;
}

// The assets' sort buttons: the active one shows its direction as a text, the date icon or the dice.
export function assetSortButtons(
  active: AssetSortType,
  directions: Record<AssetSortType, SortDirection>,
  dice: number,
): SortButtonView<AssetSortType>[] {
  return SORT_BUTTONS.map((b) => ({
    key: b.type,
    label: b.label,
    active: b.type === active,
    dir: b.type === active ? directionLabel(b.type, directions[b.type], dice) : null,
  }));
}

// The projects' sort buttons: the active one shows its direction as a text.
export function projectSortButtons(
  field: ProjectSortField,
  direction: ProjectSortDirection,
): SortButtonView<ProjectSortField>[] {
  return PROJECT_SORT_BUTTONS.map((b) => ({
    key: b.field,
    label: b.label,
    active: b.field === field,
    dir: b.field === field ? { text: projectDirectionLabel(b.field, direction) } : null,
  }));
}

export interface TypeListState {
  types: readonly string[];
  loading: boolean;
}

// The line the type panel shows instead of entries, if any.
export function typeListNotice(state: TypeListState): string | null {
  if (state.types.length) return null;
  return state.loading ? 'Loading types...' : 'No types found';
}

export interface TypeListSources {
  fetchTypes?: () => Promise<string[]>;
  reloads: Readable<ReloadRequest | null>;
  // The page's clock unless given: the first fetch waits a turn on it.
  clock?: Pick<Clock, 'setTimeout'>;
}

// The asset types: fetched on the turn after the bar is made and again for every reload
// signal newer than the last one seen; a failed fetch keeps the last list.
export class TypeList {
  readonly #fetchTypes: () => Promise<string[]>;
  readonly #state = writable<TypeListState>({ types: [], loading: true });
  readonly state: Readable<TypeListState> = readonly(this.#state);
  #alive = true;
  #fetches = 0;
  #lastSeen: number | null = null;
  readonly #stop: () => void;

  constructor(sources: TypeListSources) {
    this.#fetchTypes = sources.fetchTypes ?? (() => invoke('get_asset_types', {}));
    const clock = sources.clock ?? pageClock;
    this.#stop = sources.reloads.subscribe((req) => {
      const id = req?.id ?? 0;
      if (this.#lastSeen === null) this.#lastSeen = id;
      else if (id > this.#lastSeen) {
        this.#lastSeen = id;
        void this.#fetch();
      }
    });
    clock.setTimeout(() => this.#alive && void this.#fetch(), 0);
  }

  async #fetch(): Promise<void> {
    const mine = ++this.#fetches;
    this.#state.update((s) => ({ ...s, loading: true }));
    try {
      const types = await this.#fetchTypes();
      if (this.#alive && mine === this.#fetches)
        this.#state.set({ types: types.filter((t) => typeof t === 'string' && t !== ''), loading: false });
    } catch (e) {
      console.error('[Filters] Failed:', e);
      if (this.#alive && mine === this.#fetches) this.#state.update((s) => ({ ...s, loading: false }));
    }
  }

  destroy(): void {
    this.#alive = false;
    this.#stop();
  }
}

export type Rail = 'sort' | 'filter';

export type RailsState = RailState<Rail>;

// The two rails of the bar, opened by hovering as every hover rail of the page.
export const createRails = (sources: HoverRailSources = {}) => new HoverRails<Rail>(sources);

export interface RailsView {
  sortTrigger: boolean;
  filterTrigger: boolean;
  restricted: boolean;
}

// Which triggers show: the bar is active while the grid or a trigger is hovered or a panel is
// open; the filter trigger also stays while the type filter is restricted.
export function railsView(s: RailsState, gridHovered: boolean, types: ReadonlySet<string>): RailsView {
  const active = gridHovered || s.open !== null || s.hovered !== null;
  const restricted = !isAllTypes(types);
  return {
    sortTrigger: active && s.open !== 'sort',
    filterTrigger: (active || restricted) && s.open !== 'filter',
    restricted,
  };
}
