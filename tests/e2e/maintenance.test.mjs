// The seven database maintenance commands answer on a fresh library through the loopback
// door, without a browser.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';

describe('database maintenance commands', () => {
  const app = generatedProjects();
  const { invoke } = app;

  it('runs the start-up clean-up a little after start-up', async () => {
    await app.server.waitForOutput(/\[DB Janitor\] ✅ Database is clean\. No orphaned records found\./);
    assert.doesNotMatch(app.server.output(), /Startup cleanup/);
  });

  it('answers statistics and clearing', async () => {
    const stats = await invoke('get_db_stats');
    assert.deepEqual(Object.keys(stats.ok), ['totalProjects', 'totalAssets', 'totalTags', 'indexedProjects']);
    assert.deepEqual(stats.ok, { totalProjects: 0, totalAssets: 0, totalTags: 0, indexedProjects: [] });
    assert.deepEqual(await invoke('clear_database'), { ok: null });
  });

  it('answers the search-index rebuild and the clean-up report', async () => {
    assert.deepEqual(await invoke('rebuild_fts_index'), { ok: 'FTS index recreated successfully (0 assets indexed)' });
    const report = await invoke('cleanup_database');
    assert.deepEqual(Object.keys(report.ok), [
      'orphanedTags',
      'orphanedCollectionLinks',
      'orphanedProjectCollections',
      'ftsGhosts',
      'ftsMissing',
      'total',
    ]);
    assert.ok(
      Object.values(report.ok).every((n) => n === 0),
      JSON.stringify(report),
    );
  });

  it('answers the write-ahead-log status and checkpoints', async () => {
    for (const [cmd, args] of [
      ['get_wal_status', {}],
      ['force_wal_checkpoint', {}],
      ['force_wal_checkpoint', { mode: 'truncate' }],
    ]) {
      const status = await invoke(cmd, args);
      assert.deepEqual(Object.keys(status.ok), ['walFrames', 'checkpointedFrames', 'estimatedSizeMb'], cmd);
      assert.ok(Number.isInteger(status.ok.walFrames) && Number.isInteger(status.ok.checkpointedFrames));
      assert.equal(typeof status.ok.estimatedSizeMb, 'number');
    }
    assert.deepEqual(await invoke('force_wal_checkpoint', { mode: 'now' }), {
      err: 'Invalid checkpoint mode: now. Valid: ["PASSIVE", "FULL", "RESTART", "TRUNCATE"]',
    });
  });

  it('answers the metadata backfill', async () => {
    assert.deepEqual(await invoke('backfill_asset_metadata'), {
      ok: { scanned: 0, updated: 0, skipped: 0, errors: 0 },
    });
  });
});
