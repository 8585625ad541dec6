// The gallery's selection and how clicks, ranges, select-all and the marquee change it. A
// selection is an immutable value: every step answers a new one.
//
// The click order lists every shown folder, then every asset of the result by its position,
// as drawn; only loaded assets have an entry. While select-all is on, the selection means every
// asset of the request (loaded or not) except the deselected ones, whatever is loaded.

export type ClickEntry = { type: 'folder'; id: string } | { type: 'asset'; id: number };

export interface ClickOrder {
  // The folders and the result's positions together (holes included).
  readonly length: number;
  at(index: number): ClickEntry | undefined;
  // The loaded entries from `lo` to `hi`, inclusive.
  between(lo: number, hi: number): ClickEntry[];
  readonly folders: readonly string[];
  // How many assets are loaded, and their ids.
  readonly loadedAssets: number;
  assets(): number[];
}

// A click order over a plain list of entries (everything loaded).
export function listOrder(entries: readonly ClickEntry[]): ClickOrder {
  const assets = () => entries.flatMap((e) => (e.type === 'asset' ? [e.id] : []));
  return {
    length: entries.length,
    at: (i) => entries[i],
    between: (lo, hi) => entries.slice(lo, hi + 1),
    folders: entries.flatMap((e) => (e.type === 'folder' ? [e.id] : [])),
    loadedAssets: assets().length,
    assets,
  };
}

export interface GridSelection {
  folders: ReadonlySet<string>;
  assets: ReadonlySet<number>; // in selection order
  selectAll: boolean;
  deselected: ReadonlySet<number>;
  anchor: number | null; // index into the click order
}

export interface Modifiers {
  shift: boolean;
  ctrl: boolean; // Ctrl or Meta
}

export const emptySelection = (): GridSelection => ({
  folders: new Set(),
  assets: new Set(),
  selectAll: false,
  deselected: new Set(),
  anchor: null,
});

export function isAssetSelected(s: GridSelection, id: number): boolean {
  return s.selectAll ? !s.deselected.has(id) : s.assets.has(id);
}

export function hasSelection(s: GridSelection): boolean {
  return s.selectAll || s.folders.size > 0 || s.assets.size > 0;
}

// The explicitly selected assets as the other panels see them: deselected ones left out.
export function explicitAssets(s: GridSelection): number[] {
  return s.deselected.size ? [...s.assets].filter((id) => !s.deselected.has(id)) : [...s.assets];
}

function toggled<T>(set: ReadonlySet<T>, v: T): Set<T> {
  const out = new Set(set);
  if (out.has(v)) out.delete(v);
  else out.add(v);
  return out;
}

function split(entries: readonly ClickEntry[]): { folders: Set<string>; assets: Set<number> } {
  const folders = new Set<string>();
  const assets = new Set<number>();
  for (const e of entries) {
    if (e.type === 'folder') folders.add(e.id);
    else assets.add(e.id);
  }
  return { folders, assets };
}

// A click on the card at `index` of the click order.
export function clickSelect(s: GridSelection, order: ClickOrder, index: number, m: Modifiers): GridSelection {
  const entry = order.at(index);
  if (!entry) return s;
  if (m.shift && s.anchor !== null && s.anchor < order.length) {
    const lo = Math.min(s.anchor, index);
    const hi = Math.max(s.anchor, index);
    return { ...split(order.between(lo, hi)), selectAll: false, deselected: new Set(), anchor: index };
  }
  if (m.ctrl) {
    if (entry.type === 'folder') return { ...s, folders: toggled(s.folders, entry.id), anchor: index };
    if (s.selectAll) return { ...s, deselected: toggled(s.deselected, entry.id), anchor: index };
    return { ...s, assets: toggled(s.assets, entry.id), anchor: index };
  }
  return { ...split([entry]), selectAll: false, deselected: new Set(), anchor: index };
}

// What a Shift click with an anchor spans: the folders between the two cards and a run of the
// result's places, `count` of them from `first` (0-based), whether loaded or not. The clicked
// card becomes the anchor.
export interface PlaceRange {
  folders: string[];
  first: number;
  count: number;
  anchor: number;
}

