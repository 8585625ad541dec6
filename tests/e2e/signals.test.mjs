// The terminal closing (SIGHUP) stops the program the way SIGTERM does: with the backup's copy and
// the clean-stop record, however short the session, so that the next start skips the full check.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, it } from 'node:test';
import { startServe } from './harness.mjs';

describe('stop signals', () => {
  for (const signal of ['SIGHUP', 'SIGTERM', 'SIGINT']) {
    it(`${signal} ends serving with a backup of the library and a clean stop`, async () => {
      const dataDir = mkdtempSync(path.join(tmpdir(), 'orlix-e2e-'));
      try {
        const server = await startServe({ localAppData: dataDir });
        const code = await server.stop(signal);
        assert.equal(code, 0, server.output());
        assert.match(server.output(), /\[Orlix\] 🔒 Serving stopped, creating backup\.\.\./);
        assert.match(server.output(), /\[Orlix\] ✅ Backup created successfully/);
        assert.ok(existsSync(path.join(dataDir, 'Orlix', 'orlix.db.backup.pending')));
        assert.ok(existsSync(path.join(dataDir, 'Orlix', 'orlix.db.clean-stop')));
        const again = await startServe({ localAppData: dataDir });
        const second = await again.stop(signal);
        assert.equal(second, 0, again.output());
        assert.match(again.output(), /\[DB Check\] ✅ Database unchanged since its full check at the last clean stop, full check skipped/);
      } finally {
        rmSync(dataDir, { recursive: true, force: true });
      }
    });
  }
});
