// The interface shell in Chromium through the loopback door: dock, title bar, sidebar, menus,
// settings and the page's policy.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openPage, startApp } from './fixture.mjs';

const boxOf = (page, sel) => page.locator(sel).first().boundingBox();

describe('interface shell', () => {
  let server;
  let browser;
  before(async () => {
    server = await startApp();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  // Each test has a fresh context: its own local storage.
  async function shell(t, setup) {
    const p = await openPage(browser, server);
    if (setup) await setup(p);
    await p.openShell();
    await p.page.waitForTimeout(150);
    t.after(() => p.close());
    return p;
  }

  it('serves the occluder page and the build stamp', async () => {
    const auth = { headers: { Authorization: `Bearer ${server.token}` } };
    const occluder = await (await fetch(`${server.origin}/occluder.html`, auth)).text();
    assert.match(occluder, /<title>Occluder<\/title>/);
    assert.match(occluder, /rgba\(0, 0, 0, 0\.01\)/);
    const stamp = await (await fetch(`${server.origin}/version.json`, auth)).json();
    assert.deepEqual(Object.keys(stamp), ['version']);
    assert.match(stamp.version, /^\d{13}$/);
    const page = await fetch(`${server.origin}/`, auth);
    assert.match(page.headers.get('content-security-policy'), /script-src 'self';.*frame-ancestors 'none'/);
  });

  it('starts with the default dock, a 192 px sidebar sorted "New", and sends "app-ready" once per load', async (t) => {
    const p = await shell(t);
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
    await page.reload();
    await page.waitForSelector('.lm_tab');
    await page.waitForTimeout(300);
    assert.deepEqual(p.events.filter((e) => e.event === 'app-ready'), [
      { event: 'app-ready', payload: null },
      { event: 'app-ready', payload: null },
    ]);
    p.check();
  });

  it('stops a splitter at 80 px and stores one-decimal percentages that survive a reload', async (t) => {
    const p = await shell(t);
    const { page } = p;
    const handle = await boxOf(page, '.lm_splitter.lm_horizontal .lm_drag_handle');
    await page.mouse.move(handle.x + handle.width / 2, handle.y + 200);
    await page.mouse.down();
    await page.mouse.move(handle.x + 5000, handle.y + 200, { steps: 5 });
    await page.mouse.up();
    await page.waitForTimeout(100);
    const right = await page.$eval('.lm_splitter.lm_horizontal', (s) => s.nextElementSibling.getBoundingClientRect().width);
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
    await page.waitForTimeout(500);
    const again = await page.evaluate(() => JSON.parse(localStorage.getItem('ov_layout')));
    assert.deepEqual(again.root, stored.root);
    const rightAgain = await page.$eval('.lm_splitter.lm_horizontal', (s) => s.nextElementSibling.getBoundingClientRect().width);
    assert.ok(Math.abs(rightAgain - right) <= 1);
    p.check();
  });

  it('gives the default arrangement for a stored arrangement of version 1', async (t) => {
    const p = await shell(t, async (p) => {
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
    const p = await shell(t);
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
    assert.deepEqual(await page.$$eval('.panel-button', (b) => b.map((x) => x.textContent)), ['Gallery', 'Tags', 'Properties']);
    await page.click('.panel-button:has-text("Tags")');
    assert.deepEqual(await titles(), ['Tags']);
    assert.equal(await page.$('.panel-button'), null);
    await page.reload();
    await page.waitForSelector('.lm_tab');
    assert.equal(await page.locator('.gl-shell').count(), 1);
    p.check();
  });

  it('records the window buttons, drags from the empty dock header and offers the window menu', async (t) => {
    const p = await shell(t);
    const { page } = p;
    const calls = () => page.evaluate(() => globalThis.__orlix.windowCalls());
    const before = (await calls()).length;
    await page.click('button[aria-label="Minimize"]');
    await page.click('button[aria-label="Maximize"]');
    await page.click('button[aria-label="Close"]');
    const made = await calls();
    assert.deepEqual(made.slice(before).filter((c) => c !== 'isMaximized'), ['minimize', 'toggleMaximize', 'close'], JSON.stringify(made));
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
    await page.waitForTimeout(100);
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

  it('collapses the sidebar with Tab outside inputs, keeps it, and bounds and keeps its width', async (t) => {
    const p = await shell(t);
    const { page } = p;
    const width = async () => Math.round((await boxOf(page, 'aside')).width);
    await page.focus('input[type=search]');
    await page.keyboard.press('Tab');
    assert.equal(await width(), 192);
    await page.click('main', { position: { x: 400, y: 400 } });
    await page.keyboard.press('Tab');
    await page.waitForTimeout(300);
    assert.equal(await width(), 0);
    await page.reload();
    await page.waitForSelector('.lm_tab');
    await page.waitForTimeout(300);
    assert.equal(await width(), 0);
    await page.click('main', { position: { x: 400, y: 400 } });
    await page.keyboard.press('Tab');
    await page.waitForTimeout(300);
    assert.equal(await width(), 192);
    const r = await boxOf(page, '[aria-label="Resize sidebar"]');
    await page.mouse.move(r.x + 2, r.y + 300);
    await page.mouse.down();
    await page.mouse.move(r.x + 900, r.y + 300, { steps: 6 });
    await page.mouse.up();
    await page.waitForTimeout(300);
    assert.equal(await width(), 400);
    assert.equal(await page.evaluate(() => localStorage.getItem('ov_sidebar_width')), '400');
    await page.reload();
    await page.waitForSelector('.lm_tab');
    await page.waitForTimeout(300);
    assert.equal(await width(), 400);
    p.check();
  });

  it('reads a stored sort and workspace, and keeps "Fab" out of reach', async (t) => {
    const p = await shell(t, (p) =>
      p.page.addInitScript(() => {
        localStorage.setItem('ov_collections_sort', JSON.stringify({ sortBy: 'za' }));
        localStorage.setItem('orlix-current-workspace', 'fab');
      }),
    );
    const { page } = p;
    assert.equal(await page.textContent('[aria-label="Toggle state"]'), 'Z-A');
    assert.equal((await page.textContent('[aria-label="Select workspace"]')).trim(), 'UE Library');
    await page.click('[aria-label="Select workspace"]');
    await page.locator('.ws-entry:has-text("Fab")').dispatchEvent('click');
    assert.equal((await page.textContent('[aria-label="Select workspace"]')).trim(), 'UE Library');
    assert.ok(await page.$('.ws-menu'), 'the menu stays open');
    await page.click('.ws-entry:has-text("Projects")');
    assert.equal((await page.textContent('[aria-label="Select workspace"]')).trim(), 'Projects');
    assert.equal(await page.getAttribute('input[type=search]', 'placeholder'), 'Search projects...');
    p.check();
  });

  it('moves through menus with the arrow keys, keeps them inside the window, and closes on Escape', async (t) => {
    const p = await shell(t);
    const { page } = p;
    const highlighted = () => page.$eval('.cm-card .cm-item.hl', (e) => e.textContent.trim()).catch(() => null);
    // Title-bar menu: Minimize, Maximize, ─, Close.
    const drag = await boxOf(page, '.drag.fill');
    await page.mouse.click(drag.x + drag.width - 20, drag.y + 10, { button: 'right' });
    await page.waitForSelector('.cm-card .cm-item');
    await page.mouse.move(drag.x + 100, drag.y + 400); // off the card: only the keyboard highlights
    await page.keyboard.press('ArrowUp');
    assert.equal(await highlighted(), 'Close');
    await page.keyboard.press('ArrowUp');
    assert.equal(await highlighted(), 'Maximize');
    await page.keyboard.press('ArrowDown');
    assert.equal(await highlighted(), 'Close');
    await page.keyboard.press('ArrowDown');
    assert.equal(await highlighted(), 'Minimize');
    const before = await page.evaluate(() => globalThis.__orlix.windowCalls().length);
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.cm-card'), null);
    assert.equal(await page.evaluate(() => globalThis.__orlix.windowCalls().length), before);
    // Sidebar menu opened in the bottom-right corner of the window.
    await page.evaluate(() => {
      const aside = document.querySelector('aside .scroll');
      aside.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: innerWidth - 1, clientY: innerHeight - 1 }));
    });
    await page.waitForTimeout(100);
    const card = await boxOf(page, '.cm-card');
    const vp = page.viewportSize();
    // At least 8 px inside; the menu's width may be fractional, so its edge may land a pixel further in.
    for (const [edge, limit] of [[card.x + card.width, vp.width - 8], [card.y + card.height, vp.height - 8]]) {
      assert.ok(edge <= limit + 0.5 && edge >= limit - 1.5, `edge ${edge}, expected about ${limit}`);
    }
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await highlighted(), 'Expand All');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await highlighted(), 'Create New Collection');
    let created = false;
    await page.exposeFunction('__created', () => (created = true));
    await page.evaluate(() => window.addEventListener('createCollection', () => globalThis.__created()));
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.cm-card'), null);
    assert.equal(created, false);
    p.check();
  });

  it('a menu opened straight into its submenu shows the submenu at the click point', async (t) => {
    const p = await shell(t, (p) => p.page.clock.install());
    const { page } = p;
    await page.evaluate(() => {
      const click = new MouseEvent('contextmenu', { cancelable: true, clientX: 500, clientY: 300 });
      globalThis.__orlix.contextMenu.open(
        click,
        [
          { label: 'Favorite' },
          { label: 'Add to collection', submenu: [{ label: 'Props' }, { label: 'Chairs', action: () => (globalThis.__picked = 'Chairs') }] },
        ],
        1,
      );
    });
    await page.clock.runFor(60); // the submenu opens 50 ms after the menu
    const sub = page.locator('.cm-sub.placed');
    await sub.waitFor();
    await sub.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished))); // its scale-in changes its box
    const box = await sub.boundingBox();
    assert.deepEqual([Math.round(box.x), Math.round(box.y)], [501, 300]); // 1 px right of the click, level with it
    assert.equal(await page.locator('.cm-card').isVisible(), false);
    assert.deepEqual(await sub.locator('.cm-item').allInnerTexts(), ['Props', 'Chairs']);
    await sub.getByText('Chairs').click();
    assert.equal(await page.evaluate(() => globalThis.__picked), 'Chairs');
    assert.equal(await page.$('.cm-sub'), null);
    p.check();
  });

  it('opens settings with "Dark" chosen and "Light" disabled; a switch lasts until a reload', async (t) => {
    const p = await shell(t);
    const { page } = p;
    await page.click('[aria-label="Open settings"]');
    assert.equal(await page.isDisabled('.st-choice:has-text("Light")'), true);
    assert.match(await page.getAttribute('.st-choice:has-text("Dark")', 'class'), /selected/);
    const sw = page.locator('.st-switch:has-text("Use UI animations") input');
    assert.equal(await sw.isChecked(), true);
    await sw.click();
    await page.keyboard.press('Escape');
    await page.waitForSelector('.st-layer', { state: 'detached' });
    await page.click('[aria-label="Open settings"]');
    assert.equal(await page.locator('.st-switch:has-text("Use UI animations") input').isChecked(), false);
    await page.click('.st-close');
    await page.waitForSelector('.st-layer', { state: 'detached' });
    await page.reload();
    await page.waitForSelector('.lm_tab');
    await page.click('[aria-label="Open settings"]');
    assert.equal(await page.locator('.st-switch:has-text("Use UI animations") input').isChecked(), true);
    p.check();
  });

  it('runs no injected inline script', async (t) => {
    const p = await shell(t);
    p.expectConsoleError(/Content Security Policy/);
    p.expectConsoleError(/script-src/);
    const ran = await p.page.evaluate(async () => {
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.body.appendChild(s);
      await new Promise((r) => setTimeout(r, 100));
      return window.__inlineRan === true;
    });
    assert.equal(ran, false);
    p.check();
  });
});
