// What the card tests read and do in the page: the gallery on "All", a card by its asset,
// the page's clock held.
import { pauseClock } from './fixture.mjs';

export const GRID = '.virtual-grid-scroll';
export const card = (id) => `.card[data-asset-id="${id}"]`;

// The gallery showing every asset, its first cards drawn.
export async function openAll(p) {
  await p.openShell();
  await p.page.evaluate(() => globalThis.__orlix.collections.setActiveCollection('system:all'));
  await p.page.waitForSelector(`${GRID} .card[data-asset-id]`);
}

// Stops the page's clock from running on by itself: from here on time moves only by runFor.
export async function holdClock(page) {
  await pauseClock(page, 200);
}
