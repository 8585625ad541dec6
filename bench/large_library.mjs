// The page benchmarks' large libraries: the browser tests' shared form (10 projects with
// link-data pictures, made by the generator's library mode) at any size, made once in a folder
// of the caller's, and fresh copies of its database for a door to change.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync } from 'node:fs';
import path from 'node:path';
import { galleryLibrary, makeGalleryLibrary } from '../tests/e2e/gallery_library.mjs';

// The library of `assets` assets under `dir`, made there first when it is missing.
export function largeLibrary(dir, assets) {
  const at = path.join(dir, `gallery-library-${assets}`);
  if (!existsSync(path.join(at, 'summary.json'))) {
    console.log(`making a ${assets}-asset library in ${at} ...`);
    mkdirSync(dir, { recursive: true });
    makeGalleryLibrary(at, assets);
  }
  return galleryLibrary(at);
}

// A LOCALAPPDATA folder (`dataDir`) holding a copy of the library's database, in a new folder
// `root` under `dir` named after `prefix`; the caller removes `root`.
export function freshLibraryCopy(lib, dir, prefix) {
  const root = mkdtempSync(path.join(dir, `${prefix}-`));
  const dataDir = path.join(root, 'appdata');
  mkdirSync(path.join(dataDir, 'Orlix'), { recursive: true });
  for (const suffix of ['', '-wal'])
    if (existsSync(lib.db + suffix)) copyFileSync(lib.db + suffix, path.join(dataDir, 'Orlix', `orlix.db${suffix}`));
  return { root, dataDir };
}
