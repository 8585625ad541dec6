// Short calls beside a long change through the loopback door, on a library of the generator's
// library mode:
//
// - writes: a select-all Move to Trash (`add_assets_to_collection` of every id of All) on a start
//   after a kill, so that the start's background cross-check of the tables runs beside it (a
//   reader of old pages for as long as it runs), with a short write (`create_collection`) made
//   every 0.2 s until the move answers. Goal: the slowest write within 1 s, none failed.
// - clients: 50 clients (--clients) beside a move of 200,000 ids (--client-move) to the Trash, each
//   calling in turn a read (`get_collections_data_version`) and a write (`create_collection`) with
//   50 ms between its calls until the move answers. Goal: no error, the 99th percentile within 1 s.
//
// - tags: `add_tags_to_assets` of one asset with 12,000 new tags (--tags), against 12,000 assets
//   with one new tag. Goal: about the same time.
//
//   node bench/changes_under_load.mjs [--assets 1000000] [--library-dir DIR] [--clients 50]
//                                     [--client-move 200000] [--tags 12000] [--only writes|clients|tags]
//
// Needs the build (`scripts/build`: build/orlix-test and build/sample_exports). The library is
// made and checked once under the library folder (build/bench/ unless given); each case starts
// the door on a fresh copy of its database. The figures are printed, never asserted.
import { existsSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot, startServe } from '../tests/e2e/harness.mjs';
import { freshLibraryCopy, largeLibrary } from './large_library.mjs';
import { option } from './options.mjs';

const ASSETS = Number(option('assets', '1000000'));
const CLIENTS = Number(option('clients', '50'));
const CLIENT_MOVE = Number(option('client-move', '200000'));
const TAGS = Number(option('tags', '12000'));
const ONLY = option('only', '');
const WRITE_EVERY_MS = 200;
const CLIENT_PAUSE_MS = 50;
const libraryDir = path.resolve(option('library-dir', path.join(repoRoot, 'build', 'bench')));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quantile = (sorted, q) =>
  sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : 0;
const load = () =>
  os
    .loadavg()
    .map((l) => l.toFixed(1))
    .join(' ');
const sizeOf = (file) => (existsSync(file) ? statSync(file).size : 0);
const mb = (bytes) => `${(bytes / 1e6).toFixed(0)} MB`;

// Every id of All, in runs of the listing's most (500,000 ids a call), as a select-all gathers them.
async function allIds(server) {
  const ids = [];
  for (;;) {
    const run = (await server.invoke('get_asset_ids_by_page', { request: { limit: 0 }, from: ids.length })).ok;
    for (const id of run) ids.push(id);
    if (run.length < 500_000) return ids;
  }
}

// Calls `call` once, timed; a refusal or a failed request counts as failed, with its text.
async function timed(call) {
  const from = performance.now();
  let failed = null;
  try {
    const answer = await call();
    if (!('ok' in answer)) failed = JSON.stringify(answer);
  } catch (e) {
    failed = String(e);
  }
  return { ms: performance.now() - from, failed };
}

// Runs `move` on the server, `beside(stillRunning)` meanwhile; answers the move's answer, its
// time and the log's peak.
async function besideMove(server, ids, beside) {
  const dbFile = path.join(server.dataDir, 'Orlix', 'orlix.db');
  let logPeak = sizeOf(`${dbFile}-wal`);
  const sampler = setInterval(() => (logPeak = Math.max(logPeak, sizeOf(`${dbFile}-wal`))), 50);
  let running = true;
  const started = performance.now();
  const move = server
    .invoke('add_assets_to_collection', { collectionId: 'system:trash', assetIds: ids })
    .catch((e) => ({ err: String(e) }))
    .finally(() => (running = false));
  await beside(() => running);
  const answer = await move;
  clearInterval(sampler);
  return { answer, ms: performance.now() - started, logPeak: Math.max(logPeak, sizeOf(`${dbFile}-wal`)) };
}

const lib = await largeLibrary(libraryDir, ASSETS);

