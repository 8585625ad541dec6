// What the gallery grid shows in assets mode: folder cards for the child collections, the New
// Collection card in an empty collection, then the assets by position; and the click order.
import { isSystemId } from '../../repo/collection-ids';
import type { CollectionRecord } from '../../stores/collections.svelte';
import type { DescriptorMode } from './page-query';
import type { ClickEntry, ClickOrder } from './grid-selection';
import { orderFolders, type AssetSortType } from './folder-order';
import type { CardRecord } from './paging';

export type GridItem =
  | { kind: 'folder'; folder: CollectionRecord }
  | { kind: 'create-collection'; isEditing: false; name: '' }
  | { kind: 'asset'; asset: CardRecord };

export interface FolderInput {
  searching: boolean;
  mode: DescriptorMode;
  userCollections: readonly CollectionRecord[];
  childCollections: readonly CollectionRecord[];
  selectedInTree: readonly string[];
  treeCounts: ReadonlyMap<string, number>;
  pendingId: string | null;
  sort: AssetSortType;
  dir: 'asc' | 'desc';
  seed: number | null;
}

// The folder cards, ordered by the asset sort, the collection being created last.
export function shownFolders(f: FolderInput): CollectionRecord[] {
  if (f.searching) return [];
  const base = f.mode === 'none' ? f.userCollections.filter((c) => !c.isSystem && !c.parentId) : f.childCollections;
  const hidden = new Set(f.selectedInTree);
  const kept = base
    .filter((c) => !hidden.has(c.id))
    .map((c) => (f.treeCounts.has(c.id) ? { ...c, itemCount: f.treeCounts.get(c.id) } : c));
  const pending = kept.filter((c) => c.id === f.pendingId);
  const others = kept.filter((c) => c.id !== f.pendingId);
  return [...orderFolders(others, f.sort, f.dir, f.seed), ...pending];
}

// The cards before the first asset: the folders, then the New Collection card when nothing
// else is shown (no folders, no assets, no search) outside a system collection, once the library
// has answered (while it opens, nothing is known to be empty).
export function leadingItems(
  folders: readonly CollectionRecord[],
  hasAssets: boolean,
  searching: boolean,
  activeId: string | null,
  opening = false,
): GridItem[] {
  const items: GridItem[] = folders.map((folder) => ({ kind: 'folder', folder }));
  if (!opening && !folders.length && !hasAssets && !searching && !isSystemId(activeId))
    items.push({ kind: 'create-collection', isEditing: false, name: '' });
  return items;
}

// What the click order reads of the loaded pages.
export interface LoadedPositions {
  readonly total: number | null;
  readonly loadedCount: number;
  readonly runs: readonly { start: number; rows: readonly CardRecord[] }[];
  at(position: number): CardRecord | undefined;
  positionOf(id: number): number;
}

// The click order: the shown folders, then the result's assets by position. An asset that is
// not loaded has no entry, and a range takes the loaded assets within it.
export class ClickPositions implements ClickOrder {
  readonly folders: readonly string[];
  readonly #pages: LoadedPositions;

  constructor(folders: readonly CollectionRecord[], pages: LoadedPositions) {
    this.folders = folders.map((f) => f.id);
    this.#pages = pages;
  }

  get length(): number {
    return this.folders.length + Math.max(this.#pages.total ?? 0, this.#pages.loadedCount);
  }

  get loadedAssets(): number {
    return this.#pages.loadedCount;
  }

  assets(): number[] {
    return this.#pages.runs.flatMap((r) => r.rows.map((a) => a.id));
  }

  at(index: number): ClickEntry | undefined {
    if (index < 0) return undefined;
    if (index < this.folders.length) return { type: 'folder', id: this.folders[index] };
    const a = this.#pages.at(index - this.folders.length);
    return a ? { type: 'asset', id: a.id } : undefined;
  }

  between(lo: number, hi: number): ClickEntry[] {
    const out: ClickEntry[] = [];
    const f = this.folders.length;
    for (let i = Math.max(0, lo); i <= Math.min(hi, f - 1); i++) out.push({ type: 'folder', id: this.folders[i] });
    for (const r of this.#pages.runs)
      r.rows.forEach((a, j) => {
        const index = f + r.start + j;
        if (index >= lo && index <= hi) out.push({ type: 'asset', id: a.id });
      });
    return out;
  }

  // The index of a card, or -1.
  indexOf(entry: ClickEntry): number {
    if (entry.type === 'folder') return this.folders.indexOf(entry.id);
    const p = this.#pages.positionOf(entry.id);
    return p < 0 ? -1 : this.folders.length + p;
  }
}

// The click entry of a grid item, if it is a card that can be selected.
export function entryOf(item: GridItem | undefined): ClickEntry | null {
  if (item?.kind === 'folder') return { type: 'folder', id: item.folder.id };
  if (item?.kind === 'asset') return { type: 'asset', id: item.asset.id };
  return null;
}
