// The interface's project record and the rules for telling two project paths apart.
//
// A Windows-form path (a drive letter, or a share behind `\\`) names the same file whatever
// its case and whichever separator it uses; a POSIX path is compared exactly, since a POSIX
// file system holds Game/ beside game/ as two projects.
import type { ProjectRecord, ScanCandidate } from '../core/ipc';

export interface ProjectItem {
  // The library's id; only projects read from the library have one.
  id?: number;
  name: string;
  // Full path of the `.uproject` file.
  path: string;
  engineVersion: string | null;
  // The project has exported assets.
  hasOrlixLink: boolean;
  orlixAssetCount: number;
  previewPath?: string | null;
  isFavorite?: boolean;
}

const WINDOWS_FORM = /^(?:[A-Za-z]:(?:[\\/]|$)|\\\\)/;

export function isWindowsFormPath(path: string): boolean {
  return WINDOWS_FORM.test(path);
}

// The text two paths share exactly when they name the same project file.
export function projectPathKey(path: string): string {
  return isWindowsFormPath(path) ? path.replace(/\//g, '\\').toLowerCase() : path;
}

export function sameProjectPath(a: string, b: string): boolean {
  return projectPathKey(a) === projectPathKey(b);
}

// One record per project file: each keeps the position where it first appeared and the data
// it was last given.
export function dedupeProjects<T extends { path: string }>(items: readonly T[]): T[] {
  const at = new Map<string, number>();
  const out: T[] = [];
  for (const item of items) {
    const key = projectPathKey(item.path);
    const i = at.get(key);
    if (i === undefined) {
      at.set(key, out.length);
      out.push(item);
    } else {
      out[i] = item;
    }
  }
  return out;
}

// The list with `item` appended, unless it already holds that project file.
export function withProject<T extends { path: string }>(list: T[], item: T): T[] {
  const key = projectPathKey(item.path);
  return list.some((p) => projectPathKey(p.path) === key) ? list : [...list, item];
}

export function fromLibraryRecord(r: ProjectRecord): ProjectItem {
  const count = Number(r.assetCount) || 0;
  return {
    id: r.id,
    name: r.name,
    path: r.path,
    engineVersion: r.engineVersion ?? null,
    hasOrlixLink: count > 0,
    orlixAssetCount: count,
    previewPath: r.previewPath ?? null,
    isFavorite: Boolean(r.isFavorite),
  };
}

export function fromScanCandidate(c: ScanCandidate): ProjectItem {
  return {
    name: c.name,
    path: c.path,
    engineVersion: c.engineVersion ?? null,
    hasOrlixLink: Boolean(c.hasOrlixLink),
    orlixAssetCount: Number(c.orlixAssetCount) || 0,
  };
}
