// A long change through the loopback door and what happens beside it: a select-all of the whole
// library moved to the Trash (`add_assets_to_collection` of every id of All), a new collection
// made 3 s into it (`create_collection`, a write that does not begin IMMEDIATE), and then a
// normal stop (SIGTERM), on a library of the generator's library mode.
//
//   node bench/long_change_stop.mjs [--assets 200000] [--library-dir DIR] [--runs 1] [--whole]
//
// Needs the build (`scripts/build`: build/orlix-test and build/sample_exports). The library is
// made and checked once under the library folder (build/bench/ unless given) and each run starts
// the door on a fresh copy of its database. Reported per run: the write's wait, the time from
// the signal to the end of the process, what the change's call answered and when, and how long the next
// start took to roll the change back. The goals are a write within 1 s and a stop within 3 s;
// reported, never asserted. With --whole, also the library's size, the log's peak (sampled every
// 50 ms) against its bound (256 MiB or a quarter of the library, whichever is more) and the
// bytes the process wrote to disk during the change (/proc/PID/io), against the goal of 4x the
// library.
import { existsSync, readFileSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import { openEvents, repoRoot, startServe } from '../tests/e2e/harness.mjs';
import { freshLibraryCopy, largeLibrary } from './large_library.mjs';
import { args, option } from './options.mjs';

const ASSETS = Number(option('assets', '200000'));
const RUNS = Number(option('runs', '1'));
const WRITE_AFTER_MS = 3000;
// With --whole the change runs to its end (timed) and no stop is sent.
const WHOLE = args.includes('--whole');
const libraryDir = path.resolve(option('library-dir', path.join(repoRoot, 'build', 'bench')));

const lib = await largeLibrary(libraryDir, ASSETS);
for (let run = 1; run <= RUNS; ++run) {
  const copy = freshLibraryCopy(lib, libraryDir, 'long-change-stop');
  try {
    const server = await startServe({ localAppData: copy.dataDir, startTimeoutMs: 600_000 });
    const ids = (await server.invoke('get_asset_ids_by_page', { request: { limit: 0 } })).ok;
    const dbFile = path.join(copy.dataDir, 'Orlix', 'orlix.db');
    const sizeOf = (file) => (existsSync(file) ? statSync(file).size : 0);
    const written = () => Number(/write_bytes: (\d+)/.exec(readFileSync(`/proc/${server.pid}/io`, 'utf8'))?.[1] ?? 0);
    const libraryBytes = sizeOf(dbFile);
    const writtenBefore = written();
    let logPeak = sizeOf(`${dbFile}-wal`);
    const sampler = setInterval(() => (logPeak = Math.max(logPeak, sizeOf(`${dbFile}-wal`))), 50);
    const events = await openEvents(server);
    const started = performance.now();
    const answer = server.invoke('add_assets_to_collection', { collectionId: 'system:trash', assetIds: ids });
    await events.waitFor((seen) => seen.some((e) => e.name === 'assets_change_progress'), 0, 600_000);
    const firstPart = performance.now() - started;
    await new Promise((r) => setTimeout(r, Math.max(0, WRITE_AFTER_MS - firstPart)));
    const writeFrom = performance.now();
    const made = await server.invoke('create_collection', { name: `Made meanwhile ${run}` });
    const writeMs = performance.now() - writeFrom;
    const progress = events.events.filter((e) => e.name === 'assets_change_progress').at(-1)?.payload;
    events.close();
    if (WHOLE) {
      const whole = await answer;
      clearInterval(sampler);
      logPeak = Math.max(logPeak, sizeOf(`${dbFile}-wal`));
      const writtenBytes = written() - writtenBefore;
      const mb = (bytes) => `${(bytes / 1e6).toFixed(0)} MB`;
      const bound = Math.max(256 * 1024 * 1024, libraryBytes / 4);
      console.log(
        `run ${run}: ${ids.length} ids; create_collection ${made.ok ? 'ok' : JSON.stringify(made)} after ` +
          `${Math.round(writeMs)} ms; the change answered ${JSON.stringify(whole)} after ${Math.round(performance.now() - started)} ms; ` +
          `library ${mb(libraryBytes)}, log peak ${mb(logPeak)} (bound ${mb(bound)}), written ${mb(writtenBytes)} ` +
          `(${(writtenBytes / libraryBytes).toFixed(1)}x the library)`,
      );
      await server.stop();
      continue;
    }
    clearInterval(sampler);
    const signalled = performance.now();
    const exited = server.stop('SIGTERM');
    const answered = await answer.catch((e) => ({ error: String(e) }));
    const answeredMs = performance.now() - signalled;
    const code = await exited;
    const stopMs = performance.now() - signalled;

    const restartFrom = performance.now();
    const again = await startServe({ localAppData: copy.dataDir, startTimeoutMs: 600_000 });
    const restartMs = performance.now() - restartFrom;
    const rolledBack = /Rolled back the unfinished [^\n]*/.exec(again.output())?.[0] ?? 'nothing rolled back';
    await again.stop();
    console.log(
      `run ${run}: ${ids.length} ids; first part reported after ${Math.round(firstPart)} ms; ` +
        `create_collection ${made.ok ? 'ok' : JSON.stringify(made)} after ${Math.round(writeMs)} ms, ` +
        `${progress ? `${progress.done} / ${progress.total}` : 'no progress'} done by then; ` +
        `stop (SIGTERM) ended the process in ${Math.round(stopMs)} ms with ${code}; the call answered ` +
        `${JSON.stringify(answered)} ${Math.round(answeredMs)} ms after the signal; the next start served after ${Math.round(restartMs)} ms (${rolledBack})`,
    );
  } finally {
    rmSync(copy.root, { recursive: true, force: true });
  }
}
