// Project discovery through the loopback door: a streaming scan with its events, the plain
// listing, the running editors and indexing of every discovered project, over a fake home.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { generatedProjects, until } from './fixture.mjs';

const named = (name) => (seen) => seen.some((e) => e.name === name);

describe('project discovery through the loopback door', () => {
  let linked;
  let pictures;
  const app = generatedProjects({
    projects: ['--assets', '20', '--seed', '9', '--malformed', '0', '--path-variants', '0'],
    into: 'Documents/Unreal Projects',
    index: false,
    prepare({ exports: projects }) {
      // A project whose link folder holds a picture but no asset file.
      pictures = path.join(projects, 'Pictures', 'Pictures.uproject');
      mkdirSync(path.join(projects, 'Pictures', 'OrlixLinkData'), { recursive: true });
      writeFileSync(pictures, '{"EngineAssociation": "5.4"}');
      writeFileSync(path.join(projects, 'Pictures', 'OrlixLinkData', 'cover.png'), 'x');
      // A project file of 64 MiB of blanks: reading it keeps a scan busy until a cancel arrives.
      mkdirSync(path.join(projects, 'Heavy'));
      writeFileSync(path.join(projects, 'Heavy', 'Heavy.uproject'), Buffer.alloc(64 << 20, 0x20));
    },
    events: true,
  });
  let server;
  let stream;

  before(() => {
    ({ server, stream } = app);
    linked = app.summary.projects[0].uproject;
  });

  it('streams a scan, then forgets its id', async () => {
    const from = stream.events.length;
    assert.deepEqual(await server.invoke('start_project_scan', { scanId: 'scan-1' }), { ok: null });
    const seen = await stream.waitFor(named('scan_complete_scan-1'), from);
    const updates = seen.filter((e) => e.name === 'scan_update_scan-1').map((e) => e.payload);
    assert.deepEqual(
      updates.map((u) => [u.name, u.source]),
      [
        ['Heavy', 'scanned'],
        ['Pictures', 'scanned'],
        [path.basename(linked, '.uproject'), 'scanned'],
      ],
    );
    assert.ok(
      seen.findIndex((e) => e.name === 'scan_complete_scan-1') > seen.findIndex((e) => e.name === 'scan_update_scan-1'),
    );
    // The id is unregistered right after its last event.
    let answer;
    await until(
      async () => (answer = await server.invoke('cancel_project_scan', { scanId: 'scan-1' })).err,
      'scan-1 unregistered',
    );
    assert.deepEqual(answer, { err: 'Scan scan-1 not found or already completed' });
  });

  it('cancels a running scan', async () => {
    const from = stream.events.length;
    assert.deepEqual(await server.invoke('start_project_scan', { scanId: 'scan-2' }), { ok: null });
    assert.deepEqual(await server.invoke('cancel_project_scan', { scanId: 'scan-2' }), { ok: true });
    const seen = await stream.waitFor(named('scan_cancelled_scan-2'), from);
    assert.ok(!seen.some((e) => e.name === 'scan_complete_scan-2' || e.name === 'scan_error_scan-2'));
  });

  it('refuses a scan id whose events could not be sent', async () => {
    assert.deepEqual(await server.invoke('start_project_scan', { scanId: 'scan 3' }), {
      err: 'Invalid scan id: scan 3',
    });
  });

  it('lists the discovered projects and the running editors', async () => {
    const scanned = await server.invoke('scan_unreal_projects');
    assert.deepEqual(
      scanned.ok.map((p) => Object.keys(p)),
      scanned.ok.map(() => ['name', 'path', 'engine_version', 'has_orlix_link', 'orlix_asset_count', 'uuid']),
    );
    const names = scanned.ok.map((p) => p.name);
    assert.deepEqual(
      names,
      [...names].sort((a, b) => a.toLowerCase().localeCompare(b.toLowerCase())),
    );
    const pic = scanned.ok.find((p) => p.path === pictures);
    assert.deepEqual([pic.has_orlix_link, pic.orlix_asset_count, pic.engine_version], [true, 0, '5.4']);
    assert.equal(scanned.ok.find((p) => p.path === linked).orlix_asset_count, 20);
    assert.deepEqual(await server.invoke('get_open_unreal_projects'), { ok: [] });
  });

  it('indexes every linked project and serves its previews at once', async () => {
    const from = stream.events.length;
    const result = await server.invoke('index_all_projects');
    assert.equal(result.ok?.length, 1, JSON.stringify(result));
    assert.equal(result.ok[0].project_name, path.basename(linked, '.uproject'));
    assert.equal(result.ok[0].inserted, 20);
    await stream.waitFor(named('orlix-data-changed'), from);
    const preview = app.sql('SELECT preview_path FROM assets WHERE preview_path IS NOT NULL ORDER BY id LIMIT 1');
    assert.ok(preview.startsWith(path.dirname(linked)), preview);
    const res = await app.fetchAsset(preview);
    assert.equal(res.status, 200);
  });
});
