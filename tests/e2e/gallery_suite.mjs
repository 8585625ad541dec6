// One door and one browser for a gallery test file, on a copy of the shared library of its
// own: `prepare(copy)` may edit the copy before the door starts; everything goes after the
// file's tests.
import { generatedProjects } from './fixture.mjs';
import { copyGalleryDatabase } from './gallery_library.mjs';

export function galleryApp(prepare) {
  const app = generatedProjects({
    async prepare({ dataDir }) {
      app.copy = copyGalleryDatabase(dataDir);
      await prepare?.(app.copy);
      // A copy left as the set-up checked it starts without a check, its pages those of its
      // backup; one that `prepare` changed has its pages checked as the door starts: the
      // browser starts meanwhile.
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
