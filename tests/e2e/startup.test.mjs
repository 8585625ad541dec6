// Start-up failures end the process with exit code 101 and the cause on standard error.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, it } from 'node:test';
import { orlixBin, startServe } from './harness.mjs';

describe('start-up', () => {
  it('ends with 101 when the export log folder cannot be created', () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'orlix-e2e-'));
    try {
      mkdirSync(path.join(dir, 'Orlix'), { recursive: true });
      writeFileSync(path.join(dir, 'Orlix', 'events'), 'not a folder');
      const run = spawnSync(orlixBin, ['--serve'], {
        env: { ...process.env, LOCALAPPDATA: dir },
        encoding: 'utf8',
        timeout: 60000,
      });
      assert.equal(run.status, 101, run.stderr);
      assert.match(run.stderr, /Failed to init ExportWatcher: Failed to create events directory: /);
      assert.doesNotMatch(run.stdout, /serving at/);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('backs the library up when the loopback door is stopped', async () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'orlix-e2e-'));
    try {
      const server = await startServe({ localAppData: dir });
      const code = await server.stop();
      assert.equal(code, 0, server.output());
      assert.ok(existsSync(path.join(dir, 'Orlix', 'orlix.db.backup')));
      assert.match(server.output(), /\[Orlix\] ✅ Backup created successfully/);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('refuses unknown arguments', () => {
    const run = spawnSync(orlixBin, ['--bogus'], { encoding: 'utf8', timeout: 30000 });
    assert.equal(run.status, 2);
    assert.match(run.stderr, /unknown argument --bogus/);
  });
});