if (!ONLY || ONLY === 'writes') {
  const copy = freshLibraryCopy(lib, libraryDir, 'changes-under-load');
  try {
    // A start after a kill checks the library's pages, then its tables in the background.
    const first = await startServe({ localAppData: copy.dataDir, startTimeoutMs: 900_000 });
    await first.stop('SIGKILL');
    const server = await startServe({ localAppData: copy.dataDir, startTimeoutMs: 900_000 });
    const ids = await allIds(server);
    const checkDone = /\[DB Check\] ✅ The library's tables agree/;
    const checkRunningAtStart = !checkDone.test(server.output());
    const writes = [];
    const loadFrom = load();
    const moved = await besideMove(server, ids, async (running) => {
      for (let i = 0; running(); ++i) {
        const from = performance.now();
        writes.push(await timed(() => server.invoke('create_collection', { name: `Beside ${i}` })));
        await sleep(Math.max(0, WRITE_EVERY_MS - (performance.now() - from)));
      }
    });
    const checkDoneByEnd = checkDone.test(server.output());
    const sorted = writes.map((w) => w.ms).sort((a, b) => a - b);
    const failed = writes.filter((w) => w.failed);
    const waited = (server.output().match(/waits before its next part/g) ?? []).length;
    console.log(
      `writes: ${ids.length} ids moved to the Trash in ${(moved.ms / 1000).toFixed(1)} s (${JSON.stringify(moved.answer)}); ` +
        `the background check ${checkRunningAtStart ? 'ran at its start' : 'had ended before it'}` +
        `${checkRunningAtStart ? (checkDoneByEnd ? ' and ended during it' : ' and still ran at its end') : ''}; ` +
        `${writes.length} short writes every ${WRITE_EVERY_MS} ms: slowest ${Math.round(sorted.at(-1) ?? 0)} ms ` +
        `(goal 1000), median ${Math.round(quantile(sorted, 0.5))} ms, ${failed.length} failed (goal 0)` +
        `${failed.length ? `: ${failed[0].failed}` : ''}; the move waited for the reader ${waited} time(s); ` +
        `log peak ${mb(moved.logPeak)}; load ${loadFrom} -> ${load()}`,
    );
    await server.stop();
  } finally {
    rmSync(copy.root, { recursive: true, force: true });
  }
}

if (!ONLY || ONLY === 'clients') {
  const copy = freshLibraryCopy(lib, libraryDir, 'changes-under-load');
  try {
    const server = await startServe({ localAppData: copy.dataDir, startTimeoutMs: 900_000 });
    const all = await allIds(server);
    const ids = all.slice(0, CLIENT_MOVE);
    const calls = [];
    const loadFrom = load();
    const moved = await besideMove(server, ids, (running) =>
      Promise.all(
        Array.from({ length: CLIENTS }, async (_, client) => {
          for (let i = 0; running(); ++i) {
            calls.push(
              await timed(() =>
                i % 2 === 0
                  ? server.invoke('get_collections_data_version')
                  : server.invoke('create_collection', { name: `Client ${client} ${i}` }),
              ),
            );
            await sleep(CLIENT_PAUSE_MS);
          }
        }),
      ),
    );
    const sorted = calls.map((c) => c.ms).sort((a, b) => a - b);
    const failed = calls.filter((c) => c.failed);
    console.log(
      `clients: ${ids.length} ids moved to the Trash in ${(moved.ms / 1000).toFixed(1)} s (${JSON.stringify(moved.answer)}); ` +
        `${CLIENTS} clients made ${calls.length} calls: ${failed.length} errors (goal 0)` +
        `${failed.length ? `, first: ${failed[0].failed}` : ''}; p50 ${Math.round(quantile(sorted, 0.5))} ms, ` +
        `p99 ${Math.round(quantile(sorted, 0.99))} ms (goal 1000), slowest ${Math.round(sorted.at(-1) ?? 0)} ms; ` +
        `log peak ${mb(moved.logPeak)}; load ${loadFrom} -> ${load()}`,
    );
    await server.stop();
  } finally {
    rmSync(copy.root, { recursive: true, force: true });
  }
}

if (!ONLY || ONLY === 'tags') {
  const copy = freshLibraryCopy(lib, libraryDir, 'changes-under-load');
  try {
    const server = await startServe({ localAppData: copy.dataDir, startTimeoutMs: 900_000 });
    const all = await allIds(server);
    const tagIds = [];
    for (let from = 0; from < TAGS; from += 100) {
      const made = await Promise.all(
        Array.from({ length: Math.min(100, TAGS - from) }, (_, i) =>
          server.invoke('create_tag', { name: `many ${from + i}` }),
        ),
      );
      for (const tag of made) tagIds.push(tag.ok.id);
    }
    const one = (await server.invoke('create_tag', { name: 'one for many' })).ok.id;
    const loadFrom = load();
    const oneAsset = await timed(() => server.invoke('add_tags_to_assets', { assetIds: [all[0]], tagIds }));
    const manyAssets = await timed(() =>
      server.invoke('add_tags_to_assets', { assetIds: all.slice(1, 1 + TAGS), tagIds: [one] }),
    );
    console.log(
      `tags: one asset with ${TAGS} tags ${Math.round(oneAsset.ms)} ms${oneAsset.failed ? ` (${oneAsset.failed})` : ''}, ` +
        `${Math.min(TAGS, all.length - 1)} assets with one tag ${Math.round(manyAssets.ms)} ms` +
        `${manyAssets.failed ? ` (${manyAssets.failed})` : ''} (goal: about the same); load ${loadFrom} -> ${load()}`,
    );
    await server.stop();
  } finally {
    rmSync(copy.root, { recursive: true, force: true });
  }
}
