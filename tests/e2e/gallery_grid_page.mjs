// What the gallery grid tests read and do in the page: the drawn cells and cards, scrolling,
// activating a collection, and a user collection made in the test's copy of the library.
import assert from 'node:assert/strict';

export const ROW = 200 + 8;

export async function activate(page, id) {
  await page.evaluate((cid) => globalThis.__orlix.collections.setActiveCollection(cid), id);
}

// The grid's drawn state: cells, their columns, the scroll element's sizes.
export function gridState(page) {
  return page.evaluate(() => {
    const scroller = document.querySelector('.virtual-grid-scroll');
    const cells = [...document.querySelectorAll('.virtual-grid-item')];
    const lefts = new Set(cells.map((c) => Math.round(c.getBoundingClientRect().left)));
    return {
      cells: cells.length,
      columns: lefts.size,
      scrollHeight: scroller.scrollHeight,
      clientHeight: scroller.clientHeight,
    };
  });
}

export const cardAt = (page, index) => page.locator(`.virtual-grid-item[data-index="${index}"] [data-asset-id]`);

export const drawnIds = (page) =>
  page.$$eval('.virtual-grid-item [data-asset-id]', (els) => els.map((e) => Number(e.dataset.assetId)));

export const selectedIds = (page) =>
  page.$$eval('.virtual-grid-item [data-asset-id]', (els) =>
    els.filter((e) => e.classList.contains('selected')).map((e) => Number(e.dataset.assetId)),
  );

// Until the drawn asset cards are exactly `ids`, in any order.
export const waitForDrawn = (page, ids) =>
  page.waitForFunction(
    (want) => {
      const got = [...document.querySelectorAll('.virtual-grid-item [data-asset-id]')]
        .map((e) => Number(e.dataset.assetId))
        .sort();
      return JSON.stringify(got) === JSON.stringify(want);
    },
    [...ids].sort(),
  );

export const scrollTo = (page, where) =>
  page.evaluate((w) => {
    const el = document.querySelector('.virtual-grid-scroll');
    el.scrollTop = w === 'end' ? el.scrollHeight : w;
  }, where);

export async function hoverGrid(page) {
  const box = await page.locator('.virtual-grid-scroll').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
}

// A user collection holding `count` assets by name order, starting after `skip`.
export async function collectionOf(server, name, count, skip = 0, parentId = null) {
  const created = (await server.invoke('create_collection', { name, parentId })).ok;
  const ids = (
    await server.invoke('get_asset_ids_by_page', { request: { sort: [{ field: 'name', direction: 'asc' }] } })
  ).ok;
  const assetIds = ids.slice(skip, skip + count);
  if (assetIds.length)
    assert.deepEqual(await server.invoke('add_assets_to_collection', { collectionId: created.id, assetIds }), {
      ok: null,
    });
  return { id: created.id, assetIds };
}
