// A build without a label vocabulary, in Chromium through the loopback door: where the page
// would fetch the model (none is installed) its card says why tagging cannot work, and neither
// the resource manifest nor a model is asked for.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';

const reason = 'AI tagging is not available in this build: it has no label vocabulary';

describe('AI tagging without a vocabulary', () => {
  // build/ holds no resources/tags.json, as the tree ships none.
  const app = generatedProjects({ door: { modelCurrent: false }, browser: true });
  let server;
  before(() => {
    server = app.server;
  });

  it('says so in the model card and in the status, and fetches nothing', async (t) => {
    const p = await app.open(t);
    const card = p.page.locator('.ov-toast.model');
    await card.getByText(reason).waitFor();
    assert.equal(await card.getByText(/restart/i).count(), 0, 'no card promises a restart');
    assert.deepEqual(await app.ok('get_ai_model_status'), {
      present: false,
      installed_version: null,
      latest_version: null,
      update_available: false,
      size: null,
      unavailable: reason,
    });
    assert.ok(!p.calls.some((c) => c.cmd === 'download_ai_model'), 'the page starts no download');
    assert.deepEqual(await app.invoke('download_ai_model'), { err: reason });
    assert.ok(!server.stub.hits.includes('/resources-manifest.json'), 'the resource manifest is never asked for');
    assert.match(server.output(), /AI tagging is not available in this build: it has no label vocabulary: the model/);

    await card.getByRole('button', { name: 'OK' }).click();
    await card.waitFor({ state: 'detached' });
    p.check();
  });
});
