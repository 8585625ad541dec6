// The page benchmarks' large libraries: the browser tests' shared form (10 projects with
// link-data pictures, made by the generator's library mode) at any size, made once in a folder
// of the caller's and checked whole by two clean runs of the door, and fresh copies of its
// database for a door to change, which start without checking it again.
import { constants, copyFileSync, existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { checkGalleryLibrary, galleryLibrary, makeGalleryLibrary } from '../tests/e2e/gallery_library.mjs';

// The library of `assets` assets under `dir`, made and checked there first when it is not.
export async function largeLibrary(dir, assets) {
  const at = path.join(dir, `gallery-library-${assets}`);
  if (!existsSync(path.join(at, 'summary.json'))) {
    console.log(`making a ${assets}-asset library in ${at} ...`);
    mkdirSync(dir, { recursive: true });
    makeGalleryLibrary(at, assets);
  }
  const lib = galleryLibrary(at);
  if (lib.summary.checkedSha256) return lib;
  console.log(`checking the library in ${at} ...`);
  const checkedSha256 = await checkGalleryLibrary(at);
  writeFileSync(path.join(at, 'summary.json'), JSON.stringify({ ...lib.summary, checkedSha256 }));
  return galleryLibrary(at);
}

// A LOCALAPPDATA folder (`dataDir`) holding a copy of the library's database, in a new folder
// `root` under `dir` named after `prefix`; the caller removes `root`.
export function freshLibraryCopy(lib, dir, prefix) {
  const root = mkdtempSync(path.join(dir, `${prefix}-`));
  const dataDir = path.join(root, 'appdata');
  const db = path.join(dataDir, 'Orlix', 'orlix.db');
  mkdirSync(path.dirname(db), { recursive: true, mode: 0o700 });
  // The library with its checked backup: the door starts without checking it again.
  for (const suffix of ['', '-wal', '.backup'])
    if (existsSync(lib.db + suffix)) copyFileSync(lib.db + suffix, db + suffix, constants.COPYFILE_FICLONE);
  return { root, dataDir };
}
