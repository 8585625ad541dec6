// A user's first start, in Chromium through the loopback door: the library is new, the door finds
// the exported projects in "Documents/Unreal Projects" itself, and the Tags panel has listed the
// empty library before the first index has written a tag. The panel lists the tags that index
// brought without another start.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { generatedProjects, until } from './fixture.mjs';
import { chipNames } from './tags_page.mjs';

describe('the Tags panel on a first start', () => {
  const app = generatedProjects({
    projects: ['--assets', '12', '--seed', '7', '--malformed', '0'],
    into: 'Documents/Unreal Projects',
    index: false,
    browser: true,
  });

  it('lists the tags the first index writes after its own first, empty list', async (t) => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    let listed;
    const p = await app.open(t, {
      setup: (q) => {
        q.onCommand('start_project_scan', { hold: held });
        listed = q.page.waitForResponse(
          (r) => r.url().endsWith('/ipc/invoke') && r.request().postDataJSON()?.cmd === 'get_all_tags',
        );
      },
    });
    await p.page.locator('.lm_tab', { hasText: 'Tags' }).click();
    await listed;
    assert.equal(app.sql('SELECT COUNT(*) FROM tags WHERE deleted = 0'), '0', 'nothing is indexed yet');
    assert.deepEqual(await chipNames(p.page), []);

    // The scan goes on: the door registers and indexes the projects it finds.
    release();
    await until(() => Number(app.sql('SELECT COUNT(*) FROM assets')) === 12, 'the projects are indexed');
    const names = app.sql('SELECT name FROM tags WHERE deleted = 0 ORDER BY name').split('\n').filter(Boolean);
    assert.ok(names.length > 0, 'the exports carry tags');
    await until(async () => (await chipNames(p.page)).length > 0, 'the tags are listed');
    for (const name of await chipNames(p.page)) assert.ok(names.includes(name), `${name} is no tag of the library`);
    p.check();
  });
});
