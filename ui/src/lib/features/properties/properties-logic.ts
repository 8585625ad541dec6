// The Properties panel's rules: which view shows, which statistics it asks for and under which
// key, the totals adjusted for assets left out of a select-all, the multi-selection key and
// figures, the suggestions of the add inputs and the sizes as text.
import type { AggregatedProperties, CollectionStats, PageFilter } from '../../repo/core-repo';
import { ALL_ID, FAVORITES_ID, ROOT_ID } from '../../repo/collection-ids';
import type { VirtualSelection } from '../../stores/gallery-selection';
import type { Suggestion } from '../../widgets/autocomplete';

export type PanelView = 'projects' | 'stats' | 'multi' | 'single';

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// 0 or nothing → "—"; else the value in the largest unit that keeps it at or above 1, whole
// bytes and one decimal for the larger units.
export function formatBytes(bytes: number | null | undefined): string {
  if (!bytes || !Number.isFinite(bytes)) return '—';
  let value = bytes;
  let unit = 0;
  while (Math.abs(value) >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${unit === 0 ? String(value) : value.toFixed(1)} ${UNITS[unit]}`;
}

export interface ViewInputs {
  workspace: string;
  assetIds: readonly number[];
  folderIds: readonly string[];
  selectAllMode: boolean;
}

export function chooseView(s: ViewInputs): PanelView {
  if (s.workspace === 'projects') return 'projects';
  if (s.assetIds.length === 0 || s.selectAllMode) return 'stats';
  if (s.assetIds.length > 1 || s.folderIds.length > 0) return 'multi';
  return 'single';
}

export { ROOT_ID };

export interface StatsTargetInputs {
  search: string;
  folderIds: readonly string[];
  sidebarIds: readonly string[];
  activeId: string | null;
}

// The first that applies: a search (the whole library), collection cards in the gallery, the
// collections selected in the sidebar, the active collection, else the whole library.
export function statsTarget(s: StatsTargetInputs): string[] {
  if (s.search.trim() !== '') return [ROOT_ID];
  if (s.folderIds.length) return [...s.folderIds];
  if (s.sidebarIds.length) return [...s.sidebarIds];
  if (s.activeId) return [s.activeId];
  return [ROOT_ID];
}

export function statsKey(ids: readonly string[], filter: PageFilter): string {
  return `${[...ids].sort().join('|')}|${JSON.stringify(filter)}`;
}

// The key of the excluded assets' aggregate: their ids in numeric order.
export function excludedKey(ids: readonly number[]): string {
  return [...ids].sort((a, b) => a - b).join(',');
}

export const hasExclusions = (v: VirtualSelection): boolean => v.selectAllMode && v.deselectedAssetIds.length > 0;

export interface Totals {
  totalSize: number;
  totalPolyCount: number;
  nestedSize: number;
}

// The statistics' totals less what the excluded assets hold, never below 0.
export function adjustedTotals(
  stats: CollectionStats,
  excluded: (AggregatedProperties & { nestedSize?: number }) | null,
): Totals {
  if (!excluded)
    return { totalSize: stats.totalSize, totalPolyCount: stats.totalPolyCount, nestedSize: stats.nestedSize };
  const less = (a: number, b: number | undefined) => Math.max(0, a - (b ?? 0));
  return {
    totalSize: less(stats.totalSize, excluded.totalSize),
    totalPolyCount: less(stats.totalPolyCount, excluded.totalPolyCount),
    nestedSize: less(stats.nestedSize, excluded.nestedSize),
  };
}

// Selections this large are keyed by their count and first id only.
export const LARGE_SELECTION = 1000;

export function multiKey(assetIds: readonly number[], collectionIds: readonly string[]): string {
  // A large selection (a Shift range of half a million) is never sorted: its first id is found
  // in one pass.
  let ids: string;
  if (assetIds.length >= LARGE_SELECTION) {
    let first = assetIds[0];
    for (const id of assetIds) if (id < first) first = id;
    ids = String(first);
  } else ids = [...assetIds].sort((a, b) => a - b).join(',');
  const tail = collectionIds.length ? `|${[...collectionIds].sort().join(',')}` : '';
  return `${assetIds.length}:${collectionIds.length}:${ids}${tail}`;
}

export interface MultiDetails {
  count: number;
  types: string[];
  totalSize: number | null;
  smartSize: number | null;
  loadingSmartSize: boolean;
  commonCollections: string[];
  commonTags: string[];
  mixedCollectionsCount: number;
  mixedTagsCount: number;
  totalPolyCount: number;
  loading: boolean;
  isMixed: boolean;
  collectionCount: number;
}

export interface CollectionsAggregate {
  totalSize: number;
  types: string[];
  tagNames: string[];
  totalPolyCount: number;
}

const sortedUnion = (...lists: readonly string[][]) => [...new Set(lists.flat())].sort();

// The figures of a selection of assets and, for a mixed one, of collections.
export function mergeMulti(
  assets: AggregatedProperties,
  collections: CollectionsAggregate | null,
  hasAssets: boolean,
): Pick<
  MultiDetails,
  | 'totalSize'
  | 'totalPolyCount'
  | 'types'
  | 'commonTags'
  | 'mixedTagsCount'
  | 'commonCollections'
  | 'mixedCollectionsCount'
> {
  const shared = collections ? new Set(collections.tagNames) : null;
  return {
    totalSize: assets.totalSize + (collections?.totalSize ?? 0),
    totalPolyCount: assets.totalPolyCount + (collections?.totalPolyCount ?? 0),
    types: sortedUnion(assets.types, collections?.types ?? []),
    commonTags: shared && hasAssets ? assets.commonTags.filter((t) => shared.has(t)) : [...assets.commonTags],
    mixedTagsCount: assets.mixedTagsCount,
    commonCollections: collections ? [] : assets.commonCollections.filter((c) => c !== FAVORITES_ID),
    mixedCollectionsCount: assets.mixedCollectionsCount,
  };
}

export interface Named {
  name: string;
}

// Up to 10 entries whose name holds the text (either case) and that are not held yet.
export function suggestionsFor<T extends Named>(
  entries: readonly T[],
  text: string,
  held: readonly string[],
  count: (e: T) => number | undefined,
): Suggestion[] {
  const needle = text.trim().toLowerCase();
  if (!needle) return [];
  const have = new Set(held);
  const out: Suggestion[] = [];
  for (const e of entries) {
    if (out.length >= 10) break;
    if (!e.name.toLowerCase().includes(needle) || have.has(e.name)) continue;
    out.push({ name: e.name, count: count(e) ?? 0 });
  }
  return out;
}

// A name typed for adding matches an existing one whatever its case.
export function findByName<T extends Named>(entries: readonly T[], name: string): T | undefined {
  const lower = name.toLowerCase();
  return entries.find((e) => e.name.toLowerCase() === lower);
}

// A chip's name as stored: a multi-view chip may carry " (count)".
export function chipName(label: string, multi: boolean): string {
  return multi ? label.replace(/ \(\d+\)$/, '') : label;
}

export const uniqueTexts = (list: readonly unknown[]): string[] => [
  ...new Set(list.filter((v): v is string => typeof v === 'string')),
];

// "Plugin Dependencies": the asset's own list, else its "plugin:" tags without the prefix.
export function pluginChips(pluginDependencies: readonly string[] | undefined, tags: readonly string[]): string[] {
  if (pluginDependencies?.length) return [...pluginDependencies];
  return tags.filter((t) => t.startsWith('plugin:')).map((t) => t.slice('plugin:'.length));
}

// Sizes of one asset: its own, what it pulls in, and both.
export function singleSizes(
  size: number,
  totalSize: number | undefined,
): { asset: number; dependencies: number; total: number } {
  const total = totalSize || size;
  return { asset: size, dependencies: Math.max(0, total - size), total };
}

// The selected assets, else the primary one.
export function chipTargets(selected: readonly number[], primary: number | null): number[] {
  if (selected.length) return [...selected];
  return primary === null ? [] : [primary];
}

// Whether the panel's input bottom with room for the list lies below what its scroller shows,
// and by how much to scroll.
export function scrollNeeded(inputBottom: number, viewBottom: number, room = 180): number {
  return Math.max(0, inputBottom + room - viewBottom);
}

// The modification time (milliseconds) as the locale's date and time.
export function modifiedText(mtime: number | null | undefined, locale?: string): string {
  if (!mtime) return '—';
  return new Date(mtime).toLocaleString(locale);
}

// The common tags and collections of the statistics are named only inside a real collection.
export function showsCommonChips(activeId: string | null, statsName: string): boolean {
  return !!activeId && activeId !== ALL_ID && statsName !== 'All Assets' && statsName !== 'Repository Stats';
}

// The first `limit` entries and how many more there are.
export function firstOf<T>(list: readonly T[], limit: number): { shown: T[]; more: number } {
  return { shown: list.slice(0, limit), more: Math.max(0, list.length - limit) };
}