// The range of a Shift click on `index`, null when there is no anchor to span from (the click
// then acts as a Ctrl or plain one).
export function shiftRange(s: GridSelection, order: ClickOrder, index: number): PlaceRange | null {
  if (s.anchor === null || s.anchor >= order.length || !order.at(index)) return null;
  const lo = Math.min(s.anchor, index);
  const hi = Math.max(s.anchor, index);
  const f = order.folders.length;
  const first = Math.max(lo, f) - f;
  return {
    folders: order.folders.slice(lo, Math.min(hi + 1, f)),
    first,
    count: Math.max(0, hi - f - first + 1),
    anchor: index,
  };
}

// The range's asset ids when every one of its places is loaded, else null (they are read from
// the core by place).
export function loadedRange(order: ClickOrder, r: PlaceRange): number[] | null {
  if (!r.count) return [];
  const f = order.folders.length;
  const ids = order.between(f + r.first, f + r.first + r.count - 1).flatMap((e) => (e.type === 'asset' ? [e.id] : []));
  return ids.length === r.count ? ids : null;
}

// The selection a range makes, its assets in place order.
export function rangeSelection(r: PlaceRange, ids: readonly number[]): GridSelection {
  return {
    folders: new Set(r.folders),
    assets: new Set(ids),
    selectAll: false,
    deselected: new Set(),
    anchor: r.anchor,
  };
}

// Ctrl+A: every shown folder and every asset. When the request holds more assets than are
// loaded this is select-all, a description (all, minus exclusions) that lists no asset, so it
// costs the same however much is loaded; otherwise the loaded assets are the selection.
export function selectEverything(order: ClickOrder, total: number | null, withFolders = true): GridSelection {
  const folders = new Set(withFolders ? order.folders : []);
  if (total !== null && total > order.loadedAssets)
    return { folders, assets: new Set(), selectAll: true, deselected: new Set(), anchor: null };
  return { folders, assets: new Set(order.assets()), selectAll: false, deselected: new Set(), anchor: null };
}

// Assets that left the grid leave the selection too.
export function withoutAssets(s: GridSelection, ids: ReadonlySet<number>): GridSelection {
  if (![...ids].some((id) => s.assets.has(id) || s.deselected.has(id))) return s;
  const assets = new Set([...s.assets].filter((id) => !ids.has(id)));
  const deselected = new Set([...s.deselected].filter((id) => !ids.has(id)));
  return { ...s, assets, deselected };
}

// What each card was before a Ctrl marquee began.
export interface PrePress {
  folders: ReadonlySet<string>;
  assets: ReadonlySet<number>; // assets selected explicitly before the press
  selectAll: boolean;
  deselected: ReadonlySet<number>;
}

export function prePressOf(s: GridSelection): PrePress {
  return { folders: s.folders, assets: s.assets, selectAll: s.selectAll, deselected: s.deselected };
}

// The selection while a marquee covers the cards `hits`. Without Ctrl exactly the covered
// cards; with Ctrl each covered card flips its state from before the press and the others
// keep it. In select-all, a Ctrl marquee records the flips in the deselected ids.
export function applyMarquee(
  s: GridSelection,
  hits: readonly ClickEntry[],
  ctrl: boolean,
  pre: PrePress | null,
): GridSelection {
  const inside = split(hits);
  if (!ctrl || !pre) return { ...s, ...inside, selectAll: false, deselected: new Set() };
  const folders = new Set(pre.folders);
  for (const id of inside.folders) {
    if (pre.folders.has(id)) folders.delete(id);
    else folders.add(id);
  }
  if (pre.selectAll) {
    const deselected = new Set(pre.deselected);
    for (const id of inside.assets) {
      if (pre.deselected.has(id)) deselected.delete(id);
      else deselected.add(id);
    }
    return { ...s, folders, selectAll: true, assets: pre.assets, deselected };
  }
  const assets = new Set(pre.assets);
  for (const id of inside.assets) {
    if (pre.assets.has(id)) assets.delete(id);
    else assets.add(id);
  }
  return { ...s, folders, assets, selectAll: false, deselected: new Set() };
}
