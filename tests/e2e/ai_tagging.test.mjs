// AI tagging through the loopback door without a browser, on a generated library with
// previews: tagging off until the model is downloaded from the stub, then switched on without a
// restart; re-tagging a selection and a filter, and clearing. The program runs from its own
// folder (a link of the test executable, the runtime library and a test vocabulary), never
// from the shared build, since the vocabulary lies beside the executable.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, linkSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { generatedProjects, until } from './fixture.mjs';
import { orlixBin } from './harness.mjs';

const buildDir = path.dirname(orlixBin);

// Red [1,0,0], green, blue and bright over the tiny model's three channel means.
const vocabulary = {
  all: [
    ['red', [1, 0, 0]],
    ['green', [0, 1, 0]],
    ['blue', [0, 0, 1]],
    ['bright', [0.3333333, 0.3333333, 0.3333333]],
  ],
  materials: [['metal', [1, 1, 1]]],
};

function linkOrCopy(from, to) {
  try {
    linkSync(from, to);
  } catch {
    copyFileSync(from, to);
  }
}

describe('AI tagging', () => {
  let withPath; // assets with a preview path
  let withPreview; // ... whose preview file is there
  let untagged; // ... and no 'ai' tag yet
  const app = generatedProjects({
    projects: ['--assets', '24', '--seed', '11', '--malformed', '0', '--path-variants', '0'],
    prepare({ root }) {
      const paths = sql('SELECT preview_path FROM assets WHERE preview_path IS NOT NULL').split('\n').filter(Boolean);
      withPath = paths.length;
      withPreview = paths.filter((p) => existsSync(p)).length;
      // The generator gives a few assets 'ai' tags already: the start-up pass leaves them alone.
      untagged = sql(
        "SELECT preview_path FROM assets WHERE preview_path IS NOT NULL AND id NOT IN (SELECT asset_id FROM asset_tags at JOIN tags t ON t.id = at.tag_id WHERE t.tag_type = 'ai')",
      )
        .split('\n')
        .filter((p) => p && existsSync(p)).length;
      assert.ok(withPreview >= 2, `${withPreview} assets with previews`);

      const install = path.join(root, 'app');
      mkdirSync(path.join(install, 'lib'), { recursive: true });
      mkdirSync(path.join(install, 'resources'));
      linkOrCopy(orlixBin, path.join(install, 'orlix-test'));
      linkOrCopy(path.join(buildDir, 'lib', 'libonnxruntime.so.1'), path.join(install, 'lib', 'libonnxruntime.so.1'));
      writeFileSync(path.join(install, 'resources', 'tags.json'), JSON.stringify(vocabulary));
    },
    door: ({ root }) => ({ bin: path.join(root, 'app', 'orlix-test'), modelCurrent: false }),
    events: true,
  });
  const { sql, invoke } = app;
  let server;
  let events;

  before(() => {
    ({ server, stream: events } = app);
    const model = readFileSync(path.join(buildDir, 'ai_models', 'tiny.onnx'));
    const url = server.stub.servePackage('tiny.onnx', model, { piece: 64 });
    server.stub.setResources({
      model_clip: { version: 't1', url, sha256: createHash('sha256').update(model).digest('hex'), size: model.length },
    });
  });

  it('refuses re-tagging while no model is installed', async () => {
    assert.match(server.output(), /AI-модель відсутня локально/);
    assert.deepEqual(await invoke('force_reindex_ai', { projectId: 1 }), {
      err: 'AI module is disabled or model files are missing',
    });
    assert.deepEqual(await invoke('force_reindex_assets', { assetIds: [1], projectId: 1 }), {
      err: 'AI module is disabled or model files are missing',
    });
    assert.deepEqual(await invoke('ai_tag_by_filter', { request: {} }), {
      err: 'AI tagging module is disabled or not initialized',
    });
  });

  it('answers the model status from the stub', async () => {
    const size = readFileSync(path.join(buildDir, 'ai_models', 'tiny.onnx')).length;
    assert.deepEqual(await invoke('get_ai_model_status'), {
      ok: { present: false, installed_version: null, latest_version: 't1', update_available: true, size },
    });
  });

  it('downloads the model, switches tagging on and tags every asset with a preview', async () => {
    const from = events.events.length;
    assert.deepEqual(await invoke('download_ai_model'), { ok: null });
    // Every asset whose preview file is there ends with 'ai' tags: its labels (with an event) or
    // "ai-failed" when its picture cannot be decoded.
    const tagged = () =>
      Number(
        sql(
          "SELECT COUNT(DISTINCT at.asset_id) FROM asset_tags at JOIN tags t ON t.id = at.tag_id WHERE t.tag_type = 'ai'",
        ),
      );
    await until(() => tagged() >= withPreview, `${withPreview} assets tagged`);
    assert.equal(tagged(), withPreview);
    const failed = Number(
      sql("SELECT COUNT(*) FROM asset_tags at JOIN tags t ON t.id = at.tag_id WHERE t.name = 'ai-failed'"),
    );
    const seen = await events.waitFor(
      (s) => s.filter((e) => e.name === 'ai_tags_assigned').length >= untagged - failed,
      from,
    );
    const progress = seen.filter((e) => e.name === 'ai_model_download_progress');
    assert.ok(progress.length >= 1);
    assert.equal(progress.at(-1).payload.downloaded, progress.at(-1).payload.total);
    assert.deepEqual(seen.find((e) => e.name === 'ai_model_download_done').payload, { ok: true, enabled: true });
    const counts = seen.filter((e) => e.name === 'ai_queue_status').map((e) => e.payload);
    assert.ok(counts.includes(0), JSON.stringify(counts));
    assert.ok(counts.every((n) => n >= 0));
    const assigned = seen.filter((e) => e.name === 'ai_tags_assigned').map((e) => e.payload);
    assert.ok(assigned.length >= 1);
    assert.ok(assigned.every((a) => Number.isInteger(a.assetId) && Array.isArray(a.tags) && a.tags.length >= 1));
    assert.match(server.output(), /Гаряче увімкнено після завантаження моделі/);
  });

  it('re-tags a selection and a filter, then clears the AI tags', async () => {
    const ids = sql(
      "SELECT id, preview_path FROM assets WHERE preview_path IS NOT NULL AND id NOT IN (SELECT asset_id FROM asset_tags at JOIN tags t ON t.id = at.tag_id WHERE t.name = 'ai-failed') ORDER BY id",
    )
      .split('\n')
      .map((line) => line.split('|'))
      .filter(([, p]) => existsSync(p))
      .slice(0, 2)
      .map(([id]) => Number(id));
    let from = events.events.length;
    assert.deepEqual(await invoke('force_reindex_assets', { assetIds: ids, projectId: 1 }), { ok: 2 });
    await events.waitFor((s) => s.filter((e) => e.name === 'ai_tags_assigned').length >= 2, from);
    assert.ok(events.events.slice(from).some((e) => e.name === 'ai_queue_status'));
    // The writer has finished both: nothing is skipped by the filter.
    await new Promise((r) => setTimeout(r, 300));
    from = events.events.length;
    // Every asset with a preview path is queued; those whose file is gone fail and get ai-failed.
    assert.deepEqual(await invoke('ai_tag_by_filter', { request: {} }), { ok: withPath });
    const failed = Number(
      sql("SELECT COUNT(*) FROM asset_tags at JOIN tags t ON t.id = at.tag_id WHERE t.name = 'ai-failed'"),
    );
    await events.waitFor(
      (s) => s.filter((e) => e.name === 'ai_tags_assigned').length >= withPreview - failed,
      from,
      60000,
    );
    const cleared = await invoke('clear_ai_tags');
    const m = /^Cleared (\d+) tags and (\d+) asset links$/.exec(cleared.ok);
    assert.ok(m, JSON.stringify(cleared));
    assert.ok(Number(m[1]) >= 1 && Number(m[2]) >= withPath, cleared.ok);
    assert.equal(sql("SELECT COUNT(*) FROM tags WHERE tag_type = 'ai'"), '0');
  });
});
