// The interface shell in Chromium through the loopback door: dock, title bar and the page's
// policy.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { boxOf, frames, openShell, shellApp } from './shell_suite.mjs';

describe('interface shell', () => {
  const app = shellApp();

  it('serves the occluder page and the build stamp', async () => {
    const auth = { headers: { Authorization: `Bearer ${app.server.token}` } };
    const occluder = await (await fetch(`${app.server.origin}/occluder.html`, auth)).text();
    assert.match(occluder, /<title>Occluder<\/title>/);
    assert.match(occluder, /rgba\(0, 0, 0, 0\.01\)/);
    const stamp = await (await fetch(`${app.server.origin}/version.json`, auth)).json();
    assert.deepEqual(Object.keys(stamp), ['version']);
    assert.match(stamp.version, /^\d{13}$/);
    const page = await fetch(`${app.server.origin}/`, auth);
    assert.match(page.headers.get('content-security-policy'), /script-src 'self';.*frame-ancestors 'none'/);
  });

  it('starts with the default dock, a 192 px sidebar sorted "New", and sends "app-ready" once per load', async (t) => {
    const p = await openShell(app, t);
    const { page } = p;
    const gallery = await boxOf(page, '.lm_stack');
    const dock = await boxOf(page, '.gl-shell');
    assert.ok(Math.abs(gallery.width / dock.width - 0.72) < 0.02, `gallery share ${gallery.width / dock.width}`);
    const stacks = await page.$$eval('.lm_stack', (els) =>
      els.map((s) => ({ title: s.querySelector('.lm_title')?.textContent, top: s.getBoundingClientRect().top })),
    );
    const props = stacks.find((s) => s.title === 'Properties');
    const tags = stacks.find((s) => s.title === 'Tags');
    assert.ok(props.top < tags.top, 'Properties above Tags');
    assert.equal(Math.round((await boxOf(page, 'aside')).width), 192);
    assert.equal(await page.textContent('[aria-label="Toggle state"]'), 'New');
    assert.equal((await page.textContent('[aria-label="Select workspace"]')).trim(), 'UE Library');
    const readyAgain = page.waitForRequest(
      (r) => r.url().endsWith('/ipc/emit') && r.postDataJSON()?.event === 'app-ready',
    );
    await page.reload();
    await page.waitForSelector('.lm_tab');
    await readyAgain;
    await frames(page);
    assert.deepEqual(
      p.events.filter((e) => e.event === 'app-ready'),
      [
        { event: 'app-ready', payload: null },
        { event: 'app-ready', payload: null },
      ],
    );
    p.check();
  });

  it('stops a splitter at 80 px and stores one-decimal percentages that survive a reload', async (t) => {
    const p = await openShell(app, t);
    const { page } = p;
    const handle = await boxOf(page, '.lm_splitter.lm_horizontal .lm_drag_handle');
    await page.mouse.move(handle.x + handle.width / 2, handle.y + 200);
    await page.mouse.down();
    await page.mouse.move(handle.x + 5000, handle.y + 200, { steps: 5 });
    await page.mouse.up();
    await frames(page);
    const right = await page.$eval(
      '.lm_splitter.lm_horizontal',
      (s) => s.nextElementSibling.getBoundingClientRect().width,
    );
    assert.ok(right >= 80 && right <= 81, `right pane ${right}`);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('ov_layout')));
    assert.equal(stored.__ov_version, 2);
    const sized = [];
    const walk = (n) => {
      if (n.type === 'row' || n.type === 'column') sized.push(...n.content);
      (n.content ?? []).forEach(walk);
    };
    walk(stored.root);
    assert.ok(sized.length >= 4);
    for (const n of sized) {
      assert.equal(n.sizeUnit, '%');
      assert.equal(typeof n.size, 'number');
      assert.equal(Math.round(n.size * 10) / 10, n.size, `size ${n.size}`);
    }
    await page.reload();
    await page.waitForSelector('.lm_tab');
    await frames(page);
    const again = await page.evaluate(() => JSON.parse(localStorage.getItem('ov_layout')));
    assert.deepEqual(again.root, stored.root);
    const rightAgain = await page.$eval(
      '.lm_splitter.lm_horizontal',
      (s) => s.nextElementSibling.getBoundingClientRect().width,
    );
    assert.ok(Math.abs(rightAgain - right) <= 1);
    p.check();
  });

  it('gives the default arrangement for a stored arrangement of version 1', async (t) => {
    const p = await openShell(app, t, async (p) => {
      await p.page.addInitScript(() => {
        if (!sessionStorage.getItem('seeded')) {
          sessionStorage.setItem('seeded', '1');
          localStorage.setItem('ov_layout', JSON.stringify({ root: { type: 'stack', content: [] }, __ov_version: 1 }));
        }
      });
    });
    const titles = await p.page.$$eval('.lm_tab .lm_title', (els) => els.map((e) => e.textContent));
    assert.deepEqual(titles, ['Gallery', 'Properties', 'Tags']);
    p.check();
  });

  it('hides and shows panels from the panel menu and reopens them from the empty dock', async (t) => {
    const p = await openShell(app, t);
    const { page } = p;
    const titles = () => page.$$eval('.lm_tab .lm_title', (els) => els.map((e) => e.textContent));
    await page.click('[aria-label="Open menu"]');
    await page.click('.row[aria-label="Toggle Tags visibility"]');
    assert.deepEqual(await titles(), ['Gallery', 'Properties']);
    await page.click('.row[aria-label="Toggle Tags visibility"]');
    assert.ok((await titles()).includes('Tags'));
    await page.click('body', { position: { x: 700, y: 500 } });
    assert.equal(await page.$('.panel-menu'), null);
    for (const title of ['Gallery', 'Properties', 'Tags']) {
      const tab = page.locator('.lm_tab', { hasText: title });
      await tab.locator('.lm_close_tab').click();
    }
    await page.waitForSelector('.panel-button');
    assert.deepEqual(await page.$$eval('.panel-button', (b) => b.map((x) => x.textContent)), [
      'Gallery',
      'Tags',
      'Properties',
    ]);
    await page.click('.panel-button:has-text("Tags")');
    assert.deepEqual(await titles(), ['Tags']);
    assert.equal(await page.$('.panel-button'), null);
    await page.reload();
    await page.waitForSelector('.lm_tab');
    assert.equal(await page.locator('.gl-shell').count(), 1);
    p.check();
  });

  it('records the window buttons, drags from the empty dock header and offers the window menu', async (t) => {
    const p = await openShell(app, t);
    const { page } = p;
    const calls = () => page.evaluate(() => globalThis.__orlix.windowCalls());
    const before = (await calls()).length;
    await page.click('button[aria-label="Minimize"]');
    await page.click('button[aria-label="Maximize"]');
    await page.click('button[aria-label="Close"]');
    const made = await calls();
    assert.deepEqual(
      made.slice(before).filter((c) => c !== 'isMaximized'),
      ['minimize', 'toggleMaximize', 'close'],
      JSON.stringify(made),
    );
    // The empty part of the first dock header lets the press through to a drag region.
    const tab = await boxOf(page, '.lm_tab');
    const header = await boxOf(page, '.lm_header');
    const x = tab.x + tab.width + 80;
    const y = header.y + header.height / 2;
    const n = (await calls()).length;
    await page.mouse.click(x, y);
    assert.ok((await calls()).slice(n).includes('startDragging'));
    await page.mouse.click(x, y, { button: 'right' });
    const labels = async () => {
      await page.waitForSelector('.cm-card .cm-item');
      return page.$$eval('.cm-card .cm-item', (els) => els.map((e) => e.textContent.trim()));
    };
    assert.deepEqual(await labels(), ['Minimize', 'Restore', 'Close']); // maximised by the toggle above
    await page.keyboard.press('Escape');
    await page.click('button[aria-label="Restore"]');
    const drag = await boxOf(page, '.drag.fill');
    await page.mouse.click(drag.x + drag.width - 10, drag.y + 10, { button: 'right' });
    assert.deepEqual(await labels(), ['Minimize', 'Maximize', 'Close']);
    await page.keyboard.press('Escape');
    await page.click('button[aria-label="Minimize"]', { button: 'right' });
    await frames(page);
    assert.equal(await page.$('.cm-card'), null);
    // No browser menu outside elements that ask for it.
    const prevented = await page.evaluate(() => {
      const fire = (el) => {
        const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        el.dispatchEvent(e);
        return e.defaultPrevented;
      };
      const own = document.createElement('div');
      own.dataset.nativeContext = 'true';
      document.body.appendChild(own);
      const r = { main: fire(document.querySelector('main')), native: fire(own) };
      own.remove();
      return r;
    });
    assert.deepEqual(prevented, { main: true, native: false });
    p.check();
  });

  it('runs no injected inline script', async (t) => {
    const p = await openShell(app, t);
    p.expectConsoleError(/Content Security Policy/);
    p.expectConsoleError(/script-src/);
    const ran = await p.page.evaluate(async () => {
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      // An inline script runs as it is added, if at all; the refusal is reported after.
      const refused = new Promise((r) => document.addEventListener('securitypolicyviolation', r, { once: true }));
      document.body.appendChild(s);
      await refused;
      return window.__inlineRan === true;
    });
    assert.equal(ran, false);
    p.check();
  });
});
