// While the library opens (the window's calls wait until it is open), the shell says so: the
// sidebar's counts and the grid show that they are loading, never 0 or an empty gallery with
// its New Collection card. The library's first answers are held back by the test itself.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { generatedProjects, pauseClock } from './fixture.mjs';

describe('the shell while the library opens', () => {
  const app = generatedProjects({
    projects: ['--assets', '12', '--seed', '3', '--malformed', '0', '--path-variants', '0'],
    browser: true,
  });

  it('shows loading counts and grid until the library answers, then the counts', async (t) => {
    let release;
    const held = new Promise((r) => (release = r));
    const p = await app.open(t, {
      shell: false,
      clock: true,
      setup: (p) => {
        for (const cmd of ['list_collections', 'get_db_stats', 'get_collections_data_version'])
          p.onCommand(cmd, { hold: held });
      },
    });
    const { page } = p;
    await pauseClock(page, 1000);
    await page.waitForFunction(() => document.querySelectorAll('.system-entries .entry').length === 4);
    // Time goes by on the page's clock: nothing it waits for has answered.
    await page.clock.runFor(20_000);
    assert.equal(await page.locator('.system-entries .count.loading').count(), 4);
    assert.deepEqual(await page.locator('.system-entries .count').allInnerTexts(), ['…', '…', '…', '…']);
    assert.equal(await page.locator('.create-collection-card').count(), 0);
    assert.match(await page.locator('[aria-label="Asset grid"]').innerText(), /Opening the library\.\.\./);

    release();
    await page.evaluate(() => globalThis.__orlix.collections.firstLoad());
    await page.waitForFunction(() => document.querySelectorAll('.system-entries .count.loading').length === 0);
    const all = await page.locator('.system-entries .entry', { hasText: 'All' }).locator('.count').innerText();
    assert.equal(all, String((await app.invoke('get_db_stats')).ok.totalAssets));
    assert.notEqual(all, '0');
    await page.waitForFunction(() => !document.body.innerText.includes('Opening the library...'));
    p.check();
  });
});
