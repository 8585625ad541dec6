// The gallery tests' shared library: 100,000 assets in 10 projects, made once per ctest run
// (this file run as a program, by the fixture's set-up entry) and never changed afterwards.
// Each test copies its database into a home of its own and starts the door on the copy; the
// project folders, with their link-data pictures and stub source file, stay shared and
// read-only: without a project file no indexing pass or catch-up touches them.
//
// The set-up also runs the door on the made library twice and stops it cleanly each time, as a
// user would: the first session checks the library and its stop leaves a stamped copy, the
// second checks that copy whole in the background and names it the backup, and its stop, with
// nothing changed, writes nothing. A test's home gets the library and that checked backup, so its
// door finds the library holding exactly the newest copy's pages and starts without a check; a
// copy changed before its start has its pages checked as the door starts.
import { createHash } from 'node:crypto';
import {
  closeSync,
  constants,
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

// The library's files a test's home gets: the database, its log when there is one, and the
// checked backup the set-up left, which lets the door start without a check.
const copiedFiles = ['', '-wal', '.backup'];

// A copy of the library's database, with its backup, in the LOCALAPPDATA folder `dataDir`.
export function copyGalleryDatabase(dataDir) {
  const lib = galleryLibrary();
  mkdirSync(path.join(dataDir, 'Orlix'), { recursive: true, mode: 0o700 });
  for (const suffix of copiedFiles)
    if (existsSync(lib.db + suffix))
      copyFileSync(lib.db + suffix, path.join(dataDir, 'Orlix', `orlix.db${suffix}`), constants.COPYFILE_FICLONE);
  return { dataDir, db: path.join(dataDir, 'Orlix', 'orlix.db'), library: lib };
}

// A LOCALAPPDATA folder of its own holding a copy of the library's database; the caller
// removes `root`.
export function copyGalleryLibrary(prefix = 'gallery') {
  const root = mkdtempSync(path.join(tmpdir(), `orlix-e2e-${prefix}-`));
  return { root, ...copyGalleryDatabase(path.join(root, 'appdata')) };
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

// The digest of `db` when it is a regular file and its log is empty; none otherwise.
function steadyDigest(db) {
  if (!lstatSync(db).isFile() || !logEmpty(db)) return null;
  const digest = digestOf(db);
  return logEmpty(db) ? digest : null;
}

// One session of the door on the made library, stopped as a user would once its output has
// matched `ready`, waited for at most `waitMs`. Answers its exit code and output.
async function session(appdata, ready, waitMs) {
  const door = await startApp({ localAppData: appdata, startTimeoutMs: 240_000 });
  let waited = '';
  try {
    await door.waitForOutput(ready, 0, waitMs);
  } catch (e) {
    waited = `${e.message}\n`;
  }
  const code = await door.stop();
  return { code, output: waited + door.output() };
}

// Runs the door on the made library twice, as a user would: the first session checks the
// library and its stop leaves a stamped copy, the second checks that copy whole and names it the
// backup, and its stop, with nothing changed, writes nothing. Answers the checked file's digest;
// throws when the sessions left no checked backup of the library as it is.
export async function checkGalleryLibrary(dir) {
  const { db } = galleryLibrary(dir);
  const appdata = path.join(dir, 'appdata');
  const outputs = [];
  const first = await session(
    appdata,
    /\[DB Janitor\] ✅ (Cleanup complete|Database is clean)|Startup cleanup failed/,
    240_000,
  );
  outputs.push(`exit ${first.code}:\n${first.output}`);
  if (first.code === 0) {
    // The copy's full check runs at the lowest priority: on a busy machine it waits its turn.
    const second = await session(appdata, /\[DB Backup\] (✅ The pending backup passed its full check|❌)/, 900_000);
    outputs.push(`exit ${second.code}:\n${second.output}`);
    const promoted = existsSync(`${db}.backup`) && !existsSync(`${db}.backup.pending`);
    const digest = second.code === 0 && promoted ? steadyDigest(db) : null;
    if (digest !== null && /Backup is current/.test(second.output)) {
      // The copies never use the door's models folder.
      rmSync(path.join(appdata, 'Orlix', 'models'), { recursive: true, force: true });
      return digest;
    }
  }
  throw new Error(`the door's sessions left no checked backup of the library:\n${outputs.join('\n')}`);
}

// Whether the copy's database is, byte for byte, the file the program checked at the set-up,
// with an empty log: its door then starts without checking it again. A copy that was changed,
// or a library never checked, has its pages checked as its door starts.
export function isCheckedCopy(copy) {
  const checked = copy.library.summary.checkedSha256;
  return Boolean(checked) && steadyDigest(copy.db) === checked;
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
