// What the gallery grid shows in assets mode: folder cards for the child collections, the New
// Collection card in an empty collection, then the loaded assets; and the click order.
import { isSystemId } from '../../repo/collection-ids';
import type { CollectionRecord } from '../../stores/collections';
import type { DescriptorMode } from './page-query';
import type { ClickEntry } from './grid-selection';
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

export function gridItems(
  folders: readonly CollectionRecord[],
  assets: readonly CardRecord[],
  searching: boolean,
  activeId: string | null,
): GridItem[] {
  const items: GridItem[] = folders.map((folder) => ({ kind: 'folder', folder }));
  if (!folders.length && !assets.length && !searching && !isSystemId(activeId))
    items.push({ kind: 'create-collection', isEditing: false, name: '' });
  for (const asset of assets) items.push({ kind: 'asset', asset });
  return items;
}

export function clickOrder(folders: readonly CollectionRecord[], assets: readonly CardRecord[]): ClickEntry[] {
  return [...folders.map((f) => ({ type: 'folder', id: f.id }) as const), ...assets.map((a) => ({ type: 'asset', id: a.id }) as const)];
}

// The click entry of a grid item, if it is a card that can be selected.
export function entryOf(item: GridItem | undefined): ClickEntry | null {
  if (item?.kind === 'folder') return { type: 'folder', id: item.folder.id };
  if (item?.kind === 'asset') return { type: 'asset', id: item.asset.id };
  return null;
}

// The index in the click order of a card.
export function clickIndex(order: readonly ClickEntry[], entry: ClickEntry): number {
  return order.findIndex((e) => e.type === entry.type && e.id === entry.id);
}
