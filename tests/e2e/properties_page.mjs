// What the Properties panel tests read and do in the page: the panel, its settled animated
// values, and choosing assets in the gallery.
export const panel = (page) => page.locator('[data-panel="PropertiesPanel"]');

// Until every animated value in the panel shows its final text.
export const settled = (page) =>
  page.waitForFunction(() =>
    [...document.querySelectorAll('[data-panel="PropertiesPanel"] .animated-text-container')].every(
      (c) => c.querySelector('.shown')?.textContent === c.querySelector('.reserve')?.textContent,
    ),
  );

// The panel's header once its values have settled.
export async function headerText(page) {
  await settled(page);
  return (await panel(page).locator('.header').innerText()).replace(/\s+/g, ' ').trim();
}

export const card = (page, id) => page.locator(`.virtual-grid-item [data-asset-id="${id}"]`);

// Selects `ids` in the gallery: a click on the first, Ctrl-clicks on the others.
export async function choose(page, ids) {
  await card(page, ids[0]).click();
  for (const id of ids.slice(1)) await card(page, id).click({ modifiers: ['Control'] });
}

export const callsOf = (p, cmd) => p.calls.filter((c) => c.cmd === cmd);

// The sizes as the panel writes them.
export function formatBytes(bytes) {
  if (!bytes) return '—';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${unit === 0 ? value : value.toFixed(1)} ${units[unit]}`;
}

// Polls an asynchronous condition (what the door answers) until it holds.
export async function eventually(check, what, timeoutMs = 10_000) {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
