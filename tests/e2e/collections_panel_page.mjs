// The collections panel's browser tests: one door on a library without projects and one
// browser per file, the user collections as the door lists them, and the tree's rows.
import assert from 'node:assert/strict';
import { shellApp } from './shell_suite.mjs';

export const row = (page, name) => page.locator(`[role="treeitem"][aria-label="Select ${name} collection"]`);
export const callsOf = (p, cmd) => p.calls.filter((c) => c.cmd === cmd);
export const nextFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));

export function panelApp() {
  const app = shellApp();
  app.users = async () =>
    (await app.server.invoke('list_collections')).ok.filter((c) => !c.isSystem && !c.id.startsWith('system:'));
  // Removes what the previous test left.
  app.clearUsers = async () => {
    for (const c of await app.users())
      if (!c.parentId) assert.deepEqual(await app.server.invoke('delete_collection', { id: c.id }), { ok: null });
  };
  app.create = async (name, extra = {}) => (await app.server.invoke('create_collection', { name, ...extra })).ok;
  return app;
}
