// Start-up failures end the process with exit code 101 and the cause on standard error.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { beforeEach, describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';
import { orlixBin, repoRoot, startServe } from './harness.mjs';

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

  it('serves no library while a file may hold one, and moves every file away only when asked', async () => {
    const dir = path.join(app.dataDir, 'Orlix');
    mkdirSync(dir, { recursive: true });
    const damaged = 'z'.repeat(4096);
    writeFileSync(path.join(dir, 'orlix.db'), damaged);
    const env = { ...process.env, ...app.env, DISPLAY: '', WAYLAND_DISPLAY: '' };
    const closed = spawnSync(orlixBin, ['--serve'], { env, encoding: 'utf8', timeout: 60000 });
    assert.equal(closed.status, 1, closed.stderr);
    assert.match(closed.stderr, /No file can stand in for the library/);
    assert.match(closed.stderr, / - orlix\.db: the library, which cannot be used \(file is not a database\)/);
    assert.match(closed.stderr, /orlix --new-library/);
    assert.doesNotMatch(closed.stdout, /serving at/);
    assert.equal(readFileSync(path.join(dir, 'orlix.db'), 'utf8'), damaged);

    // The user's choice: the earlier files go into a dated folder, and a new library is served.
    const chosen = await startServe({
      localAppData: app.dataDir,
      extraEnv: { ...app.env, DISPLAY: '', WAYLAND_DISPLAY: '' },
      args: ['--new-library'],
    });
    assert.equal(await chosen.stop(), 0, chosen.output());
    const earlier = readdirSync(dir).filter((n) => n.startsWith('orlix.db.earlier-'));
    assert.equal(earlier.length, 1, readdirSync(dir).join(', '));
    assert.equal(readFileSync(path.join(dir, earlier[0], 'orlix.db'), 'utf8'), damaged);
    assert.match(chosen.output(), /A new library, as asked: every earlier file is in /);
  });

  // The program itself, as installed, and the tests' copy answer the same.
  const programs = [path.join(path.dirname(orlixBin), 'orlix'), orlixBin];
  // The version the build's project states, the one place it is written.
  const projectVersion = /project\(\w+ VERSION (\d+\.\d+\.\d+)/.exec(
    readFileSync(path.join(repoRoot, 'CMakeLists.txt'), 'utf8'),
  )[1];

  it('answers help and version on standard output with 0, refuses the rest with 2, and opens nothing', () => {
    const version = new RegExp(`^orlix ${projectVersion.replaceAll('.', '\\.')}\n$`);
    const usage = /^usage: orlix \[--serve\] \[--port N\]\n[\s\S]*-h, --help[\s\S]*-v, --version/;
    const cases = [
      { args: ['--help'], status: 0, stdout: usage, stderr: /^$/ },
      { args: ['-h'], status: 0, stdout: usage, stderr: /^$/ },
      { args: ['--serve', '--help'], status: 0, stdout: usage, stderr: /^$/ },
      { args: ['--version'], status: 0, stdout: version, stderr: /^$/ },
      { args: ['-v'], status: 0, stdout: version, stderr: /^$/ },
      { args: ['--bogus'], status: 2, stdout: /^$/, stderr: /^orlix: unknown argument --bogus\nusage: orlix / },
      { args: ['--port', '70000'], status: 2, stdout: /^$/, stderr: /from 1 to 65535\nusage: orlix / },
      { args: ['--port'], status: 2, stdout: /^$/, stderr: /--port needs a number\nusage: orlix / },
      { args: ['--Help'], status: 2, stdout: /^$/, stderr: /unknown argument --Help/ },
    ];
    for (const bin of programs)
      for (const c of cases) {
        const name = `${path.basename(bin)} ${c.args.join(' ')}`;
        const run = spawnSync(bin, c.args, {
          env: { ...process.env, ...app.env, DISPLAY: '', WAYLAND_DISPLAY: '' },
          encoding: 'utf8',
          timeout: 30000,
        });
        assert.equal(run.status, c.status, `${name}: ${run.stderr}`);
        assert.match(run.stdout, c.stdout, name);
        if (c.stderr) assert.match(run.stderr, c.stderr, name);
        assert.ok(!existsSync(path.join(app.dataDir, 'Orlix')), `${name}: no library folder is made`);
      }
  });
});
