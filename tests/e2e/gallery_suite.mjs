// One door and one browser for a gallery test file, on a copy of the shared library of its
// own: `prepare(copy)` may edit the copy before the door starts; everything goes after the
// file's tests.
import { rmSync } from 'node:fs';
import { after, before } from 'node:test';
import { copyGalleryLibrary } from './gallery_library.mjs';
import { launchBrowser, startApp } from './fixture.mjs';

export function galleryApp(prefix, prepare) {
  const app = { copy: null, server: null, browser: null };
  before(async () => {
    app.copy = copyGalleryLibrary(prefix);
    await prepare?.(app.copy);
    app.server = await startApp({ localAppData: app.copy.dataDir });
    app.browser = await launchBrowser();
  });
  after(async () => {
    await app.browser?.close();
    await app.server?.stop();
    if (app.copy) rmSync(app.copy.root, { recursive: true, force: true });
  });
  return app;
}
