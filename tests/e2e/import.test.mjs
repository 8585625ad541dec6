// "Add to Project" in Chromium through the loopback door: the question about files already in
// the target and what each answer leaves there, a copy without a question under the import
// card, the live-refresh wish that follows the editor plug-in, and a reference that would climb
// out of the target's Content. The library holds one generated project of engine 5.3; the
// targets are real project folders in a fake home; the plug-in is a loopback listener of this
// file's own.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { startFakeEditor } from './fake_editor.mjs';
import {
  contentOf,
  dialog,
  filesUnder,
  openAddToProject,
  selectAll,
  settle,
  importWorld,
  submenuRow,
  until,
  watchImportCard,
} from './import_page.mjs';

const TARGETS = [
  ['Conflicts', '5.4', true],
  ['Fresh', '5.4', true],
  ['Live', '5.4', true],
  ['Guarded', '5.4', true],
];

describe('importing assets into a project', () => {
  const w = importWorld({ targets: TARGETS });
  let page;
  let sourceFiles;

  before(async () => {
    page = w.page;
    // The packages the assets depend on are in the source project too, so an import finds
    // every file it looks for; one it did not find would end the import with errors.
    const dependencies = w
      .sql('SELECT DISTINCT d.value FROM assets, json_each(assets.dependency_paths_json) d ORDER BY 1')
      .split('\n')
      .filter(Boolean);
    assert.ok(dependencies.length > 0, 'the assets depend on shared packages');
    for (const dep of dependencies) {
      const file = path.join(w.source.content, `${dep.slice('/Game/'.length)}.uasset`);
      mkdirSync(path.dirname(file), { recursive: true });
      writeFileSync(file, `dependency ${dep}`);
    }
    sourceFiles = contentOf(w.source.content);
    assert.equal(
      Object.keys(sourceFiles).length,
      w.ids.length + dependencies.length,
      'every asset and every dependency has its package file',
    );
  });

  const performed = (from) =>
    page
      .waitForResponse(
        (r) =>
          r.url().endsWith('/ipc/invoke') &&
          r.request().postDataJSON()?.cmd === 'perform_import' &&
          r.request().postDataJSON().args.assetIds.length > 0,
      )
      .then(async (r) => ({ args: w.since(from, 'perform_import').at(-1).args, result: (await r.json()).ok }));

  // Selects every asset and chooses `target` in "Add to Project".
  async function importAllInto(target, mark = '') {
    await selectAll(page);
    await openAddToProject(page, w.ids[0]);
    await submenuRow(page, `${mark}${target} (UE 5.4)`).click();
  }

  describe('the question about files already there', () => {
    let kept;
    // The target's Content holds exactly seven of the files, each with bytes of its own.
    function arrange() {
      const content = w.projects.Conflicts.content;
      rmSync(content, { recursive: true, force: true });
      kept = Object.keys(sourceFiles).slice(0, 7);
      for (const f of kept) {
        mkdirSync(path.dirname(path.join(content, f)), { recursive: true });
        writeFileSync(path.join(content, f), `kept ${f}`);
      }
    }
    const keptBytes = () => Object.fromEntries(kept.map((f) => [f, Buffer.from(`kept ${f}`).toString('base64')]));

    it('lists five of seven and "... and 2 more"; Escape imports nothing', async () => {
      arrange();
      const from = w.p.calls.length;
      await importAllInto('Conflicts');
      await dialog(page).waitFor();
      const [check] = w.since(from, 'check_import_conflicts');
      const { ok: conflicts } = await w.server.invoke('check_import_conflicts', check.args);
      assert.equal(conflicts.existingFiles.length, 7);
      assert.equal(await dialog(page).locator('#cd-title').textContent(), 'Files Already Exist');
      assert.equal(
        await dialog(page).locator('#cd-message').textContent(),
        `7 of ${conflicts.totalFiles} files already exist in the target project:\n\n` +
          conflicts.existingFiles
            .slice(0, 5)
            .map((f) => `• ${f}\n`)
            .join('') +
          '... and 2 more\n\nDo you want to overwrite them?',
      );
      assert.deepEqual(await dialog(page).locator('button').allTextContents(), [
        'Cancel',
        'Skip Existing',
        'Overwrite All',
      ]);

      await page.keyboard.press('Escape');
      await dialog(page).waitFor({ state: 'detached' });
      await settle(page);
      await page.clock.runFor(5000);
      await settle(page);
      assert.deepEqual(w.since(from, 'perform_import'), []);
      assert.deepEqual(contentOf(w.projects.Conflicts.content), keptBytes());
      w.p.check();
    });

    for (const [choice, overwrite, outcome] of [
      ['Skip Existing', false, 'keeps their bytes and copies the rest'],
      ['Overwrite All', true, 'replaces them'],
    ]) {
      it(`"${choice}" ${outcome}`, async () => {
        arrange();
        const from = w.p.calls.length;
        await importAllInto('Conflicts');
        const done = performed(from);
        await dialog(page).locator('button', { hasText: choice }).click();
        const { args, result } = await done;
        assert.equal(args.overwriteExisting, overwrite);
        assert.deepEqual(result.failedFiles, []);
        assert.equal(result.totalFilesNotFound, 0);
        assert.equal(result.totalFilesSkipped, overwrite ? 0 : kept.length);
        assert.equal(result.totalFilesCopied, result.totalFilesAttempted - result.totalFilesSkipped);
        await settle(page);
        assert.equal(await dialog(page).count(), 0, 'a complete import asks nothing more');
        assert.deepEqual(
          contentOf(w.projects.Conflicts.content),
          overwrite ? sourceFiles : { ...sourceFiles, ...keptBytes() },
        );
        w.p.check();
      });
    }
  });

  it('without conflicts asks nothing, copies the files and shows the import card until 3 s after "Import Complete"', async () => {
    const texts = await watchImportCard(page);
    const from = w.p.calls.length;
    const done = performed(from);
    await importAllInto('Fresh');
    const { args, result } = await done;
    assert.equal(args.overwriteExisting, true);
    assert.equal(await dialog(page).count(), 0);
    assert.deepEqual(contentOf(w.projects.Fresh.content), sourceFiles);

    const card = page.locator('.ov-toast.import');
    await until(
      async () => /Import Complete/.test((await card.textContent()) ?? ''),
      'the card says the import is complete',
    );
    assert.match(await card.textContent(), new RegExp(`${result.totalFilesCopied} copied`));
    const seen = await texts();
    const copying = seen.filter((t) => t.startsWith('Importing Assets...'));
    assert.ok(copying.length > 0, seen.join('\n'));
    assert.ok(
      copying.some((t) => t.endsWith(`/ ${result.totalFilesAttempted}`) && /\d+%/.test(t)),
      copying.join('\n'),
    );
    await page.clock.runFor(2900);
    assert.equal(await card.count(), 1);
    await page.clock.runFor(200);
    await card.waitFor({ state: 'detached' });
    w.p.check();
  });

  it('wishes for a live refresh exactly while the plug-in of the open project answers', async () => {
    const editor = await startFakeEditor(w.projects.Live.file);
    try {
      const wishes = [];
      for (const answering of [true, false]) {
        w.plugin.state.answering = answering;
        rmSync(w.projects.Live.content, { recursive: true, force: true });
        const pings = w.plugin.state.pings;
        const from = w.p.calls.length;
        const done = performed(from);
        await importAllInto('Live', '🟢 ');
        wishes.push((await done).args.liveRefreshPreferred);
        assert.ok(w.plugin.state.pings > pings, 'the plug-in was asked');
        assert.deepEqual(contentOf(w.projects.Live.content), sourceFiles);
      }
      assert.deepEqual(wishes, [true, false]);
    } finally {
      w.plugin.state.answering = true;
      await editor.stop();
    }
    w.p.check();
  });

  it('a reference holding ".." ends in "Import Completed with Errors" and writes nothing outside the target\'s Content', async () => {
    const [id] = w.ids;
    const own = w.sql(`SELECT path FROM assets WHERE id = ${id}`);
    w.sql(`UPDATE assets SET dependency_paths_json = '["/Game/../../Escape/Evil"]' WHERE id = ${id}`);
    // The file the reference names on the source side is there to be taken.
    const bait = path.resolve(w.source.content, '../../Escape/Evil.uasset');
    mkdirSync(path.dirname(bait), { recursive: true });
    writeFileSync(bait, 'outside');
    const target = w.projects.Guarded;
    const outside = () =>
      filesUnder(w.root).filter(
        (f) => !path.join(w.root, f).startsWith(target.content + path.sep) && !f.startsWith('localappdata'),
      );
    const before = outside();

    const from = w.p.calls.length;
    const done = performed(from);
    await page.click(`.virtual-grid-scroll .card[data-asset-id="${id}"]`);
    await openAddToProject(page, id);
    await submenuRow(page, 'Guarded (UE 5.4)').click();
    const { args, result } = await done;
    assert.deepEqual(args.assetIds, [id]);
    assert.deepEqual(result.failedFiles, ['../../Escape/Evil']);
    await dialog(page).waitFor();
    assert.equal(await dialog(page).locator('#cd-title').textContent(), 'Import Completed with Errors');
    assert.equal(
      await dialog(page).locator('#cd-message').textContent(),
      'Import finished with 1 errors. Check console for details.',
    );
    await dialog(page).locator('button', { hasText: 'OK' }).click();
    // The card says so too, from the core's last progress report.
    assert.match(await page.locator('.ov-toast.import').textContent(), /Import Completed with Errors/);

    assert.equal(existsSync(path.resolve(target.content, '../../Escape/Evil.uasset')), false);
    assert.deepEqual(outside(), before);
    const ownFile = `${own.slice('/Game/'.length)}.uasset`;
    assert.deepEqual(filesUnder(target.content), [ownFile]);
    w.p.check();
  });
});
