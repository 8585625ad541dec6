// The Tags panel's rules: which tags show and in what order, the count ranges, ages and first
// letters they are grouped under, the rows of chips for a panel width, the type filters, the
// saved sort, find-or-create and the click selection.

export type TagType = 'auto' | 'custom' | 'ai';
export type SortBy = 'az' | 'za' | 'most' | 'few' | 'newest' | 'oldest';
export type SortDirection = 'asc' | 'desc';
export interface SortState {
  sortBy: SortBy;
  sortDirection: SortDirection;
}

export interface TagItem {
  id: number;
  name: string;
  tagType: string;
  createdAt: number;
  assetCount: number;
}

export const TAG_TYPES: readonly TagType[] = ['auto', 'custom', 'ai'];
export const SORT_KEY = 'orlix_tags_sort';
const SORTS: readonly SortBy[] = ['az', 'za', 'most', 'few', 'newest', 'oldest'];
export const DEFAULT_SORT: SortState = { sortBy: 'az', sortDirection: 'asc' };

// A project tag is listed as a custom tag counting its projects.
export function fromProjectTag(t: { id: number; name: string; createdAt: number; projectCount: number }): TagItem {
  return { id: t.id, name: t.name, tagType: 'custom', createdAt: t.createdAt, assetCount: t.projectCount };
}

const byName = (a: TagItem, b: TagItem): number => a.name.localeCompare(b.name);

// The tags of the chosen types whose names contain the search text, ignoring case. Each sort
// carries its own direction ("most" is always most first); the stored direction is kept for
// the rail that chooses it.
export function shownTags(tags: readonly TagItem[], filters: ReadonlySet<string>, search: string): TagItem[] {
  const needle = search.trim().toLowerCase();
  return tags.filter((t) => filters.has(t.tagType.toLowerCase()) && t.name.toLowerCase().includes(needle));
}

// ---- count ranges ----

function rounded(v: number): number {
  return Math.floor(v + 0.5);
}

function boundariesFor(min: number, max: number, d: number): number[] {
  const start = min > 0 ? min : Math.max(1, rounded(d));
  const out: number[] = [];
  for (let k = 0; k <= 15; k++) {
    const v = start + d * k;
    if (v > max) break;
    out.push(rounded(v));
  }
  if (out.length === 0 || out[out.length - 1] < max) out.push(max);
  return [...new Set(out)].sort((a, b) => a - b);
}

// The boundary a count falls under: the first not below it, else the last.
function bucketIndex(count: number, bounds: readonly number[]): number {
  const i = bounds.findIndex((b) => b >= count);
  return i < 0 ? bounds.length - 1 : i;
}

function quality(counts: readonly number[], bounds: readonly number[]): number {
  return new Set(counts.map((c) => bucketIndex(c, bounds))).size;
}

function spread(v: readonly number[]): number[] {
  if (v.length <= 16) return [...v];
  const picked = new Set<number>();
  for (let i = 0; i <= 15; i++) picked.add(v[Math.floor((i / 15) * (v.length - 1))]);
  return [...picked].sort((a, b) => a - b).slice(0, 16);
}

