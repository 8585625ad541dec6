// A stop (SIGTERM) in the middle of a long change sent through the loopback door: the change ends
// between two parts, its call answers that it was cut short instead of the connection closing
// with no answer, the process ends with its backup, and the next start rolls the parts written
// back whole before the library is used.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';
import { openEvents, sampleExports } from './harness.mjs';

// Enough assets that the change is cut into many parts, the first of which is reported at once.
const ASSETS = 40000;

describe('a stop during a long change', () => {
  // The library generated into the home; the test starts and stops the doors itself.
  const app = generatedProjects({
    prepare: (made) => sampleExports(['--library', String(ASSETS)], made.env),
    door: false,
  });

  it('cuts the change short, answers so, and the next start rolls it back', async () => {
    const inTrash = async (server) =>
      (
        await server.invoke('get_asset_ids_by_page', {
          request: { filter: { collectionIdsAny: ['system:trash'] }, limit: 0 },
        })
      ).ok.length;

    const server = await app.start();
    let before;
    try {
      before = await inTrash(server);
      const ids = (await server.invoke('get_asset_ids_by_page', { request: { limit: 0 } })).ok;
      assert.ok(ids.length > ASSETS / 2, `${ids.length} ids`);
      const events = await openEvents(server);
      const answer = server.invoke('add_assets_to_collection', { collectionId: 'system:trash', assetIds: ids });
      // The first part is written and reported; the stop comes while the rest is still to do.
      await events.waitFor(
        (seen) => seen.some((e) => e.name === 'assets_change_progress' && e.payload.done < e.payload.total),
        0,
        120_000,
      );
      events.close();
      const stopped = server.stop('SIGTERM');
      assert.deepEqual(await answer, {
        err: 'Stopped before it finished: the program is closing, and its next start puts back the assets this change had reached',
      });
      assert.equal(await stopped, 0, server.output());
    } finally {
      await server.stop('SIGKILL');
    }

    const again = await app.start();
    try {
      assert.match(
        again.output(),
        /\[Orlix\] ↩️ Rolled back the unfinished add_assets_to_collection: \d+ ids put back as they were/,
      );
      assert.equal(await inTrash(again), before);
    } finally {
      assert.equal(await again.stop(), 0, again.output());
    }
  });
});
