import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PageRequest, RepoAsset } from '../../repo/core-repo';
import { AssetPages, type PageAnswer } from './asset-pages.svelte';
import { buildPageQuery, selectionDescriptor, type SelectionDescriptor } from './page-query';
import { applySourceChecks, cardRecord, validationBatch, type CardRecord, type SourceCheck } from './paging';
import type { GridPlace } from './page-window';

// The grid in 4 columns of 200 px cells under a 1000 px viewport at `offset`.
const place = (offset: number, total: number): GridPlace => ({
  offset,
  viewport: 1000,
  itemSize: 200,
  gap: 8,
  padding: 50,
  columns: 4,
  leading: 0,
  total,
});
// The offset that shows the row holding `position` at the viewport's top.
const offsetOf = (position: number) => 50 + Math.floor(position / 4) * 208;

describe('card records', () => {
  const asset = (over: Partial<RepoAsset>): RepoAsset =>
    ({
      id: '12',
      name: 'Rock',
      path: '',
      ext: '',
      type: 'other',
      size: 0,
      mtime: 0,
      rating: 0,
      projectId: '3',
      projectName: '',
      tags: [],
      collections: [],
      isFavorite: false,
      ...over,
    }) as RepoAsset;
  it.each([
    [
      'ids as numbers, class before type',
      asset({ assetClass: 'Texture2D', thumbPath: '/p/a.png' }),
      { id: 12, project_id: 3, asset_type: 'Texture2D', preview_path: '/p/a.png' },
    ],
    ['the type without a class', asset({ type: 'ue_material' }), { asset_type: 'ue_material', preview_path: null }],
    ['an id that is no number becomes 0', asset({ id: 'x1', projectId: '' }), { id: 0, project_id: 0 }],
    ['a blank preview is none', asset({ thumbPath: '  ' }), { preview_path: null }],
  ])('%s', (_name, a, expected) => {
    expect(cardRecord(a)).toMatchObject(expected);
  });
});

describe('source checks', () => {
  const records = new Map<number, CardRecord>(
    Array.from({ length: 80 }, (_, i) => [i + 1, { id: i + 1, project_id: i < 60 ? 1 : 2 } as CardRecord]),
  );

  it('takes at most 50 due ids, grouped by project, skipping unknown and project-less ones', () => {
    const ids = [999, ...Array.from({ length: 80 }, (_, i) => i + 1)];
    const batch = validationBatch(ids, new Set([1, 2]), new Set([2]), records);
    const all = [...batch.values()].flat();
    expect(all).toHaveLength(49); // 999 is not loaded, 1 is validated; 2 is due again as missing
    expect(all).toContain(2);
    expect(all).not.toContain(1);
    expect([...batch.keys()]).toEqual([1]);
    const later = validationBatch(
      Array.from({ length: 30 }, (_, i) => i + 51),
      new Set(),
      new Set(),
      records,
    );
    expect(later.get(1)).toHaveLength(10);
    expect(later.get(2)).toHaveLength(20);
  });

  it('removes, marks and clears per answer; removed ids count as not validated', () => {
    const out = applySourceChecks(
      [
        { id: 1, status: 'Removed' },
        { id: 2, status: 'MissingSource' },
        { id: 3, status: 'Ok' },
        { id: 4, status: 'Whatever' },
      ],
      new Set([1, 3, 4]),
      new Set(),
    );
    expect([...out.removed]).toEqual([1]);
    expect([...out.missing].sort()).toEqual([2]);
    expect([...out.validated].sort()).toEqual([2, 3, 4]);
  });
});

// A core of `total` assets with ids 1..total, answering pages by a numeric cursor or by the
// position; past the end no rows, the total unchanged.
function fakeCore(total: number) {
  const calls: PageRequest[] = [];
  const held: Array<() => void> = [];
  let hold = false;
  const page = vi.fn(async (request: PageRequest): Promise<PageAnswer> => {
    calls.push(request);
    if (hold) await new Promise<void>((r) => held.push(r));
    const start = request.cursor ? Number(request.cursor) : (request.offset ?? 0);
    const end = Math.min(total, start + (request.limit ?? 500));
    // Another scope lists other assets.
    const base = request.filter?.collectionIdsAny ? 100_000 : 0;
    const items = Array.from(
      { length: Math.max(0, end - start) },
      (_, i) => ({ id: String(base + start + i + 1), name: `A${start + i + 1}`, projectId: '1' }) as RepoAsset,
    );
    return { items, total, cursorNext: end < total ? String(end) : null };
  });
  return {
    calls,
    page,
    holdPages: () => (hold = true),
    // Answers the held pages, the newest first.
    releaseNewestFirst: async () => {
      hold = false;
      for (const r of held.splice(0).reverse()) {
        r();
        await new Promise((done) => setTimeout(done, 0));
      }
    },
  };
}