// The count ranges of a tag list as boundary texts, "0" first when some tag counts nothing:
// at most 16 ranges besides "0", finer ones tried when the first step leaves most ranges empty.
export function countBuckets(tags: readonly TagItem[]): string[] {
  const counts = tags.map((t) => t.assetCount).filter((c) => Number.isFinite(c) && c >= 0);
  if (counts.length === 0) return [];
  const min = Math.min(...counts);
  const max = Math.max(...counts);
  const zero = min === 0;
  let bounds: number[];
  if (max <= 5) {
    bounds = [...new Set(counts.filter((c) => c > 0))].sort((a, b) => a - b);
  } else if (max === min) {
    bounds = [max];
  } else {
    let step = (max - min) / 15;
    if (step < 10) step = Math.ceil(step);
    else {
      const p = 10 ** Math.floor(Math.log10(step));
      step = Math.ceil(step / p) * p;
    }
    bounds = boundariesFor(min, max, step);
    const q = quality(counts, bounds);
    if (q < Math.max(4, Math.floor(bounds.length * 0.5)) && bounds.length > 4) {
      let best: number[] | null = null;
      let bestQ = q;
      for (let t = 0; t <= 9; t++) {
        let h = Math.max(1, Math.floor(step / (2 + t)));
        if (h >= 10) {
          const p = 10 ** Math.floor(Math.log10(h));
          h = Math.floor(h / p) * p;
        }
        const v = spread(boundariesFor(min, max, h));
        const vq = quality(counts, v);
        if (v.length <= 16 && vq > bestQ) {
          best = v;
          bestQ = vq;
        }
      }
      if (best) bounds = best;
    }
  }
  const texts = bounds.map(String);
  return zero ? ['0', ...texts] : texts;
}

// The label of the range a count falls in.
export function bucketOf(count: number, buckets: readonly string[]): string {
  if (buckets.length === 0) return '0';
  const hasZero = buckets[0] === '0';
  if (count <= 0 && hasZero) return '0';
  const rest = hasZero ? buckets.slice(1) : buckets;
  if (rest.length === 0) return buckets[0];
  return rest[bucketIndex(count, rest.map(Number))];
}

// ---- ages ----

const DAY_MS = 86_400_000;

export function ageLabel(createdAt: number, now: number): string {
  const days = Math.floor((now - createdAt) / DAY_MS);
  if (days < 30) return `${days}d`;
  const months = Math.floor(days / 30);
  if (months < 12) return `${months}m`;
  const years = Math.floor(days / 365);
  if (years < 100) return `${years}y`;
  return `${Math.floor(years / 100)}c`;
}

const UNIT_ORDER = 'dmyc';
function ageRank(label: string): [number, number] {
  return [UNIT_ORDER.indexOf(label.slice(-1)), Number(label.slice(0, -1))];
}

// A header label: numbers of 1000 or more in thousands ("1.5k", "2k").
export function headerText(label: string): string {
  const n = Number(label);
  if (label !== '' && Number.isFinite(n) && n >= 1000) return `${n / 1000}k`;
  return label;
}

// ---- groups ----

// The shown tags grouped under their labels, groups and members in display order.
export function groupTags(tags: readonly TagItem[], sortBy: string, now: number = Date.now()): Map<string, TagItem[]> {
  let labelOf: (t: TagItem) => string;
  let inside: (a: TagItem, b: TagItem) => number;
  let order: (a: string, b: string) => number;
  if (sortBy === 'most' || sortBy === 'few') {
    const buckets = countBuckets(tags);
    const sign = sortBy === 'most' ? -1 : 1;
    labelOf = (t) => bucketOf(t.assetCount, buckets);
    inside = (a, b) => sign * (a.assetCount - b.assetCount) || byName(a, b);
    order = (a, b) => sign * (Number(a) - Number(b));
  } else if (sortBy === 'newest' || sortBy === 'oldest') {
    const sign = sortBy === 'newest' ? 1 : -1;
    labelOf = (t) => ageLabel(t.createdAt, now);
    inside = (a, b) => sign * (b.createdAt - a.createdAt) || byName(a, b);
    order = (a, b) => {
      const [ua, na] = ageRank(a);
      const [ub, nb] = ageRank(b);
      return sign * (ua - ub || na - nb);
    };
  } else {
    const sign = sortBy === 'za' ? -1 : 1;
    labelOf = (t) => (t.name.charAt(0) || ' ').toUpperCase();
    inside = (a, b) => sign * byName(a, b);
    order = (a, b) => sign * a.localeCompare(b);
  }
  const groups = new Map<string, TagItem[]>();
  for (const t of tags) {
    const label = labelOf(t);
    const list = groups.get(label);
    if (list) list.push(t);
    else groups.set(label, [t]);
  }
  const sorted = new Map<string, TagItem[]>();
  for (const label of [...groups.keys()].sort(order)) sorted.set(label, groups.get(label)!.sort(inside));
  return sorted;
}

