// The "Add to Project" submenus in Chromium through the loopback door: the order of the target
// projects for an asset of engine 5.3, a project open in the editor joining after the reset,
// one scan for several submenus opened within 2 s, and "Add Collection to Project" from the
// sidebar for an empty collection and for one whose oldest asset narrows the list. The process
// table is the machine's: only this file's own projects are asserted on.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { startFakeEditor } from './fake_editor.mjs';
import {
  answered,
  closeMenu,
  contentOf,
  dialog,
  makeProject,
  menuEntry,
  openAddToProject,
  settle,
  importWorld,
  submenuRow,
  submenuRows,
  until,
} from './import_page.mjs';

const TARGETS = [
  ['Newer', '5.4', true],
  ['Free', null, true],
  ['Older', '5.1', true],
];
const OURS = /^(🟢 )?(Newer|Free|Older|Opened|Sample\d+)\b|^Older Versions$/;

describe('"Add to Project" submenus', () => {
  const w = importWorld({ targets: TARGETS });
  let page;
  const logs = [];
  const ours = async () => (await submenuRows(page)).filter((r) => OURS.test(r));
  const treeRow = (name) => page.locator(`[role="treeitem"][aria-label="Select ${name} collection"]`);

  before(async () => {
    page = w.page;
    page.on('console', (m) => logs.push(m.text()));
  });

  it('three submenus opened within 2 s start one scan; the first two hear they were superseded', async () => {
    const from = w.p.calls.length;
    const mark = logs.length;
    for (let i = 0; i < 3; i++) {
      await openAddToProject(page, w.ids[i]);
      await closeMenu(page);
      await page.clock.runFor(400);
    }
    assert.deepEqual(w.since(from, 'start_project_scan'), []);
    await page.clock.runFor(2000);
    await until(() => w.since(from, 'start_project_scan').length === 1, 'the scan started');
    await page.clock.runFor(5000);
    await settle(page);
    assert.equal(w.since(from, 'start_project_scan').length, 1);
    const superseded = logs.slice(mark).filter((l) => l.includes('Scan call was superseded by newer call (debounced)'));
    assert.equal(superseded.length, 2);
    w.p.check();
  });

  it('for a 5.3 asset lists 5.4 and versionless projects on top, 5.1 under "Older Versions", and not its own project', async () => {
    await openAddToProject(page, w.ids[0]);
    assert.deepEqual(await ours(), ['Free', 'Newer (UE 5.4)', 'Older Versions']);
    await submenuRow(page, 'Older Versions').click();
    assert.deepEqual(await ours(), ['Free', 'Newer (UE 5.4)', 'Older Versions', 'Older (UE 5.1)']);
    // The scan finds nothing the list lacks: the rows stay as they are.
    await page.clock.runFor(2100);
    await until(async () => w.since(0, 'start_project_scan').length === 2, 'the second scan started');
    await settle(page);
    assert.deepEqual(await ours(), ['Free', 'Newer (UE 5.4)', 'Older Versions', 'Older (UE 5.1)']);
    await closeMenu(page);
    w.p.check();
  });

  it('a project open in the editor and in no list joins on top after the reset, marked "🟢 "', async () => {
    // Inside the home (the test executable counts only editors whose project lies there), but in
    // no folder a scan or the editor's settings name.
    const elsewhere = path.join(w.root, 'elsewhere');
    mkdirSync(elsewhere);
    const opened = makeProject(elsewhere, 'Opened', '5.5');
    const editor = await startFakeEditor(opened.file);
    try {
      // The editor's answer is held until the first list has been seen without it.
      let release;
      w.p.onCommand('get_open_unreal_projects', { hold: new Promise((resolve) => (release = resolve)) });
      const open = answered(page, 'get_open_unreal_projects');
      await page.click(`.virtual-grid-scroll .card[data-asset-id="${w.ids[0]}"]`, { button: 'right' });
      await menuEntry(page, 'Add to Project').hover();
      await until(async () => (await ours()).length > 0, 'the first list');
      assert.deepEqual(await ours(), ['Free', 'Newer (UE 5.4)', 'Older Versions']);
      release();
      await open;
      await until(async () => (await ours())[0] === '🟢 Opened (UE 5.5)', 'the open project on top');
      assert.deepEqual(await ours(), ['🟢 Opened (UE 5.5)', 'Free', 'Newer (UE 5.4)', 'Older Versions']);
      await closeMenu(page);
    } finally {
      w.p.onCommand('get_open_unreal_projects', {});
      await editor.stop();
    }
    w.p.check();
  });

  describe('"Add Collection to Project" in the sidebar', () => {
    before(async () => {
      const empty = await w.server.invoke('create_collection', { name: 'Empty', parentId: null });
      const picked = await w.server.invoke('create_collection', { name: 'Picked', parentId: null });
      await w.server.invoke('add_assets_to_collection', { collectionId: picked.ok.id, assetIds: w.ids.slice(0, 3) });
      assert.ok(empty.ok && picked.ok);
      await page.evaluate(() => globalThis.__orlix.collections.loadCollections());
      await treeRow('Picked').waitFor();
    });

    async function openCollectionMenu(name) {
      await treeRow(name).click({ button: 'right' });
      await menuEntry(page, 'Add Collection to Project').hover();
      await page.locator('.cm-sub').waitFor();
    }

    it('an empty collection shows "Collection Empty" and sends no import command', async () => {
      const from = w.p.calls.length;
      await openCollectionMenu('Empty');
      await submenuRow(page, 'Newer (UE 5.4)').click();
      await dialog(page).waitFor();
      assert.equal(await dialog(page).locator('#cd-title').textContent(), 'Collection Empty');
      assert.equal(await dialog(page).locator('#cd-message').textContent(), 'This collection has no assets to import.');
      await dialog(page).locator('button', { hasText: 'OK' }).click();
      await settle(page);
      for (const cmd of ['request_import', 'check_import_conflicts', 'perform_import'])
        assert.deepEqual(w.since(from, cmd), [], cmd);
      w.p.check();
    });

    it("narrows the list to the collection's oldest asset and imports the collection into the chosen project", async () => {
      const from = w.p.calls.length;
      await openCollectionMenu('Picked');
      await until(async () => (await ours()).includes('Older Versions'), 'the list for engine 5.3');
      // A collection excludes no project: its assets' own project is listed too.
      assert.deepEqual(await ours(), ['Free', 'Newer (UE 5.4)', 'Sample1 (UE 5.3)', 'Older Versions']);
      const done = answered(page, 'perform_import');
      await submenuRow(page, 'Free').click();
      await done;
      const [call] = w.since(from, 'perform_import');
      assert.deepEqual(
        [...call.args.assetIds].sort((a, b) => a - b),
        w.ids.slice(0, 3),
      );
      const paths = w
        .sql(`SELECT path FROM assets WHERE id IN (${w.ids.slice(0, 3).join(',')}) ORDER BY path`)
        .split('\n');
      assert.deepEqual(
        Object.keys(contentOf(w.projects.Free.content)).sort(),
        paths.map((p) => `${p.slice('/Game/'.length)}.uasset`).sort(),
      );
      w.p.check();
    });
  });
});
