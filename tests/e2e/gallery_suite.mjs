// One door and one browser for a gallery test file, on a copy of the shared library of its
// own: `prepare(copy)` may edit the copy before the door starts; everything goes after the
// file's tests.
import { generatedProjects } from './fixture.mjs';
import { copyGalleryDatabase, recordCleanCopy } from './gallery_library.mjs';

export function galleryApp(prepare) {
  const app = generatedProjects({
    async prepare({ dataDir }) {
      app.copy = copyGalleryDatabase(dataDir);
      await prepare?.(app.copy);
      // A copy left as the set-up checked it starts on its clean-stop record; one that `prepare`
      // changed is checked whole as the door starts (about 10 s for the 100 MB copy, several
      // times that while other files check theirs): the browser starts meanwhile.
      recordCleanCopy(app.copy);
    },
    door: { startTimeoutMs: 120_000 },
    browser: true,
    // The copy goes with the file, so the backup the door writes as it stops is not waited for.
    stopSignal: 'SIGKILL',
  });
  return app;
}

// A page of the app showing the shell, closed after the test `t`. A tenth of the library's
// previews name files that are not there: their 404 lines are expected. With `clock` the
// page's timers run under Playwright's clock from the start.
export function openGallery(app, t, { clock = false } = {}) {
  return app.open(t, { errors: [/Failed to load resource: the server responded with a status of 404/], clock });
}
