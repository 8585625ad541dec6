// The import, the link-data survey and the reveal through the loopback door without a browser,
// on a library indexed from two generated projects. The file manager is a recording `xdg-open`
// first on PATH, with no session bus to reach.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { generatedProjects, until } from './fixture.mjs';

// The game paths of a dependency block, at any depth.
function gamePaths(value, out) {
  if (typeof value === 'string') {
    if (value.startsWith('/Game/')) out.add(value);
  } else if (value && typeof value === 'object') {
    for (const v of Object.values(value)) gamePaths(v, out);
  }
}

describe('import, survey and reveal through the loopback door', () => {
  let target;
  let picked;
  const app = generatedProjects({
    projects: [
      '--projects',
      '2',
      '--assets',
      '40',
      '--seed',
      '5',
      '--malformed',
      '0',
      '--path-variants',
      '0',
      '--source-files',
      '0.5',
    ],
    prepare,
    fileManager: true,
    events: true,
  });
  let server;
  let stream;

  function prepare({ root, db }) {
    const rows = JSON.parse(
      execFileSync('sqlite3', [
        '-json',
        db,
        'SELECT a.id, a.path, a.project_id, a.dependency_paths_json AS deps, a.meta_dir_rel, p.path AS uproject ' +
          'FROM assets a JOIN projects p ON p.id = a.project_id ORDER BY a.id',
      ]).toString() || '[]',
    );
    const packageOf = (r) =>
      path.join(path.dirname(r.uproject), 'Content', ...r.path.slice('/Game/'.length).split('/')) + '.uasset';
    const withFile = rows.filter((r) => existsSync(packageOf(r)));
    const projects = [...new Set(withFile.map((r) => r.project_id))];
    assert.equal(projects.length, 2);
    picked = [
      ...withFile.filter((r) => r.project_id === projects[0]).slice(0, 2),
      withFile.find((r) => r.project_id === projects[1]),
    ].map((r) => ({ ...r, package: packageOf(r) }));

    target = path.join(root, 'Target');
    mkdirSync(target);
    writeFileSync(path.join(target, 'Target.uproject'), '{"FileVersion": 3}');
  }

  before(() => {
    ({ server, stream } = app);
  });

  const relative = (r) => r.path.slice('/Game/'.length);
  const uproject = () => path.join(target, 'Target.uproject');

  it('lists what the target has already, counting every path once per source project', async () => {
    const first = picked[0];
    const existing = path.join(target, 'Content', ...first.path.slice('/Game/'.length).split('/')) + '.uexp';
    mkdirSync(path.dirname(existing), { recursive: true });
    writeFileSync(existing, 'already here');
    const sets = new Map();
    for (const r of picked) {
      const set = sets.get(r.project_id) ?? new Set();
      set.add(r.path);
      if (r.deps) gamePaths(JSON.parse(r.deps), set);
      sets.set(r.project_id, set);
    }
    const total = [...sets.values()].reduce((n, s) => n + s.size, 0);
    const answer = await server.invoke('check_import_conflicts', {
      assetIds: picked.map((r) => r.id),
      targetProjectPath: uproject(),
    });
    assert.deepEqual(answer, { ok: { existingFiles: [`${relative(first)}.uexp`], totalFiles: total } });
  });

  it('copies the package files into the target Content and reports each job', async () => {
    const from = stream.events.length;
    const answer = await server.invoke('perform_import', {
      assetIds: picked.map((r) => r.id),
      targetProjectPath: uproject(),
      liveRefreshPreferred: false,
      overwriteExisting: false,
    });
    assert.equal(answer.ok.totalFilesCopied, 3, JSON.stringify(answer));
    assert.deepEqual(answer.ok.failedFiles, []);
    for (const r of picked) {
      const copied = path.join(target, 'Content', ...r.path.slice('/Game/'.length).split('/')) + '.uasset';
      assert.deepEqual(readFileSync(copied), readFileSync(r.package));
    }
    const seen = (
      await stream.waitFor((s) => s.some((e) => e.name === 'import_progress' && e.payload.status === 'done'), from)
    )
      .filter((e) => e.name === 'import_progress')
      .map((e) => e.payload);
    const total = answer.ok.totalFilesAttempted;
    assert.equal(seen.length, total + 2);
    assert.deepEqual(seen[0], { current: 0, total, currentFile: '', status: 'copying' });
    assert.deepEqual(
      seen.slice(1, -1).map((p) => [p.current, p.status]),
      [...Array(total)].map((_, i) => [i + 1, 'copying']),
    );
    for (const r of picked)
      assert.ok(
        seen.some((p) => p.currentFile === relative(r)),
        relative(r),
      );
    assert.deepEqual(seen.at(-1), { current: total, total, currentFile: '', status: 'done' });
  });

  it('answers projectClosed when no editor has the target open', async () => {
    assert.deepEqual(await server.invoke('request_import', { targetProjectPath: uproject() }), {
      ok: { status: 'projectClosed' },
    });
  });

  it('surveys a project link-data folder', async () => {
    const project = picked[0].uproject;
    const linkData = path.join(path.dirname(project), 'OrlixLinkData');
    const folders = readdirSync(linkData, { withFileTypes: true })
      .filter((e) => e.isDirectory())
      .map((e) => e.name);
    const answer = (await server.invoke('explore_orlix_data', { projectPath: project })).ok;
    assert.equal(answer.asset_folders, folders.length);
    assert.equal(answer.samples.length, Math.min(5, folders.length));
    assert.ok(answer.samples.every((s) => folders.includes(s.folder_name)));
    assert.deepEqual(Object.keys(answer), ['asset_folders', 'json_files', 'preview_files', 'samples', 'errors']);
  });

  it('hands the file manager one absolute folder, or says the path is not there', async () => {
    // The stand-in file manager creates its log before it writes a line: count finished lines only.
    const reveals = () =>
      existsSync(app.revealLog) ? readFileSync(app.revealLog, 'utf8').split('\n').slice(0, -1) : [];
    assert.deepEqual(await server.invoke('reveal_path_in_explorer', { path: uproject() }), { ok: null });
    await until(() => reveals().length >= 1, 'the first reveal');
    assert.deepEqual(reveals(), [`1 <${target}>`]);
    const asset = picked[0];
    assert.deepEqual(await server.invoke('reveal_asset_in_explorer', { assetId: asset.id }), { ok: null });
    await until(() => reveals().length >= 2, 'the second reveal');
    assert.deepEqual(reveals()[1], `1 <${path.dirname(asset.uproject)}/${asset.meta_dir_rel}>`);
    const missing = 'Z:\\Unplugged\\Game.uproject';
    assert.deepEqual(await server.invoke('reveal_path_in_explorer', { path: missing }), {
      err: `Path not found: ${missing}`,
    });
  });
});
