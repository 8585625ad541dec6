// Start-up failures end the process with exit code 101 and the cause on standard error.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { beforeEach, describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';
import { orlixBin } from './harness.mjs';

describe('start-up', () => {
  const app = generatedProjects({ door: false });
  // Each case on a library of its own.
  beforeEach(() => rmSync(path.join(app.dataDir, 'Orlix'), { recursive: true, force: true }));

  it('ends with 101 when the export log folder cannot be created', () => {
    mkdirSync(path.join(app.dataDir, 'Orlix'), { recursive: true });
    writeFileSync(path.join(app.dataDir, 'Orlix', 'events'), 'not a folder');
    const run = spawnSync(orlixBin, ['--serve'], {
      env: { ...process.env, ...app.env },
      encoding: 'utf8',
      timeout: 60000,
    });
    assert.equal(run.status, 101, run.stderr);
    assert.match(run.stderr, /Failed to init ExportWatcher: Failed to create events directory: /);
    assert.doesNotMatch(run.stdout, /serving at/);
  });

  it('backs the library up when the loopback door is stopped', async () => {
    const server = await app.start();
    const code = await server.stop();
    assert.equal(code, 0, server.output());
    assert.ok(existsSync(path.join(app.dataDir, 'Orlix', 'orlix.db.backup.pending')));
    assert.match(server.output(), /\[Orlix\] ✅ Backup created successfully/);
  });

  it('refuses unknown arguments', () => {
    const run = spawnSync(orlixBin, ['--bogus'], { encoding: 'utf8', timeout: 30000 });
    assert.equal(run.status, 2);
    assert.match(run.stderr, /unknown argument --bogus/);
  });
});
