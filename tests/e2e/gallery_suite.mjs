// One door and one browser for a gallery test file, on a copy of the shared library of its
// own: `prepare(copy)` may edit the copy before the door starts; everything goes after the
// file's tests.
import { rmSync } from 'node:fs';
import { after, before } from 'node:test';
import { copyGalleryLibrary, recordCleanCopy } from './gallery_library.mjs';
import { launchBrowser, openPage, startApp } from './fixture.mjs';

export function galleryApp(prefix, prepare) {
  const app = { copy: null, server: null, browser: null };
  before(async () => {
    app.copy = copyGalleryLibrary(prefix);
    await prepare?.(app.copy);
    // A copy left as the set-up checked it starts on its clean-stop record; one that `prepare`
    // changed is checked whole as the door starts (about 10 s for the 100 MB copy, several times
    // that while other files check theirs): the browser starts meanwhile.
    recordCleanCopy(app.copy);
    const [server, browser] = await Promise.allSettled([
      startApp({ localAppData: app.copy.dataDir, startTimeoutMs: 120_000 }),
      launchBrowser(),
    ]);
    app.server = server.value;
    app.browser = browser.value;
    for (const started of [server, browser]) if (started.status === 'rejected') throw started.reason;
  });
  after(async () => {
    await app.browser?.close();
    // The copy goes with the file, so the backup the door writes as it stops is not waited for.
    await app.server?.stop('SIGKILL');
    if (app.copy) rmSync(app.copy.root, { recursive: true, force: true });
  });
  return app;
}

// A page of the app showing the shell, closed after the test `t`. A tenth of the library's
// previews name files that are not there: their 404 lines are expected. With `clock` the
// page's timers run under Playwright's clock from the start.
export async function openGallery(app, t, { clock = false } = {}) {
  const p = await openPage(app.browser, app.server);
  t.after(() => p.close());
  p.expectConsoleError(/Failed to load resource: the server responded with a status of 404/);
  if (clock) await p.page.clock.install();
  await p.openShell();
  return p;
}
