// A long change through the loopback door and what happens beside it: a select-all of the whole
// library moved to the Trash (`add_assets_to_collection` of every id of All), a new collection
// made 3 s into it (`create_collection`, a write that does not begin IMMEDIATE), and then a
// normal stop (SIGTERM), on a library of the generator's library mode.
//
//   node bench/long_change_stop.mjs [--assets 10000,1000000] [--library-dir DIR] [--runs 1] [--whole]
//
// Needs the build (`scripts/build`: build/orlix-test and build/sample_exports). The library is
// made and checked once under the library folder (build/bench/ unless given) and each run starts
// the door on a fresh copy of its database. Reported per run: the write's wait, the time from
// the signal to the end of the process, what the change's call answered and when, and how long the next
// start took to roll the change back; that start is made during the stop, as a user who closes
// and opens again at once makes it. Beside them, each goal with its figure: a write within 1 s, the
// process's end within 2 x a copy of the library file with its flush (cp + fsync), and the start
// made during the stop serving within 1 s of the first process's end, never refusing. Reported,
// never asserted. With --whole, also the library's size, the log's peak (sampled every
// 50 ms) against its bound (256 MiB or a quarter of the library, whichever is more) and the
// bytes the process wrote to disk during the change (/proc/PID/io), against the goal of 4x the
// library.
import { closeSync, copyFileSync, existsSync, fsyncSync, openSync, readFileSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import { openEvents, repoRoot, startServe } from '../tests/e2e/harness.mjs';
import { freshLibraryCopy, largeLibrary } from './large_library.mjs';
import { args, option } from './options.mjs';

const SIZES = option('assets', '10000,1000000').split(',').map(Number);
const RUNS = Number(option('runs', '1'));
const WRITE_AFTER_MS = 3000;
// With --whole the change runs to its end (timed) and no stop is sent.
const WHOLE = args.includes('--whole');
const libraryDir = path.resolve(option('library-dir', path.join(repoRoot, 'build', 'bench')));

// A copy of the library file with its flush, as `cp` and `fsync` make it: the stop's floor.
function copyWithFlushMs(file) {
  const target = `${file}.bench-copy`;
  const from = performance.now();
  copyFileSync(file, target);
  const fd = openSync(target, 'r+');
  fsyncSync(fd);
  closeSync(fd);
  const ms = performance.now() - from;
  rmSync(target, { force: true });
  return ms;
}

const verdict = (met) => (met ? 'met' : 'missed');
const goals = [];
for (const ASSETS of SIZES) {
  const lib = await largeLibrary(libraryDir, ASSETS);
  for (let run = 1; run <= RUNS; ++run) {
    const copy = freshLibraryCopy(lib, libraryDir, 'long-change-stop');
    try {
      const server = await startServe({
        localAppData: copy.dataDir,
        startTimeoutMs: 600_000,
      });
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
      const answer = server.invoke('add_assets_to_collection', {
        collectionId: 'system:trash',
        assetIds: ids,
      });
      await events.waitFor((seen) => seen.some((e) => e.name === 'assets_change_progress'), 0, 600_000);
      const firstPart = performance.now() - started;
      await new Promise((r) => setTimeout(r, Math.max(0, WRITE_AFTER_MS - firstPart)));
      const writeFrom = performance.now();
      const made = await server.invoke('create_collection', {
        name: `Made meanwhile ${run}`,
      });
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
      const floorMs = copyWithFlushMs(dbFile);
      const signalled = performance.now();
      const exited = server.stop('SIGTERM');
      // The next start at once, while the first one stops.
      const restartFrom = performance.now();
      let servedAt = 0;
      const starting = startServe({
        localAppData: copy.dataDir,
        startTimeoutMs: 3_600_000,
      }).then(
        (s) => ((servedAt = performance.now()), s),
        (e) => ({ refused: String(e) }),
      );
      const answered = await answer.catch((e) => ({ error: String(e) }));
      const answeredMs = performance.now() - signalled;
      const code = await exited;
      const endedAt = performance.now();
      const stopMs = endedAt - signalled;
      const again = await starting;
      if (again.refused) throw new Error(`the start during the stop refused: ${again.refused}`);
      const restartMs = servedAt - restartFrom;
      const openedAfterMs = servedAt - endedAt;
      // The stop's own copy, as its line says it: from the raised generation to the record.
      const created = /Backup created: [^\n]*?\(generation \d+\) in ([0-9.]+)(µs|ms|s)\b/.exec(server.output());
      const copyMs = created ? Number(created[1]) * { µs: 0.001, ms: 1, s: 1000 }[created[2]] : -1;
      goals.push(
        `- ${ASSETS} run ${run}: a write during the change after ${Math.round(writeMs)} ms (goal: within 1000 ms: ${verdict(writeMs <= 1000)})`,
        `- ${ASSETS} run ${run}: the process ended ${Math.round(stopMs)} ms after the signal, the stop's own copy took ${Math.round(copyMs)} ms (goal: within 2 x cp + fsync of the file, ${Math.round(2 * floorMs)} ms: ${verdict(stopMs <= 2 * floorMs)}; the copy alone: ${verdict(copyMs >= 0 && copyMs <= 2 * floorMs)})`,
        `- ${ASSETS} run ${run}: the start made during the stop served ${Math.round(openedAfterMs)} ms after the first process ended, and did not refuse (goal: within 1000 ms: ${verdict(openedAfterMs <= 1000)})`,
      );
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
}
if (goals.length)
  console.log(
    `\nGoals, each beside its figure (load ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}):\n${goals.join('\n')}`,
  );
