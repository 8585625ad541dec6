// The outside world of the browser tests: one HTTP server on the loopback address that stands
// for the product's download endpoint (the update manifest, the resource manifest, packages),
// and minisign keys made for the run, with which updates are signed by Debian's `minisign`.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';

// What the program itself reports as its version; manifests at it offer nothing.
export const CURRENT_VERSION = '0.1.1';

export async function startStub() {
  const packages = new Map();
  const hits = [];
  let manifest = JSON.stringify({ version: CURRENT_VERSION, notes: '', pub_date: null, platforms: {} });
  // A current model, so that the resource manifest offers nothing to download either.
  let resources = JSON.stringify({ model_clip: { version: 'current', url: '', sha256: '', size: 0 } });

  const server = http.createServer(async (req, res) => {
    hits.push(req.url);
    if (req.url === '/latest.json') return res.writeHead(200, { 'Content-Type': 'application/json' }).end(manifest);
    if (req.url === '/resources-manifest.json')
      return res.writeHead(200, { 'Content-Type': 'application/json' }).end(resources);
    const pkg = packages.get(req.url);
    if (!pkg) return res.writeHead(404).end('Not found');
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': pkg.bytes.length });
    // Paced in pieces when asked, so that a test sees the install's progress.
    for (let at = 0; at < pkg.bytes.length; at += pkg.piece) {
      if (!res.write(pkg.bytes.subarray(at, at + pkg.piece))) await new Promise((r) => res.once('drain', r));
      if (pkg.delayMs) await new Promise((r) => setTimeout(r, pkg.delayMs));
    }
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    hits,
    updateEndpoint: `${origin}/latest.json`,
    setManifest(value) {
      manifest = typeof value === 'string' ? value : JSON.stringify(value);
    },
    setResources(value) {
      resources = JSON.stringify(value);
    },
    // Serves `bytes` at `/packages/<name>`; answers its address.
    servePackage(name, bytes, { piece = 1 << 20, delayMs = 0 } = {}) {
      packages.set(`/packages/${name}`, { bytes, piece, delayMs });
      return `${origin}/packages/${name}`;
    },
    close: () => new Promise((r) => server.close(r)),
  };
}

// A minisign key pair without a password, in a folder of its own.
export function makeKey() {
  const dir = mkdtempSync(path.join(tmpdir(), 'orlix-key-'));
  const pub = path.join(dir, 'key.pub');
  const sec = path.join(dir, 'key.sec');
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', sec], { stdio: 'ignore' });
  const pubFile = readFileSync(pub);
  return {
    // The build setting's form: the base64 of the public-key file.
    pubkey: pubFile.toString('base64'),
    // Signs `bytes`; answers the manifest's form, the base64 of the signature file.
    sign(bytes, trustedComment = 'orlix-view update') {
      const file = path.join(dir, 'package');
      writeFileSync(file, bytes);
      execFileSync('minisign', ['-S', '-s', sec, '-m', file, '-x', `${file}.minisig`, '-t', trustedComment], {
        stdio: 'ignore',
      });
      return readFileSync(`${file}.minisig`).toString('base64');
    },
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

// The manifest offering `version` for this platform.
export function manifestOffering(version, url, signature, notes = '') {
  return { version, notes, pub_date: '2026-12-01T00:00:00Z', platforms: { 'linux-x86_64': { url, signature } } };
}