// The click order: the tags as the groups show them.
export function clickOrder(groups: ReadonlyMap<string, readonly TagItem[]>): TagItem[] {
  return [...groups.values()].flat();
}

// ---- layout ----

export const SEARCH_HEIGHT = 80;
export const HEADER_HEIGHT = 26;
export const ROW_HEIGHT = 34;
export const LIST_TOP = 24;
const CHIP_GAP = 6;
const CHIP_LEFT = 50;

export type LayoutItem =
  | { kind: 'search'; id: 'search'; height: number }
  | { kind: 'header'; id: string; height: number; label: string }
  | { kind: 'row'; id: string; height: number; tags: TagItem[] };

export interface ChipRect {
  id: number;
  left: number;
  top: number;
  width: number;
  height: number;
}

export const chipWidth = (name: string): number => name.length * 10 + 40;

// The list items (search bar, headers, rows of chips) for a panel width, and each chip's
// estimated rectangle in content coordinates for the marquee.
export function layoutTags(
  groups: ReadonlyMap<string, readonly TagItem[]>,
  width: number,
): { items: LayoutItem[]; rects: ChipRect[] } {
  const available = Math.max(300, width - 94);
  const items: LayoutItem[] = [{ kind: 'search', id: 'search', height: SEARCH_HEIGHT }];
  const rects: ChipRect[] = [];
  let y = 0;
  let rowNo = 0;
  for (const [label, tags] of groups) {
    if (tags.length === 0) continue;
    items.push({ kind: 'header', id: `header-${label}`, height: HEADER_HEIGHT, label });
    y += HEADER_HEIGHT;
    let row: TagItem[] = [];
    let rowWidth = 0;
    const close = () => {
      let left = CHIP_LEFT;
      for (const t of row) {
        const w = chipWidth(t.name);
        rects.push({ id: t.id, left, top: y + SEARCH_HEIGHT + LIST_TOP, width: w, height: ROW_HEIGHT });
        left += w + CHIP_GAP;
      }
      items.push({ kind: 'row', id: `row-${rowNo++}`, height: ROW_HEIGHT, tags: row });
      y += ROW_HEIGHT;
      row = [];
      rowWidth = 0;
    };
    for (const t of tags) {
      const w = chipWidth(t.name);
      if (row.length > 0 && rowWidth + CHIP_GAP + w > available) close();
      rowWidth = row.length === 0 ? w : rowWidth + CHIP_GAP + w;
      row.push(t);
    }
    if (row.length > 0) close();
  }
  return { items, rects };
}

// ---- filters and sort ----

// Toggles one type; turning the last one off turns all three on again. "deleted" is kept.
export function toggleType(filters: ReadonlySet<string>, type: TagType): Set<string> {
  const next = new Set(filters);
  if (next.has(type)) next.delete(type);
  else next.add(type);
  if (!TAG_TYPES.some((t) => next.has(t))) for (const t of TAG_TYPES) next.add(t);
  return next;
}

export function loadSort(storage: Pick<Storage, 'getItem'> | undefined = globalThis.localStorage): SortState {
  try {
    const raw = storage?.getItem(SORT_KEY);
    if (!raw) return { ...DEFAULT_SORT };
    const v = JSON.parse(raw) as Partial<SortState>;
    if (v && SORTS.includes(v.sortBy as SortBy)) {
      return { sortBy: v.sortBy as SortBy, sortDirection: v.sortDirection === 'desc' ? 'desc' : 'asc' };
    }
  } catch (e) {
    console.warn('[TagsPanel] Failed to load saved sort:', e);
  }
  return { ...DEFAULT_SORT };
}

export function saveSort(s: SortState, storage: Pick<Storage, 'setItem'> | undefined = globalThis.localStorage): void {
  try {
    storage?.setItem(SORT_KEY, JSON.stringify(s));
  } catch (e) {
    console.warn('[TagsPanel] Failed to save sort:', e);
  }
}

