// A build without a label vocabulary, in Chromium through the loopback door: where the page
// would fetch the model (none is installed) its card says why tagging cannot work, once, and
// neither the resource manifest nor a model is asked for; the AI actions are disabled with the
// reason as their tooltip, and the settings keep it.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { generatedProjects, until } from './fixture.mjs';

const reason = 'AI tagging is not available in this build: it has no label vocabulary';

describe('AI tagging without a vocabulary', () => {
  // build/ holds no resources/tags.json, as the tree ships none.
  const app = generatedProjects({
    projects: ['--assets', '6', '--seed', '3', '--malformed', '0'],
    door: { modelCurrent: false },
    browser: true,
  });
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
    assert.equal(await p.page.evaluate(() => localStorage.getItem('ov_ai_unavailable_seen')), reason);
    p.check();
  });

  it('says it once: dismissed, the card stays away, and the AI actions are disabled with the reason', async (t) => {
    const p = await app.open(t, {
      setup: (q) => q.page.addInitScript((r) => localStorage.setItem('ov_ai_unavailable_seen', r), reason),
    });
    await until(() => p.calls.some((c) => c.cmd === 'get_ai_model_status'), 'the model status asked');
    await p.idle();
    await p.page.evaluate(() => globalThis.__orlix.collections.setActiveCollection('system:all'));
    const first = p.page.locator('.virtual-grid-scroll .card[data-asset-id]').first();
    await first.waitFor();
    assert.equal(await p.page.locator('.ov-toast.model').count(), 0, 'the card does not come back');

    await first.click({ button: 'right' });
    const item = p.page.locator('.cm-card [role="menuitem"]').filter({ hasText: /^\s*AI Auto-Tag\s*$/ });
    await item.waitFor();
    assert.equal(await item.getAttribute('aria-disabled'), 'true');
    assert.equal(await item.getAttribute('title'), reason);
    const from = p.calls.length;
    await item.click({ force: true });
    await p.page.keyboard.press('Escape');
    await p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(
      p.calls.slice(from).filter((c) => /reindex|ai_tag/.test(c.cmd)),
      [],
      'a disabled action sends nothing',
    );

    // The settings keep the model's status.
    await p.page.getByRole('button', { name: 'Open settings' }).click();
    const dialog = p.page.getByRole('dialog', { name: 'Settings' });
    await dialog.getByRole('button', { name: 'Info' }).click();
    await dialog.getByText(reason).waitFor();
    await until(async () => (await dialog.locator('.ai-status').count()) === 1, 'the status is shown once');
    p.check();
  });
});
