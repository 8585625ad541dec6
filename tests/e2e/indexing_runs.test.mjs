// Indexing runs through the loopback door without a browser: a rescan, an export batch named by
// the export log, the focused project's watch, a catch-up through the queue and the hints, all
// against a generated project under a temporary home.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';

const named = (name) => (seen) => seen.some((e) => e.name === name);
const record = (name) =>
  JSON.stringify({ Name: name, Path: `/Game/Late/${name}`, AssetType: 'StaticMesh', tags: null });

describe('indexing runs through the loopback door', () => {
  // A generated project in the home's projects folder, not yet in the library.
  const app = generatedProjects({
    projects: ['--assets', '1000', '--seed', '5', '--malformed', '0', '--path-variants', '0'],
    into: 'Documents/Unreal Projects',
    index: false,
    events: true,
  });
  let server;
  let stream;
  let uproject;
  let linkData;
  let logFile;

  before(() => {
    ({ server, stream } = app);
    uproject = app.summary.projects[0].uproject;
    linkData = path.join(app.projectFolder(), 'OrlixLinkData');
    logFile = path.join(app.dataDir, 'Orlix', 'events', 'export_log.jsonl');
  });

  // The last case stops the door.
  let output = '';
  after(() => {
    assert.match(output, /\[Orlix\] ✅ Backup created successfully/);
    assert.match(output, /\[IndexQueue\] 🛑 Worker thread stopped/);
  });

  it('prints the queue and watcher lines at start-up in order', () => {
    const out = server.output();
    const order = [
      '[Orlix] 📋 IndexQueue ініціалізовано',
      '[Orlix] ✅ File System Watcher started',
      '[Orlix] ✅ Export Log Watcher started',
      '[Orlix] ✅ Focused Watcher initialized',
    ].map((line) => out.indexOf(line));
    assert.ok(
      order.every((at) => at >= 0),
      out,
    );
    assert.deepEqual(
      [...order].sort((a, b) => a - b),
      order,
    );
    assert.match(out, /\[IndexQueue\] 🚀 Worker thread started/);
  });

  it('rescans: inserted, then skipped, each followed by orlix-data-changed', async () => {
    let from = stream.events.length;
    const first = await server.invoke('index_project', { projectPath: uproject, projectName: 'Sample1' });
    assert.equal(first.ok?.inserted, 1000, JSON.stringify(first));
    await stream.waitFor(named('orlix-data-changed'), from);
    from = stream.events.length;
    const second = await server.invoke('index_project', { projectPath: uproject, projectName: 'Sample1' });
    assert.deepEqual(second.ok, {
      project_name: 'Sample1',
      skipped: 1000,
      updated: 0,
      inserted: 0,
      deleted: 0,
      errors: [],
    });
    await stream.waitFor(named('orlix-data-changed'), from);
  });

  it('serves a stored preview without a restart', async () => {
    const preview = app.sql("SELECT preview_path FROM assets WHERE preview_path LIKE '%.png' ORDER BY id LIMIT 1");
    const res = await app.fetchAsset(preview);
    assert.equal(res.status, 200);
  });

  it('indexes an export batch named by the log', async () => {
    const from = stream.events.length;
    writeFileSync(path.join(linkData, 'late_one.json'), record('LateOne'));
    appendFileSync(
      logFile,
      JSON.stringify({ op: 'export_batch', project_path: uproject, timestamp: 1, file_count: 1 }) + '\n',
    );
    const seen = await stream.waitFor(named('assets-updated'), from);
    assert.ok(seen.some((e) => e.name === 'export-batch-detected' && e.payload === uproject));
    assert.equal(seen.find((e) => e.name === 'assets-updated').payload, uproject);
    assert.equal((await server.invoke('get_db_stats')).ok.totalAssets, 1001);
  });

  it('indexes nothing for a line naming a metadata file', async () => {
    const target = path.join(linkData, 'late_one.json');
    appendFileSync(logFile, JSON.stringify({ op: 'export_batch', project_path: target, timestamp: 2 }) + '\n');
    const escaped = target.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    await server.waitForOutput(new RegExp(`Not a \\.uproject file: ${escaped}`));
    assert.match(server.output(), /\[Signal\] ❌ Indexing failed: Not a \.uproject file/);
    assert.equal((await server.invoke('get_db_stats')).ok.totalAssets, 1001);
  });

  it('watches the focused project: one event for a new metadata file', async () => {
    assert.deepEqual(await server.invoke('switch_focused_project', { projectPath: uproject }), { ok: null });
    const from = stream.events.length;
    writeFileSync(path.join(linkData, 'focused_new.json'), record('FocusedNew'));
    await stream.waitFor(named('orlix-data-changed'), from);
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(stream.events.slice(from).filter((e) => e.name === 'orlix-data-changed').length, 1);
  });

  it('catches up through the queue: zero counts at once, then project_indexed', async () => {
    const [project] = (await server.invoke('get_projects_from_db')).ok;
    const from = stream.events.length;
    const answer = await server.invoke('catch_up_project', { projectId: project.id });
    assert.deepEqual(answer.ok, {
      project_name: 'Sample1',
      skipped: 0,
      updated: 0,
      inserted: 0,
      deleted: 0,
      errors: [],
    });
    const seen = await stream.waitFor(named('project_indexed'), from);
    assert.equal(seen.find((e) => e.name === 'project_indexed').payload, 'Sample1');
    assert.equal((await server.invoke('get_db_stats')).ok.totalAssets, 1002);
  });

  it('collects hints from the projects folder', async () => {
    const answer = await server.invoke('collect_project_hints');
    assert.deepEqual(answer.ok, [uproject]);
  });

  it('stops during a queued pass with every watch running, with the backup', async () => {
    // A pass that rewrites every record keeps the worker busy while the door stops.
    execFileSync('find', [linkData, '-name', '*.json', '-exec', 'touch', '{}', '+']);
    const [project] = (await server.invoke('get_projects_from_db')).ok;
    await server.invoke('catch_up_project', { projectId: project.id });
    stream.close();
    const code = await server.stop();
    output = server.output();
    assert.equal(code, 0, output);
  });
});
