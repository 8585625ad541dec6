// The terminal closing (SIGHUP) stops the program the way SIGTERM does: with the backup.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, it } from 'node:test';
import { startServe } from './harness.mjs';

describe('stop signals', () => {
  for (const signal of ['SIGHUP', 'SIGTERM', 'SIGINT']) {
    it(`${signal} ends serving with a backup of the library`, async () => {
      const dataDir = mkdtempSync(path.join(tmpdir(), 'orlix-e2e-'));
      try {
        const server = await startServe({ localAppData: dataDir });
        const code = await server.stop(signal);
        assert.equal(code, 0, server.output());
        assert.match(server.output(), /\[Orlix\] 🔒 Serving stopped, creating backup\.\.\./);
        assert.match(server.output(), /\[Orlix\] ✅ Backup created successfully/);
        assert.ok(existsSync(path.join(dataDir, 'Orlix', 'orlix.db.backup')));
      } finally {
        rmSync(dataDir, { recursive: true, force: true });
      }
    });
  }
});