// The direction a sort is shown in when the user picks it.
export const directionFor = (sortBy: SortBy): SortDirection =>
  sortBy === 'newest' || sortBy === 'za' || sortBy === 'most' ? 'desc' : 'asc';

// ---- create, select, delete ----

export type CreateOutcome = { kind: 'none' } | { kind: 'select'; id: number } | { kind: 'create'; name: string };

// Enter in the box: an existing name (ignoring case) is selected, a new one created.
export function createOrFind(tags: readonly TagItem[], text: string, deletedView: boolean): CreateOutcome {
  const name = text.trim();
  if (name === '' || deletedView) return { kind: 'none' };
  const lower = name.toLowerCase();
  const hit = tags.find((t) => t.name.toLowerCase() === lower);
  return hit ? { kind: 'select', id: hit.id } : { kind: 'create', name };
}

export interface Modifiers {
  shift: boolean;
  toggle: boolean; // Ctrl or Meta
}

// A click on the chip at `index` of the click order: Shift with an anchor takes the range,
// Ctrl or Meta toggles, a plain click selects that tag alone. The click becomes the anchor.
export function clickSelect(
  order: readonly TagItem[],
  selected: ReadonlySet<number>,
  anchor: number | null,
  index: number,
  mods: Modifiers,
): { selected: Set<number>; anchor: number } {
  const id = order[index].id;
  if (mods.shift && anchor !== null && anchor < order.length) {
    const [a, b] = anchor < index ? [anchor, index] : [index, anchor];
    return { selected: new Set(order.slice(a, b + 1).map((t) => t.id)), anchor: index };
  }
  if (mods.toggle) {
    const next = new Set(selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    return { selected: next, anchor: index };
  }
  return { selected: new Set([id]), anchor: index };
}

export const CONFIRM_OVER = 5;

// The chip menu's entry for the selection ("Delete (6)", "Restore tag"…) and whether the
// browser must ask first.
export function menuEntry(count: number, deletedView: boolean): { label: string; confirm: string | null } {
  const verb = deletedView ? 'Restore' : 'Delete';
  const label = count > 1 ? `${verb} (${count})` : verb;
  const confirm = !deletedView && count > CONFIRM_OVER ? `Are you sure you want to delete ${count} tags?` : null;
  return { label, confirm };
}

// Whether keys go to a text field (the panel's box or any other), which keeps them.
export function typingIn(el: { tagName?: string; isContentEditable?: boolean } | null | undefined): boolean {
  if (!el) return false;
  const tag = (el.tagName ?? '').toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable === true;
}

// A key while the pointer is over the panel: Ctrl or Meta with KeyA selects every shown tag,
// Escape clears the selection. Keys typed into a text field stay the field's.
export function panelKey(
  e: { code: string; key: string; ctrlKey: boolean; metaKey: boolean },
  hovered: boolean,
  inInput: boolean,
): 'selectAll' | 'clear' | null {
  if (!hovered || inInput) return null;
  if ((e.ctrlKey || e.metaKey) && e.code === 'KeyA') return 'selectAll';
  if (e.key === 'Escape') return 'clear';
  return null;
}

export const TYPE_LABELS: readonly { type: TagType; label: string }[] = [
  { type: 'auto', label: 'Autotags' },
  { type: 'custom', label: 'Custom tags' },
  { type: 'ai', label: 'AI tags' },
];

// A click in the window while the box has focus empties it and leaves it, unless the click
// landed in the box, the pointer moved more than 3 px since the press on the box (a text
// selection drag) or text in the box is selected.
export function dropsSearch(c: {
  focused: boolean;
  insideBox: boolean;
  press: { x: number; y: number } | null;
  x: number;
  y: number;
  textSelected: boolean;
}): boolean {
  if (!c.focused || c.insideBox || c.textSelected) return false;
  if (c.press && Math.hypot(c.x - c.press.x, c.y - c.press.y) > 3) return false;
  return true;
}
