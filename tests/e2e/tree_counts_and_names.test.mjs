// The collections tree as a user sees it after the faults it once had: a dragged collection's
// assets counted in its new parent at once, names that hide their spelling shown with marks,
// a stored colour that is no colour drawn as the default, a chain thousands deep drawn and
// still answering, and the submenu entries named as menu items.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { lift, moveTo, ok, pointIn, release, row, sharedTree, treeApp } from './collections_tree_page.mjs';

const countOf = (page, name) => row(page, name).locator('.count').innerText();
const folderColour = (page, name) => row(page, name).locator('.folder path').getAttribute('fill');
// Writes to the library as a hand edit or an older version would, past the core's checks.
const sql = (app, text) => app.sql(text);

describe('the collections tree after a drag, with odd names, colours and depths', () => {
  const app = treeApp();

  it('a collection dragged into another adds its assets to the new parent’s count at once', async (t) => {
    const p = await sharedTree(app, t, [['Box'], ['Filled']], {
      prepare: () =>
        ok(app.server, 'add_assets_to_collection', { collectionId: 'Filled', assetIds: app.assetIds.slice(0, 2) }),
    });
    const { page } = p;
    await page.clock.runFor(2000);
    assert.equal(await countOf(page, 'Box'), '0');
    assert.equal(await countOf(page, 'Filled'), '2');
    await lift(page, 'Filled');
    await moveTo(page, await pointIn(page, 'Box', 0.5));
    await release(page);
    await page.clock.runFor(2000);
    assert.equal(await countOf(page, 'Box'), '2');
  });

  it('names with a direction override or a hidden character show marks; right-to-left names show as spelt', async (t) => {
    const evil = 'evil\u202Egnp.exe';
    const hebrew = 'שלום';
    const p = await sharedTree(app, t, [['Plain']], {
      prepare: async () => {
        await ok(app.server, 'create_collection', { id: 'evil', name: evil });
        await ok(app.server, 'create_collection', { id: 'hidden', name: 'Ro\u200Bck' });
        await ok(app.server, 'create_collection', { id: 'hebrew', name: hebrew });
      },
    });
    const { page } = p;
    const shown = (id) => page.locator(`[role="treeitem"][data-node-id="${id}"] .name`).innerText();
    await page.locator('[role="treeitem"][data-node-id="evil"]').waitFor();
    assert.equal(await shown('evil'), 'evil⟨RLO⟩gnp.exe');
    assert.equal(await shown('hidden'), 'Ro⟨ZWSP⟩ck');
    assert.equal(await shown('hebrew'), hebrew);
  });

  it('a stored colour that is no colour is drawn as the default and fetches nothing; the door refuses one', async (t) => {
    const fetched = [];
    const p = await sharedTree(app, t, [['Tinted'], ['Green']], {
      prepare: async () => {
        await ok(app.server, 'update_collection_color', { collectionId: 'Green', color: '#22c55e' });
        sql(app, "UPDATE collections SET color = 'url(/steal-colour)' WHERE id = 'Tinted'");
      },
    });
    const { page } = p;
    page.on('request', (r) => r.url().includes('steal-colour') && fetched.push(r.url()));
    assert.equal(await folderColour(page, 'Tinted'), '#9ca3af');
    assert.equal(await folderColour(page, 'Green'), '#22c55e');
    const refused = await app.server.invoke('update_collection_color', {
      collectionId: 'Green',
      color: 'url(/steal-colour)',
    });
    assert.deepEqual(refused, { err: "Invalid colour 'url(/steal-colour)': use #RRGGBB, rgb() or hsl()" });
    await page.clock.runFor(1000);
    assert.deepEqual(fetched, []);
  });

  it('a chain 5,000 deep is drawn and counted, and the tree still opens a branch afterwards', async (t) => {
    const p = await sharedTree(app, t, [['Top']], {
      prepare: async () => {
        sql(
          app,
          'WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) ' +
            'INSERT INTO collections (id, name, parent_id, order_index, type, is_system, created_at, updated_at) ' +
            "SELECT 'deep' || i, 'Deep' || i, CASE WHEN i = 0 THEN NULL ELSE 'deep' || (i - 1) END, 0, 'user', 0, 1, 1 FROM n",
        );
        await ok(app.server, 'add_assets_to_collection', {
          collectionId: 'deep4999',
          assetIds: app.assetIds.slice(0, 3),
        });
      },
    });
    const { page } = p;
    await row(page, 'Deep0').waitFor();
    await page.clock.runFor(2000);
    assert.equal(await countOf(page, 'Deep0'), '3');
    await page.evaluate(() => globalThis.__orlix.collectionsTree.expandNode('deep0'));
    await row(page, 'Deep1').waitFor();
  });

  it('the entries of a submenu are menu items', async (t) => {
    const p = await sharedTree(app, t, [['Mover'], ['Target']]);
    const { page } = p;
    await row(page, 'Mover').click({ button: 'right' });
    await page.hover('.cm-card .cm-item:has-text("Move to Collection")');
    const entries = page.locator('.cm-sub .cm-item');
    await entries.first().waitFor();
    const roles = await entries.evaluateAll((els) =>
      els.map((e) => `${e.textContent.trim()}:${e.getAttribute('role')}`),
    );
    assert.ok(roles.includes('Target:menuitem'), roles.join(', '));
    assert.ok(
      roles.every((r) => r.endsWith(':menuitem')),
      roles.join(', '),
    );
    await page.keyboard.press('Escape');
  });
});
