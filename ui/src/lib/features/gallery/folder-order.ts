// The order of the folder cards under the gallery's current asset sort.

export type AssetSortType = 'name' | 'date' | 'weight' | 'polycount' | 'random';

export interface FolderLike {
  id: string;
  name: string;
  itemCount?: number;
  createdAt?: number | null;
  updatedAt?: number | null;
}

// The random sort key of a collection id under a seed: a 32-bit string hash mixed twice,
// read as an unsigned fraction of 2^32. One seed always gives one order.
export function folderRandomKey(id: string, seed: number | null | undefined): number {
  let h = (seed ?? 0) | 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(31, h) + id.charCodeAt(i)) | 0;
  h = Math.imul(h ^ (h >>> 15), 449469285);
  h = Math.imul(h ^ (h >>> 13), 1371544367);
  return (h >>> 0) / 4294967296;
}

const natural = new Intl.Collator(undefined, { numeric: true });

const plain = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function orderFolders<T extends FolderLike>(
  folders: readonly T[],
  sort: AssetSortType,
  dir: 'asc' | 'desc',
  seed?: number | null,
): T[] {
  const out = [...folders];
  if (sort === 'random') {
    const keys = new Map(out.map((f) => [f.id, folderRandomKey(f.id, seed)]));
    return out.sort((a, b) => keys.get(a.id)! - keys.get(b.id)!);
  }
  let cmp: (a: T, b: T) => number;
  if (sort === 'date') {
    const t = (f: T) => f.updatedAt || f.createdAt || 0;
    cmp = (a, b) => t(a) - t(b);
  } else if (sort === 'weight') cmp = (a, b) => (a.itemCount ?? 0) - (b.itemCount ?? 0);
  else if (sort === 'polycount') cmp = (a, b) => plain(a.name, b.name);
  else cmp = (a, b) => natural.compare(a.name, b.name);
  out.sort(cmp);
  return dir === 'desc' ? out.reverse() : out;
}
