// A session that only browsed writes no copy at its stop: the door's requests of the page's load
// (the projects found registered again, the hints collected, the project's pass they queue, the
// projects validated, the listing, the counts and the statistics) write only what the program
// saw, which is bookkeeping. Two sessions of the door on a generated, indexed project in the
// home's projects folder: the first loads the page as the second does and leaves its copy and
// its stop's record; the second loads it again and stops.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';

describe("a browse-only session's stop", () => {
  const app = generatedProjects({
    projects: ['--assets', '300', '--seed', '7', '--malformed', '0', '--path-variants', '0'],
    into: 'Documents/Unreal Projects',
    door: false,
  });

  // What the page asks as it loads, in its order: the found projects registered again, the hints
  // and the validation of the background refresh, then the gallery's own requests.
  const loadThePage = async (server) => {
    app.server = server;
    const [project] = await app.ok('get_projects_from_db');
    assert.ok(project, 'the indexed project is in the library');
    const uproject = app.summary.projects[0].uproject;
    const from = server.output().length;
    await app.ok('upsert_project_in_db', {
      projectPath: uproject,
      projectName: project.name,
      engineVersion: project.engineVersion,
    });
    assert.deepEqual(await app.ok('collect_project_hints'), [uproject]);
    // The hints queue the project's pass; it finds every record as the library holds it.
    await server.waitForOutput(/\[ProjectLock\] 🔓 Released lock for/, from);
    await app.ok('validate_projects');
    const page = await app.ok('page', { request: { limit: 200 } });
    assert.equal(page.items.length, 200);
    await app.ok('get_db_stats');
    await app.ok('list_collections');
    await app.ok('get_asset_types');
    await app.ok('get_all_tags');
    await app.ok('get_collection_stats', { collectionIds: ['all'] });
    await app.ok('get_all_projects');
    assert.equal(await server.stop(), 0, server.output());
    app.server = null;
    return server.output();
  };

  it('copies nothing after the requests of the page load', async () => {
    await loadThePage(await app.start());
    const out = await loadThePage(await app.start());
    assert.match(
      out,
      /\[DB Backup\] ✅ Backup is current: this session changed nothing in the library but what the program saw/,
      out,
    );
    assert.doesNotMatch(out, /\[DB Backup\] ✅ Backup created/, out);
  });
});
