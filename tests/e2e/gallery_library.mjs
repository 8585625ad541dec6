// The gallery tests' shared library: 100,000 assets in 10 projects, made once per ctest run
// (this file run as a program, by the fixture's set-up entry) and never changed afterwards.
// Each test copies its database into a home of its own and starts the door on the copy; the
// project folders, with their link-data pictures and stub source file, stay shared and
// read-only: without a project file no indexing pass or catch-up touches them.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { repoRoot, sampleExports } from './harness.mjs';

export const GALLERY_ASSETS = 100_000;
export const GALLERY_PROJECTS = 10;

// Where the set-up entry leaves the library.
export const galleryLibraryDir = process.env.ORLIX_GALLERY_LIBRARY ?? path.join(repoRoot, 'build', 'fixtures', 'gallery-library');

// The made library: its database file, project folders and the generator's summary.
export function galleryLibrary(dir = galleryLibraryDir) {
  const summaryFile = path.join(dir, 'summary.json');
  if (!existsSync(summaryFile)) throw new Error(`no gallery library at ${dir}: run it through ctest (fixture gallery_library)`);
  const summary = JSON.parse(readFileSync(summaryFile, 'utf8'));
  return { dir, db: path.join(dir, 'appdata', 'Orlix', 'orlix.db'), exports: path.join(dir, 'exports'), summary };
}

// A LOCALAPPDATA folder of its own holding a copy of the library's database; the caller
// removes `root`.
export function copyGalleryLibrary(prefix = 'gallery') {
  const lib = galleryLibrary();
  const root = mkdtempSync(path.join(tmpdir(), `orlix-e2e-${prefix}-`));
  const dataDir = path.join(root, 'appdata');
  mkdirSync(path.join(dataDir, 'Orlix'), { recursive: true });
  for (const suffix of ['', '-wal'])
    if (existsSync(lib.db + suffix)) copyFileSync(lib.db + suffix, path.join(dataDir, 'Orlix', `orlix.db${suffix}`));
  return { root, dataDir, db: path.join(dataDir, 'Orlix', 'orlix.db'), library: lib };
}

// Makes the library afresh in `dir` (the benchmark makes larger ones).
export function makeGalleryLibrary(where, assets = GALLERY_ASSETS) {
  // Absolute: the program ignores a relative LOCALAPPDATA, and the projects' paths must hold
  // from any folder.
  const dir = path.resolve(where);
  rmSync(dir, { recursive: true, force: true });
  const appdata = path.join(dir, 'appdata');
  mkdirSync(appdata, { recursive: true });
  const started = performance.now();
  const { summary } = sampleExports(
    ['--library', String(assets), '--projects', String(GALLERY_PROJECTS), '--seed', '30', '--out', path.join(dir, 'exports'), '--link-data'],
    { LOCALAPPDATA: appdata },
  );
  const seconds = (performance.now() - started) / 1000;
  const db = path.join(appdata, 'Orlix', 'orlix.db');
  if (!existsSync(db)) throw new Error(`the generator left no library at ${db}`);
  writeFileSync(path.join(dir, 'summary.json'), JSON.stringify({ ...summary, seconds }));
  return summary;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = path.resolve(process.argv[2] ?? galleryLibraryDir);
  const summary = makeGalleryLibrary(dir);
  console.log(`gallery library: ${summary.assets} assets in ${summary.projects.length} projects at ${dir}`);
}