describe('asset pages', () => {
  const state = { sort: { key: 'name', dir: 'asc' as const }, filter: {} };
  const all = selectionDescriptor({ searchText: '', selectedIds: [], activeId: 'system:all', descendantsOf: () => [] });
  const trash = selectionDescriptor({
    searchText: '',
    selectedIds: [],
    activeId: 'system:trash',
    descendantsOf: () => [],
  });
  let offset: number | null;
  type Validate = (projectId: number, assetIds: number[]) => Promise<SourceCheck[]>;
  const make = (core: ReturnType<typeof fakeCore>, validate: Validate = async () => []) =>
    new AssetPages({
      page: core.page,
      buildRequest: (d: SelectionDescriptor, limit: number) => buildPageQuery(d, limit, state),
      validate,
      place: (total) => (offset === null ? null : place(offset, total)),
    });
  const signal = () => new AbortController().signal;
  // As the grid does after a scroll: every hole of the window, then the far rows dropped.
  const fillAll = async (pages: AssetPages, { trim = true } = {}) => {
    while (await pages.fill(all));
    if (trim) pages.trim();
  };
  // The ids loaded at positions [from, to), none for a hole.
  const idsAt = (pages: AssetPages, from: number, to: number) =>
    Array.from({ length: to - from }, (_, i) => pages.at(from + i)?.id ?? null);
  const asked = (r: PageRequest) => ({ limit: r.limit, cursor: r.cursor ?? null, offset: r.offset ?? null });

  beforeEach(() => {
    offset = 0;
    vi.spyOn(console, 'log').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it('asks 500 first, then follows cursors as the viewport moves down to the last asset', async () => {
    const core = fakeCore(1200);
    const pages = make(core);
    await pages.loadFirst(all, signal());
    expect(core.calls[0]).toMatchObject({ limit: 500, cursor: null });
    expect(core.calls[0].offset).toBeUndefined();
    expect([pages.records.length, pages.total, pages.empty, pages.ready]).toEqual([500, 1200, false, true]);
    await fillAll(pages);
    expect(core.calls).toHaveLength(1); // the window at the top is loaded
    for (offset = 0; offset < offsetOf(1200); offset += 1000) await fillAll(pages, { trim: false });
    expect(core.calls.slice(1).map(asked)).toEqual([
      { limit: 500, cursor: '500', offset: null },
      { limit: 200, cursor: '1000', offset: null },
    ]);
    expect(pages.records.map((r) => r.id)).toEqual(Array.from({ length: 1200 }, (_, i) => i + 1));
    expect(pages.index.get(1200)).toBe(pages.at(1199));
  });

  it('loads the window around a jump by its position and leaves the rows between as holes', async () => {
    const core = fakeCore(1_000_000);
    const pages = make(core);
    await pages.loadFirst(all, signal());
    offset = offsetOf(500_010);
    await fillAll(pages);
    // The viewport shows positions 500,008 to 500,027; one viewport above and two below, in
    // whole blocks.
    expect(core.calls.slice(1).map(asked)).toEqual([{ limit: 1000, cursor: null, offset: 499_500 }]);
    expect(idsAt(pages, 499_998, 500_002)).toEqual([499_999, 500_000, 500_001, 500_002]);
    expect(pages.at(499_499)).toBeUndefined();
    expect(pages.at(1000)).toBeUndefined();
    // The top, far from the viewport, is dropped; a return to it reads it again.
    expect(pages.at(0)).toBeUndefined();
    expect(pages.loadedCount).toBe(1000);
    offset = 0;
    await fillAll(pages);
    expect(asked(core.calls.at(-1)!)).toEqual({ limit: 500, cursor: null, offset: null });
    expect(pages.at(0)?.id).toBe(1);
  });

  it('fills a hole only when the viewport reaches it: by the cursor of the run before, else by position', async () => {
    const core = fakeCore(10_000);
    const pages = make(core);
    await pages.loadFirst(all, signal());
    offset = offsetOf(2_400);
    await fillAll(pages, { trim: false });
    expect(asked(core.calls[1])).toEqual({ limit: 500, cursor: null, offset: 2000 });
    const calls = core.calls.length;
    // Rows 500..1999 lie between: nothing asks for them while the viewport stays away.
    await fillAll(pages, { trim: false });
    expect(core.calls).toHaveLength(calls);
    expect(idsAt(pages, 499, 502)).toEqual([500, null, null]);
    // Scrolled up into the hole's end: its block by position, up to the run below.
    offset = offsetOf(1_900);
    await fillAll(pages, { trim: false });
    expect(core.calls.slice(calls).map(asked)[0]).toEqual({ limit: 500, cursor: null, offset: 1500 });
    expect(idsAt(pages, 1499, 1502)).toEqual([null, 1501, 1502]);
    // Down from the top: the hole after the first run continues its cursor.
    offset = offsetOf(700);
    await fillAll(pages, { trim: false });
    expect(asked(core.calls.at(-1)!)).toMatchObject({ cursor: '500', offset: null });
    expect(idsAt(pages, 499, 502)).toEqual([500, 501, 502]);
  });

  it('keeps what is near the viewport and drops the rest, whatever was visited', async () => {
    const core = fakeCore(1_000_000);
    const pages = make(core);
    await pages.loadFirst(all, signal());
    const held: number[] = [];
    for (const at of [0, 250_000, 500_000, 750_000, 999_990, 0]) {
      offset = offsetOf(at);
      await fillAll(pages);
      held.push(pages.loadedCount);
    }
    expect(Math.max(...held)).toBeLessThanOrEqual(3_000);
    expect(pages.index.size).toBe(pages.loadedCount);
    expect(idsAt(pages, 0, 2)).toEqual([1, 2]);
    expect(pages.at(999_999)).toBeUndefined();
  });

  it('asks for the window where a reload of shown cards stands, in one request', async () => {
    const core = fakeCore(1_000_000);
    const pages = make(core);
    await pages.loadFirst(all, signal());
    offset = offsetOf(400_000);
    await pages.loadFirst(all, signal());
    expect(core.calls.slice(1).map(asked)).toEqual([{ limit: 1000, cursor: null, offset: 399_500 }]);
    expect(pages.at(400_000)?.id).toBe(400_001);
    expect(pages.refreshing).toBe(false);
  });

  it('replaces the runs with new values, never changing the old ones', async () => {
    const core = fakeCore(1200);
    const pages = make(core);
    await pages.loadFirst(all, signal());
    const first = pages.runs;
    const index = pages.index;
    offset = offsetOf(600);
    await pages.fill(all);
    expect(first[0].rows).toHaveLength(500);
    expect(pages.runs).not.toBe(first);
    expect(pages.index).not.toBe(index);
    expect(index.size).toBe(500);
  });

  it('drops a first page that a newer one overtook', async () => {
    const core = fakeCore(1200);
    const pages = make(core);
    core.holdPages();
    const stale = pages.loadFirst(all, signal());
    const fresh = pages.loadFirst(trash, signal());
    await core.releaseNewestFirst();
    await Promise.all([stale, fresh]);
    expect(pages.loadedKey).toBe(trash.key);
    expect(core.calls[1].filter).toEqual({ collectionIdsAny: ['system:trash'] });
  });

  it.each([
    ['the selection changed', trash],
    ['the sort or filter changed (the same selection loaded anew)', all],
  ])('drops a position answer that arrives after %s', async (_name, next) => {
    const core = fakeCore(1_000_000);
    const pages = make(core);
    await pages.loadFirst(all, signal());
    offset = offsetOf(600_000);
    core.holdPages();
    const jump = pages.fill(all);
    offset = 0;
    const reload = pages.loadFirst(next, signal());
    await core.releaseNewestFirst();
    expect(await jump).toBe(false);
    await reload;
    expect(pages.loadedKey).toBe(next.key);
    expect(pages.at(600_000)).toBeUndefined();
    expect(pages.records).toHaveLength(500);
  });

  it('loads no further page for another selection than the loaded one', async () => {
    const core = fakeCore(1200);
    const pages = make(core);
    await pages.loadFirst(all, signal());
    offset = offsetOf(900);
    expect(await pages.fill(trash)).toBe(false);
    expect(core.calls).toHaveLength(1);
  });

  it('asks a place past the end once: no rows, the total unchanged', async () => {
    const core = fakeCore(1200);
    const pages = make(core);
    await pages.loadFirst(all, signal());
    // The library shrank to 800 meanwhile; the core still counts 1200.
    core.page.mockImplementation(async (r: PageRequest) => ({ items: [], total: 1200, cursorNext: null, asked: r }));
    offset = offsetOf(1100);
    expect(await pages.fill(all)).toBe(false);
    expect(await pages.fill(all)).toBe(false);
    expect(core.page).toHaveBeenCalledTimes(2);
    expect(pages.total).toBe(1200);
  });

  it('keeps the shown cards when a page fails, and changes nothing when aborted', async () => {
    const core = fakeCore(1200);
    const pages = make(core);
    await pages.loadFirst(all, signal());
    vi.spyOn(console, 'error').mockImplementation(() => {});
    core.page.mockRejectedValueOnce(new Error('database is locked'));
    await pages.loadFirst(all, signal());
    expect(pages.records).toHaveLength(500);
    const aborted = new AbortController();
    aborted.abort();
    await pages.loadFirst(trash, aborted.signal);
    expect(pages.loadedKey).toBe(all.key);
  });

  it('empties at once for no selection', async () => {
    const core = fakeCore(10);
    const pages = make(core);
    await pages.loadFirst(all, signal());
    await pages.loadFirst(
      selectionDescriptor({ searchText: '', selectedIds: [], activeId: null, descendantsOf: () => [] }),
      signal(),
    );
    expect([pages.records.length, pages.total, pages.empty, pages.loadedKey]).toEqual([0, null, true, 'none']);
    expect(core.calls).toHaveLength(1);
  });

  it('takes removed assets out and marks missing ones, 50 ids per check', async () => {
    const core = fakeCore(1200);
    const validate = vi.fn(async (_project: number, ids: number[]) =>
      ids.map((id) => ({ id, status: id === 3 ? 'Removed' : id === 4 ? 'MissingSource' : 'Ok' })),
    );
    const pages = make(core, validate);
    await pages.loadFirst(all, signal());
    await pages.validate(
      pages.records.map((r) => r.id),
      signal(),
    );
    expect(validate).toHaveBeenCalledTimes(1);
    expect(validate.mock.calls[0][1]).toHaveLength(50);
    expect(pages.index.has(3)).toBe(false);
    expect(pages.records).toHaveLength(499);
    expect(pages.total).toBe(1199);
    expect([...pages.missing]).toEqual([4]);
    // Validated ids are not asked again; the missing one is.
    await pages.validate([4, 5], signal());
    expect(validate.mock.calls[1][1]).toEqual([4]);
  });

  it('moves the later runs up by the rows taken out before them, holes keeping their width', async () => {
    const core = fakeCore(10_000);
    const pages = make(core);
    await pages.loadFirst(all, signal());
    offset = offsetOf(3000);
    await fillAll(pages, { trim: false });
    expect(pages.runs.map((r) => [r.start, r.rows.length])).toEqual([
      [0, 500],
      [2500, 1000],
    ]);
    pages.remove(new Set([1, 2, 2501]));
    expect(idsAt(pages, 0, 2)).toEqual([3, 4]);
    expect(idsAt(pages, 497, 499)).toEqual([500, null]);
    expect(idsAt(pages, 2497, 2499)).toEqual([null, 2502]);
    expect(pages.runs.map((r) => [r.start, r.rows.length])).toEqual([
      [0, 498],
      [2498, 999],
    ]);
    expect(pages.total).toBe(9997);
  });

  it('ignores an aborted check and counts a failed project as an empty answer', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const core = fakeCore(100);
    const validate = vi.fn(async () => {
      throw new Error('Project path unreachable');
    });
    const pages = make(core, validate);
    await pages.loadFirst(all, signal());
    await pages.validate([1, 2], signal());
    expect([pages.records.length, pages.missing.size, pages.validated.size]).toEqual([100, 0, 0]);
  });
});
