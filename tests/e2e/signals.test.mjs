// The terminal closing (SIGHUP) stops the program the way SIGTERM does: with the backup, a copy
// of the library, stamped with its generation, that the next session checks before it replaces
// the last one, however short the session, so that the next start skips the full check.
import assert from 'node:assert/strict';
import { existsSync, rmSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';

describe('stop signals', () => {
  const app = generatedProjects({ door: false });

  for (const signal of ['SIGHUP', 'SIGTERM', 'SIGINT']) {
    it(`${signal} ends serving with a backup of the library and a clean stop`, async () => {
      // Each stop on a library of its own.
      rmSync(path.join(app.dataDir, 'Orlix'), { recursive: true, force: true });
      const server = await app.start();
      const code = await server.stop(signal);
      assert.equal(code, 0, server.output());
      assert.match(server.output(), /\[Orlix\] 🔒 Serving stopped, creating backup\.\.\./);
      assert.match(server.output(), /\[Orlix\] ✅ Backup created successfully/);
      assert.ok(existsSync(path.join(app.dataDir, 'Orlix', 'orlix.db.backup.pending')));
      // The copy describes itself: no record is written beside it.
      assert.equal(existsSync(path.join(app.dataDir, 'Orlix', 'orlix.db.clean-stop')), false);
      const again = await app.start();
      const second = await again.stop(signal);
      assert.equal(second, 0, again.output());
      assert.match(
        again.output(),
        /\[DB Check\] ✅ Database unchanged since its full check at the last clean stop, full check skipped/,
      );
    });
  }
});
