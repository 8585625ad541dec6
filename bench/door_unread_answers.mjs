// The door's memory under readers that ask for large answers and read none of them: 50 `page`
// calls of 10,000 records each (some 8 MB of text apiece) sent at once over raw connections that
// read only the status line, held open, then closed; on a library of the generator's library
// mode.
//
//   node bench/door_unread_answers.mjs [--assets 20000] [--clients 50] [--bodies 6] [--library-dir DIR]
//
// Needs the build (`scripts/build`: build/orlix-test and build/sample_exports). Reported: the
// size of one answer, the process's resident size (VmRSS) before (after as many answers read
// whole at once, which warm every pooled connection), its peak while the answers
// are unread (sampled every 50 ms), how many were answered and how many refused (503), whether
// a short call answers meanwhile, and the resident size 2 s after the readers left, against the
// goal of within 100 MB of before. Then 6 bodies of 150 MiB sent at once (a picture's bytes as
// numbers): how many were answered and refused, and the resident size before, at the peak and
// after; and the time a message of a million keys takes to be read and answered. Figures are
// reported, never asserted, with the machine's load.
import { rmSync, readFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { repoRoot, startServe } from '../tests/e2e/harness.mjs';
import { freshLibraryCopy, largeLibrary } from './large_library.mjs';
import { option } from './options.mjs';

const ASSETS = Number(option('assets', '20000'));
const CLIENTS = Number(option('clients', '50'));
const libraryDir = path.resolve(option('library-dir', path.join(repoRoot, 'build', 'bench')));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mb = (kib) => `${(kib / 1024).toFixed(0)} MB`;

const lib = await largeLibrary(libraryDir, ASSETS);
const copy = freshLibraryCopy(lib, libraryDir, 'door-unread-answers');
try {
  const server = await startServe({ localAppData: copy.dataDir, startTimeoutMs: 600_000 });
  const resident = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${server.pid}/status`, 'utf8'))?.[1] ?? 0);
  const anonymous = () => Number(/RssAnon:\s+(\d+)/.exec(readFileSync(`/proc/${server.pid}/status`, 'utf8'))?.[1] ?? 0);
  const body = JSON.stringify({ cmd: 'page', args: { request: { limit: 10000 } } });
  const request =
    `POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nAuthorization: Bearer ${server.token}\r\n` +
    `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;

  // As many answers read whole, at once, so that what pages warm (every pooled connection's
  // statements and page cache, the library's mapped pages) is counted before, not as held.
  const wholes = await Promise.all(
    Array.from({ length: CLIENTS }, () => server.invoke('page', { request: { limit: 10000 } })),
  );
  const answerBytes = Buffer.byteLength(JSON.stringify(wholes[0]));
  wholes.length = 0;
  await sleep(2000);
  const before = resident();
  const anonBefore = anonymous();

  // Each reader takes the first piece of its answer (the status line) and no more.
  const statuses = [];
  const sockets = [];
  const answered = [];
  for (let i = 0; i < CLIENTS; ++i) {
    const socket = net.connect(server.port, '127.0.0.1');
    sockets.push(socket);
    socket.on('error', () => {});
    answered.push(
      new Promise((resolve) => {
        socket.once('data', (piece) => {
          socket.pause();
          statuses.push(Number(piece.toString('latin1', 9, 12)));
          resolve();
        });
        socket.once('close', resolve);
      }),
    );
    socket.write(request);
  }
  let peak = before;
  const sampler = setInterval(() => (peak = Math.max(peak, resident())), 50);
  const started = performance.now();
  await Promise.all(answered);
  const answeredMs = performance.now() - started;
  // Some more time unread, so that the answers are held as they would be by a stalled tab.
  await sleep(3000);
  const shortFrom = performance.now();
  const greet = await server.invoke('get_collections_data_version', {});
  const shortMs = performance.now() - shortFrom;
  const held = resident();
  clearInterval(sampler);
  peak = Math.max(peak, held);

  for (const s of sockets) s.destroy();
  await sleep(2000);
  const after = resident();
  const anonAfter = anonymous();

  const count = (s) => statuses.filter((x) => x === s).length;
  const [l1, l5] = os.loadavg();
  console.log(`load: ${l1.toFixed(1)} ${l5.toFixed(1)} (1 and 5 min) on ${os.cpus().length} cores`);
  console.log(`one page of 10,000 records: ${(answerBytes / 1e6).toFixed(1)} MB of text`);
  console.log(
    `${CLIENTS} unread answers (${((CLIENTS * answerBytes) / 1e6).toFixed(0)} MB in all): ${count(200)} answered, ` +
      `${count(503)} refused with 503, all heads within ${(answeredMs / 1000).toFixed(1)} s`,
  );
  console.log(`a short call meanwhile: ${greet.ok ? 'ok' : JSON.stringify(greet)} in ${shortMs.toFixed(0)} ms`);
  console.log(`resident before: ${mb(before)}, peak while unread: ${mb(peak)}, while unread: ${mb(held)}`);
  const grown = after - before;
  console.log(
    `resident 2 s after the readers left: ${mb(after)}, ${grown >= 0 ? '+' : ''}${mb(grown)} over before ` +
      `(goal: within 100 MB of before: ${Math.abs(grown) <= 100 * 1024 ? 'met' : 'missed'}); ` +
      `of it anonymous memory: ${mb(anonBefore)} before, ${mb(anonAfter)} after`,
  );

  // Bodies of 150 MiB each (a picture's bytes written as numbers), sent at once: they share one
  // room while they arrive and while they are read as messages.
  const BODIES = Number(option('bodies', '6'));
  const bodyPrefix = '{"cmd":"add_asset_preview_bytes","args":{"assetId":1,"imageData":[';
  const bodySuffix = ']}}';
  const piece = '255,'.repeat(16384);
  const pieces = Math.floor((150 * 1024 * 1024) / piece.length);
  const bodyLength = bodyPrefix.length + pieces * piece.length - 1 + bodySuffix.length;
  const bodyBefore = resident();
  let bodyPeak = bodyBefore;
  const bodySampler = setInterval(() => (bodyPeak = Math.max(bodyPeak, resident())), 50);
  const bodyStatuses = await Promise.all(
    Array.from(
      { length: BODIES },
      () =>
        new Promise((resolve) => {
          const socket = net.connect(server.port, '127.0.0.1');
          let got = '';
          socket.on('data', (d) => (got += d.toString('latin1')));
          socket.on('error', () => {});
          socket.on('close', () => resolve(Number(got.slice(9, 12)) || 0));
          const send = async () => {
            const write = (text) => (socket.write(text) ? null : new Promise((r) => socket.once('drain', r)));
            await write(
              `POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nAuthorization: Bearer ${server.token}\r\n` +
                `Content-Type: application/json\r\nContent-Length: ${bodyLength}\r\nConnection: close\r\n\r\n${bodyPrefix}`,
            );
            for (let i = 0; i < pieces && !socket.destroyed; ++i)
              await write(i + 1 < pieces ? piece : piece.slice(0, -1));
            if (!socket.destroyed) socket.write(bodySuffix);
          };
          send().catch(() => {});
        }),
    ),
  );
  clearInterval(bodySampler);
  await sleep(2000);
  const bodyAfter = resident();
  const bodyCount = (s) => bodyStatuses.filter((x) => x === s).length;
  console.log(
    `${BODIES} bodies of ${(bodyLength / 1048576).toFixed(0)} MiB at once: ${bodyCount(200)} answered, ` +
      `${bodyCount(503)} refused with 503; resident ${mb(bodyBefore)} before, peak ${mb(bodyPeak)}, ` +
      `${mb(bodyAfter)} 2 s after`,
  );

  // A message whose `args` has a million keys (16 MB), read and answered.
  const keys = Array.from({ length: 1_000_000 }, (_, i) => `"k${i}":${i}`).join(',');
  const manyKeys = `{"cmd":"greet","args":{"name":"Ann",${keys}}}`;
  const keysFrom = performance.now();
  const keysAnswer = await fetch(`${server.origin}/ipc/invoke`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${server.token}`, 'Content-Type': 'application/json' },
    body: manyKeys,
  });
  const keysText = await keysAnswer.text();
  console.log(
    `a message of 1,000,000 keys (${(manyKeys.length / 1e6).toFixed(0)} MB): ${keysAnswer.status} ` +
      `${keysText.slice(0, 40)} in ${((performance.now() - keysFrom) / 1000).toFixed(2)} s`,
  );
  await server.stop();
} finally {
  rmSync(copy.root, { recursive: true, force: true });
}
