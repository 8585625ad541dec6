// Closing every dock panel and bringing each back, in Chromium through the loopback door on a
// small indexed library: what comes back is the working panel, showing the library.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';

const TITLES = ['Gallery', 'Tags', 'Properties'];

describe('reopening closed panels', () => {
  const app = generatedProjects({ projects: ['--assets', '6', '--seed', '3', '--malformed', '0'], browser: true });
  const { ok } = app;

  before(async () => {
    const tag = await ok('create_tag', { name: 'reopen-marker' });
    const ids = await ok('get_asset_ids_by_page', { request: {} });
    await ok('add_tags_to_assets', { assetIds: ids.slice(0, 2), tagIds: [tag.id] });
  });

  const tabTitles = (page) => page.$$eval('.lm_tab .lm_title', (els) => els.map((e) => e.textContent));

  // What each panel shows of the library once it is really there.
  const shows = {
    Gallery: (page) => page.locator('[data-panel="GalleryPanel"] .card[data-asset-id]').first().waitFor(),
    Tags: (page) =>
      page.locator('[data-panel="TagsPanel"] .tag-item .tag-name', { hasText: 'reopen-marker' }).waitFor(),
    Properties: (page) =>
      page
        .locator('[data-panel="PropertiesPanel"] .header')
        .filter({ hasText: 'Assets Selected' })
        .or(page.locator('[data-panel="PropertiesPanel"] .group-title'))
        .first()
        .waitFor(),
  };

  async function closeAll(page) {
    for (const title of await tabTitles(page))
      await page.locator('.lm_tab', { hasText: title }).locator('.lm_close_tab').click();
    await page.waitForSelector('.panel-button');
    assert.deepEqual(await tabTitles(page), []);
  }

  it('each panel button brings back the real panel; the panel menu brings back the others', async (t) => {
    const p = await app.open(t);
    const { page } = p;
    await page.evaluate(() => globalThis.__orlix.collections.setActiveCollection('system:all'));
    for (const title of TITLES)
      await page
        .locator('.lm_tab', { hasText: title })
        .click()
        .then(() => shows[title](page));

    for (const title of TITLES) {
      await closeAll(page);
      assert.deepEqual(await page.$$eval('.panel-button', (b) => b.map((x) => x.textContent)), TITLES);
      await page.click(`.panel-button:text-is("${title}")`);
      await page.waitForSelector('.panel-button', { state: 'detached' });
      assert.deepEqual(await tabTitles(page), [title]);
      await shows[title](page);
    }

    // Properties is open alone; the title bar's panel menu brings back the other two.
    await page.click('[aria-label="Open menu"]');
    for (const title of ['Gallery', 'Tags']) await page.click(`.row[aria-label="Toggle ${title} visibility"]`);
    await page.click('[aria-label="Open menu"]');
    for (const title of ['Gallery', 'Tags']) {
      await page.locator('.lm_tab', { hasText: title }).click();
      await shows[title](page);
    }
    assert.deepEqual((await tabTitles(page)).sort(), [...TITLES].sort());
    // The gallery that came back is live: a click selects a card and Properties follows it.
    await page.locator('.lm_tab', { hasText: 'Gallery' }).click();
    const first = page.locator('[data-panel="GalleryPanel"] .card[data-asset-id]').first();
    const name = (await ok('get_asset_details', { assetId: Number(await first.getAttribute('data-asset-id')) })).name;
    await first.click();
    await page.locator('.lm_tab', { hasText: 'Properties' }).click();
    await page.locator('[data-panel="PropertiesPanel"]', { hasText: name }).waitFor();
    p.check();
  });
});
