// The gallery tests' shared library: 100,000 assets in 10 projects, made once per ctest run
// (this file run as a program, by the fixture's set-up entry) and never changed afterwards.
// Each test copies its database into a home of its own and starts the door on the copy; the
// project folders, with their link-data pictures and stub source file, stay shared and
// read-only: without a project file no indexing pass or catch-up touches them.
//
// The set-up also runs the door once on the made library and stops it cleanly, so that the
// program itself checks the whole database and records the clean stop beside it; the digest of
// the checked file goes into the summary. A copy whose bytes still have that digest is the
// checked file, and is given a clean-stop record of its own (its inode, times, size and change
// counter), so that its door starts without checking the whole database again.
import { createHash } from 'node:crypto';
import {
  closeSync,
  copyFileSync,
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp } from './fixture.mjs';
import { repoRoot, sampleExports } from './harness.mjs';

export const GALLERY_ASSETS = 100_000;
export const GALLERY_PROJECTS = 10;

// Where the set-up entry leaves the library.
export const galleryLibraryDir =
  process.env.ORLIX_GALLERY_LIBRARY ?? path.join(repoRoot, 'build', 'fixtures', 'gallery-library');

// The made library: its database file, project folders and the generator's summary.
export function galleryLibrary(dir = galleryLibraryDir) {
  const summaryFile = path.join(dir, 'summary.json');
  if (!existsSync(summaryFile))
    throw new Error(`no gallery library at ${dir}: run it through ctest (fixture gallery_library)`);
  const summary = JSON.parse(readFileSync(summaryFile, 'utf8'));
  return { dir, db: path.join(dir, 'appdata', 'Orlix', 'orlix.db'), exports: path.join(dir, 'exports'), summary };
}

// A copy of the library's database in the LOCALAPPDATA folder `dataDir`.
export function copyGalleryDatabase(dataDir) {
  const lib = galleryLibrary();
  mkdirSync(path.join(dataDir, 'Orlix'), { recursive: true });
  for (const suffix of ['', '-wal'])
    if (existsSync(lib.db + suffix)) copyFileSync(lib.db + suffix, path.join(dataDir, 'Orlix', `orlix.db${suffix}`));
  return { dataDir, db: path.join(dataDir, 'Orlix', 'orlix.db'), library: lib };
}

// A LOCALAPPDATA folder of its own holding a copy of the library's database; the caller
// removes `root`.
export function copyGalleryLibrary(prefix = 'gallery') {
  const root = mkdtempSync(path.join(tmpdir(), `orlix-e2e-${prefix}-`));
  return { root, ...copyGalleryDatabase(path.join(root, 'appdata')) };
}

const cleanStopMagic = 'orlix-clean-stop 1';

// What the program records of a file: device, inode, size, modification and status-change
// times in nanoseconds, and a database header's change counter (four big-endian bytes at 24).
function fileIdentity(file) {
  const st = lstatSync(file, { bigint: true });
  if (!st.isFile()) throw new Error(`${file} is not a regular file`);
  const header = Buffer.alloc(4);
  const fd = openSync(file, 'r');
  try {
    if (readSync(fd, header, 0, 4, 24) !== 4) throw new Error(`${file} has no database header`);
  } finally {
    closeSync(fd);
  }
  return [st.dev, st.ino, st.size, st.mtimeNs, st.ctimeNs, header.readUInt32BE(0)].join(' ');
}

// Whether the log beside `db` holds no frames (it may be missing or empty).
function logEmpty(db) {
  const wal = `${db}-wal`;
  if (!existsSync(wal)) return true;
  const st = lstatSync(wal);
  return st.isFile() && st.size === 0;
}

function digestOf(file) {
  const hash = createHash('sha256');
  const fd = openSync(file, 'r');
  try {
    const chunk = Buffer.allocUnsafe(1 << 20);
    for (let n; (n = readSync(fd, chunk, 0, chunk.length, null)) > 0;) hash.update(chunk.subarray(0, n));
  } finally {
    closeSync(fd);
  }
  return hash.digest('hex');
}

// The identity and digest of `db` when its log is empty and the file stayed the same while it
// was read; none otherwise.
function steadyDigest(db) {
  if (!logEmpty(db)) return null;
  const identity = fileIdentity(db);
  const digest = digestOf(db);
  return fileIdentity(db) === identity && logEmpty(db) ? { identity, digest } : null;
}

// The digest of `db` when it is the file its clean-stop record names, unchanged, with an empty
// log, and stayed so while it was read; none otherwise.
function checkedDigest(db) {
  const record = `${db}.clean-stop`;
  if (!existsSync(record)) return null;
  const library = readFileSync(record, 'utf8').split('\n')[1];
  if (library !== `library ${fileIdentity(db)}`) return null;
  const steady = steadyDigest(db);
  return steady && library === `library ${steady.identity}` ? steady.digest : null;
}

// Runs the door on the made library and stops it as a user would once its start-up clean-up
// is done (a write meanwhile keeps the stop from recording): the program checks the whole
// database and records the clean stop. Answers the checked file's digest; throws when no stop
// recorded it.
export async function checkGalleryLibrary(dir) {
  const { db } = galleryLibrary(dir);
  const appdata = path.join(dir, 'appdata');
  let digest = null;
  const outputs = [];
  for (let attempt = 0; attempt < 3 && digest === null; attempt++) {
    const door = await startApp({ localAppData: appdata, startTimeoutMs: 240_000 });
    try {
      await door.waitForOutput(
        /\[DB Janitor\] ✅ (Cleanup complete|Database is clean)|Startup cleanup failed/,
        0,
        240_000,
      );
    } finally {
      const code = await door.stop();
      digest = code === 0 ? checkedDigest(db) : null;
      outputs.push(`exit ${code}:\n${door.output()}`);
    }
  }
  if (digest === null)
    throw new Error(`no clean stop of the door recorded the checked library:\n${outputs.join('\n')}`);
  // The copies never use the backup or the door's models folder.
  rmSync(`${db}.backup`, { force: true });
  rmSync(path.join(appdata, 'Orlix', 'models'), { recursive: true, force: true });
  return digest;
}

// Gives the copy a clean-stop record of its own when its database is, byte for byte, the file
// the program checked at the set-up and its log is empty; a copy that was changed, or a library
// never checked, gets none and its door checks it whole. Answers whether it wrote the record.
export function recordCleanCopy(copy) {
  const checked = copy.library.summary.checkedSha256;
  const steady = checked ? steadyDigest(copy.db) : null;
  if (!steady || steady.digest !== checked) return false;
  // The backup is never there: a stop of the copy's door makes one.
  writeFileSync(`${copy.db}.clean-stop`, `${cleanStopMagic}\nlibrary ${steady.identity}\nbackup 0 0 0 0 0 0\n`, {
    mode: 0o600,
  });
  return true;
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
    [
      '--library',
      String(assets),
      '--projects',
      String(GALLERY_PROJECTS),
      '--seed',
      '30',
      '--out',
      path.join(dir, 'exports'),
      '--link-data',
    ],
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
  const started = performance.now();
  const checkedSha256 = await checkGalleryLibrary(dir);
  const checkSeconds = (performance.now() - started) / 1000;
  writeFileSync(
    path.join(dir, 'summary.json'),
    JSON.stringify({ ...galleryLibrary(dir).summary, checkedSha256, checkSeconds }),
  );
  console.log(
    `gallery library: ${summary.assets} assets in ${summary.projects.length} projects at ${dir}, checked in ${checkSeconds.toFixed(1)} s`,
  );
}
