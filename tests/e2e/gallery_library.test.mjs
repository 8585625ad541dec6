// The gallery tests' shared library as the door sees it: the counts and categories the tests
// rely on, previews that load or are missing as intended, source checks that neither remove
// nor mark anything, projects that no indexing pass accepts, a copy that leaves the shared
// database as it was, and a start without a check only for a copy that is the checked file.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';
import { copyGalleryDatabase, GALLERY_ASSETS, GALLERY_PROJECTS, isCheckedCopy } from './gallery_library.mjs';

describe('the shared gallery library', () => {
  let copy;
  let sharedDbSize;
  const app = generatedProjects({
    prepare({ dataDir }) {
      copy = copyGalleryDatabase(dataDir);
      sharedDbSize = statSync(copy.library.db).size;
      assert.ok(isCheckedCopy(copy), 'an untouched copy is the checked library');
    },
  });
  const { ok } = app;

  it('starts on the copy without checking the whole database again', () => {
    assert.match(
      app.server.output(),
      /\[DB Check\] ✅ Database unchanged since its full check at the last clean stop, full check skipped/,
    );
    assert.doesNotMatch(app.server.output(), /\[DB Check\] ✅ Database integrity OK/);
  });

  it('takes no copy changed after the check, nor one with a log beside it, for the checked library', () => {
    const changed = copyGalleryDatabase(path.join(app.root, 'changed'));
    const wal = `${changed.db}-wal`;
    try {
      for (const [what, makeLog] of [
        ['a log with frames', () => writeFileSync(wal, 'frames')],
        ['a FIFO in place of the log', () => execFileSync('mkfifo', [wal])],
      ]) {
        makeLog();
        assert.equal(isCheckedCopy(changed), false, what);
        rmSync(wal);
      }
      execFileSync('sqlite3', [
        changed.db,
        "UPDATE projects SET name = name || 'x' WHERE id = (SELECT min(id) FROM projects)",
      ]);
      assert.equal(isCheckedCopy(changed), false);
    } finally {
      rmSync(changed.dataDir, { recursive: true, force: true });
    }
  });

  it('holds 100,000 assets in 10 projects, every category class among them', async () => {
    const stats = await ok('get_db_stats');
    assert.equal(
      stats.totalAssets +
        (await ok('page', { request: { filter: { collectionIdsAny: ['system:trash'] }, limit: 0 } })).total,
      GALLERY_ASSETS,
    );
    const projects = await ok('get_all_projects');
    assert.equal(projects.length, GALLERY_PROJECTS);
    const types = await ok('get_asset_types');
    for (const cls of [
      'Texture2D',
      'Material',
      'SoundWave',
      'SkeletalMesh',
      'AnimSequence',
      'LandscapeGrassType',
      'StaticMesh',
      'NiagaraSystem',
      'LevelSequence',
      'World',
      'WidgetBlueprint',
      'Font',
      'Blueprint',
      'DataTable',
    ])
      assert.ok(types.includes(cls), `${cls} in ${types}`);
  });

  it('keeps project folders with pictures and a stub source, but no project file', () => {
    const folders = copy.library.summary.projectFolders;
    assert.equal(folders.length, GALLERY_PROJECTS);
    for (const folder of folders) {
      const previews = readdirSync(path.join(folder, 'OrlixLinkData', 'Previews'));
      assert.equal(previews.filter((f) => f.endsWith('.jpg')).length, 200);
      assert.ok(existsSync(path.join(folder, 'Content', 'Stub.uasset')));
      assert.deepEqual(
        readdirSync(folder).filter((f) => f.endsWith('.uproject')),
        [],
      );
    }
  });

  it('names present, missing and no previews in the intended shares', async () => {
    const { items } = await ok('page', { request: { sort: [{ field: 'name', direction: 'asc' }], limit: 2000 } });
    const none = items.filter((a) => !a.previewPath).length;
    const present = items.filter((a) => a.previewPath && existsSync(a.previewPath)).length;
    const missing = items.length - none - present;
    assert.ok(none > 0.03 * items.length && none < 0.07 * items.length, `none ${none}`);
    assert.ok(missing > 0.06 * items.length && missing < 0.14 * items.length, `missing ${missing}`);
    const shown = items.find((a) => a.previewPath && existsSync(a.previewPath));
    const res = await app.fetchAsset(shown.previewPath);
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-type'), 'image/jpeg');
  });

  it('answers "Ok" to source checks, removing nothing', async () => {
    const projects = await ok('get_all_projects');
    const project = projects[0];
    const ids = (await ok('page', { request: { limit: 50 } })).items
      .filter((a) => a.projectId === project.id)
      .map((a) => a.id);
    assert.ok(ids.length > 0);
    const checks = await ok('validate_asset_sources', { assetIds: ids, projectId: project.id });
    assert.deepEqual([...new Set(checks.map((c) => c.status))], ['Ok']);
  });

  it('lets a test edit its copy while the shared database stays as made', async () => {
    const before = statSync(copy.library.db);
    const [first] = (await ok('page', { request: { limit: 1 } })).items;
    await ok('add_assets_to_collection', { collectionId: 'system:trash', assetIds: [first.id] });
    const trashed = await ok('page', { request: { filter: { collectionIdsAny: ['system:trash'] }, limit: 0 } });
    assert.ok(trashed.total > 0);
    const now = statSync(copy.library.db);
    assert.deepEqual([now.size, now.mtimeMs], [before.size, before.mtimeMs]);
    assert.equal(before.size, sharedDbSize);
  });
});
