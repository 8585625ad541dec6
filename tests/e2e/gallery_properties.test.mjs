// The Properties panel's statistics on a copy of the shared 100k library: a select-all with
// Ctrl-deselected cards counts and sizes without them, and Escape returns to the statistics.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { describe, it } from 'node:test';
import { activate, cardAt, hoverGrid } from './gallery_grid_page.mjs';
import { galleryApp, openGallery } from './gallery_suite.mjs';
import { callsOf, eventually, formatBytes, headerText, panel, settled } from './properties_page.mjs';

describe('the Properties panel on the 100k library', () => {
  // The statistics count shared content once, the excluded assets plainly: the first cards get
  // a modest size of their own, so that taking three of them off leaves a size to see.
  const app = galleryApp((copy) => {
    execFileSync('sqlite3', [
      copy.db,
      'UPDATE assets SET size_bytes = 300000 WHERE id IN (SELECT id FROM assets ORDER BY name COLLATE NOCASE, id LIMIT 50)',
    ]);
  });

  it('a select-all less 3 cards counts, hints and sizes without them; Escape shows the statistics', async (t) => {
    const p = await openGallery(app, t);
    const { page } = p;
    await activate(page, 'system:all');
    await cardAt(page, 3).waitFor();
    const total = (await app.server.invoke('page', { request: { limit: 1 } })).ok.total;
    await hoverGrid(page);
    await page.keyboard.press('Control+a');
    const left = [];
    for (const i of [1, 2, 3]) {
      const c = cardAt(page, i);
      left.push(Number(await c.getAttribute('data-asset-id')));
      await c.click({ modifiers: ['Control'] });
    }
    await eventually(async () => (await headerText(page)) === `${total - 3} Assets Selected`, 'the header less 3');
    const types = panel(page).getByText('(excluding 3 items)').first();
    await types.waitFor();
    assert.equal(
      await types.getAttribute('title'),
      'Types reflect full scope; count and size are adjusted for excluded items.',
    );

    // The statistics the panel asked for, less the three cards' sizes.
    const asked = callsOf(p, 'get_collection_stats').at(-1).args;
    assert.deepEqual(asked.collectionIds, ['system:all']);
    const stats = (await app.server.invoke('get_collection_stats', asked)).ok;
    const excluded = (await app.server.invoke('get_aggregated_properties', { assetIds: left })).ok;
    assert.equal(excluded.totalSize, 900000);
    assert.notEqual(formatBytes(stats.totalSize - excluded.totalSize), formatBytes(stats.totalSize));
    const size = panel(page).locator('[data-group="size"] [data-field="total-size"]');
    await eventually(
      async () => (
        await settled(page),
        (await size.innerText()).trim() === formatBytes(stats.totalSize - excluded.totalSize)
      ),
      'the adjusted size',
    );
    // Each Ctrl-click asks for the excluded cards so far; the selected cards are never aggregated.
    const sorted = (list) => [...list].sort((a, b) => a - b);
    assert.deepEqual(
      callsOf(p, 'get_aggregated_properties').map((c) => sorted(c.args.assetIds)),
      [1, 2, 3].map((n) => sorted(left.slice(0, n))),
    );

    await page.keyboard.press('Escape');
    await eventually(async () => (await headerText(page)) === stats.name, 'the statistics header');
    assert.equal(await panel(page).getByText('(excluding 3 items)').count(), 0);
    await eventually(async () => (await size.innerText()).trim() === formatBytes(stats.totalSize), 'the full size');
    p.check();
  });
});
