// The interface shell in Chromium through the loopback door: sidebar, menus and settings.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { boxOf, openShell, shellApp } from './shell_suite.mjs';

describe('interface shell: sidebar, menus and settings', () => {
  const app = shellApp();

  it('collapses the sidebar with Tab outside inputs, keeps it, and bounds and keeps its width', async (t) => {
    const p = await openShell(app, t);
    const { page } = p;
    const width = async () => Math.round((await boxOf(page, 'aside')).width);
    // The width once the sidebar's animation, if any, has run.
    const settledWidth = async () => {
      await page.locator('aside').evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
      return width();
    };
    await page.focus('input[type=search]');
    await page.keyboard.press('Tab');
    assert.equal(await width(), 192);
    await page.click('main', { position: { x: 400, y: 400 } });
    await page.keyboard.press('Tab');
    assert.equal(await settledWidth(), 0);
    await page.reload();
    await page.waitForSelector('.lm_tab');
    assert.equal(await settledWidth(), 0);
    await page.click('main', { position: { x: 400, y: 400 } });
    await page.keyboard.press('Tab');
    assert.equal(await settledWidth(), 192);
    const r = await boxOf(page, '[aria-label="Resize sidebar"]');
    await page.mouse.move(r.x + 2, r.y + 300);
    await page.mouse.down();
    await page.mouse.move(r.x + 900, r.y + 300, { steps: 6 });
    await page.mouse.up();
    assert.equal(await settledWidth(), 400);
    assert.equal(await page.evaluate(() => localStorage.getItem('ov_sidebar_width')), '400');
    await page.reload();
    await page.waitForSelector('.lm_tab');
    assert.equal(await settledWidth(), 400);
    p.check();
  });

  it('reads a stored sort and workspace, and keeps "Fab" out of reach', async (t) => {
    const p = await openShell(app, t, (p) =>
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
    const p = await openShell(app, t);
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
      aside.dispatchEvent(
        new MouseEvent('contextmenu', {
          bubbles: true,
          cancelable: true,
          clientX: innerWidth - 1,
          clientY: innerHeight - 1,
        }),
      );
    });
    const opened = page.locator('.cm-card');
    await opened.waitFor();
    await opened.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished))); // its scale-in changes its box
    const card = await boxOf(page, '.cm-card');
    const vp = page.viewportSize();
    // At least 8 px inside; the menu's width may be fractional, so its edge may land a pixel further in.
    for (const [edge, limit] of [
      [card.x + card.width, vp.width - 8],
      [card.y + card.height, vp.height - 8],
    ]) {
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
    const p = await openShell(app, t, (p) => p.page.clock.install());
    const { page } = p;
    await page.evaluate(() => {
      const click = new MouseEvent('contextmenu', { cancelable: true, clientX: 500, clientY: 300 });
      globalThis.__orlix.contextMenu.open(
        click,
        [
          { label: 'Favorite' },
          {
            label: 'Add to collection',
            submenu: [{ label: 'Props' }, { label: 'Chairs', action: () => (globalThis.__picked = 'Chairs') }],
          },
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
    const p = await openShell(app, t);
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
});
