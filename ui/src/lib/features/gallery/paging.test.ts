import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PageRequest, RepoAsset } from '../../repo/core-repo';
import { AssetPages, type PageAnswer } from './asset-pages.svelte';
import { buildPageQuery, selectionDescriptor, type SelectionDescriptor } from './page-query';
import { applySourceChecks, cardRecord, contentGap, estimatePageSize, validationBatch, type CardRecord, type SourceCheck } from './paging';

const view = (scrollTop: number, clientHeight = 1000, clientWidth = 1000, thumbnailSize = 200) => ({ scrollTop, clientHeight, clientWidth, thumbnailSize });

describe('page size estimate', () => {
  it.each([
    // scrollTop, loaded → limit
    [0, 0, 1000], // 15 rows × 4 = 60 needed: the next thousand
    [0, 5000, 500], // nothing needed
    [208 * 1500, 0, 7000], // 1,515 rows × 4 = 6,060 → 7,000
    [208 * 1750 - 3000, 0, 7000], // exactly 7,000 needed stays 7,000
    [208 * 1750 - 2992, 0, 8000], // 7,004 needed
    [208 * 10_000, 0, 10_000], // capped
    [208 * 1500, 5500, 1000], // 560 more → the next thousand
  ])('at %d with %d loaded: %d', (scrollTop, loaded, limit) => {
    expect(estimatePageSize(view(scrollTop), loaded)).toBe(limit);
  });

  it('measures the gap below the viewport against the rendered rows', () => {
    // 500 items in 4 columns: 125 rows, content 125 × 208 − 8 + 100 = 26,092.
    expect(contentGap(view(0), 500)).toBe(26_092 - 1000);
    expect(contentGap(view(26_092 - 1000 - 600), 500)).toBe(600);
    expect(contentGap(view(0), 0)).toBe(100 - 1000);
  });
});

describe('card records', () => {
  const asset = (over: Partial<RepoAsset>): RepoAsset =>
    ({ id: '12', name: 'Rock', path: '', ext: '', type: 'other', size: 0, mtime: 0, rating: 0, projectId: '3', projectName: '', tags: [], collections: [], isFavorite: false, ...over }) as RepoAsset;
  it.each([
    ['ids as numbers, class before type', asset({ assetClass: 'Texture2D', thumbPath: '/p/a.png' }), { id: 12, project_id: 3, asset_type: 'Texture2D', preview_path: '/p/a.png' }],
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
    const later = validationBatch(Array.from({ length: 30 }, (_, i) => i + 51), new Set(), new Set(), records);
    expect(later.get(1)).toHaveLength(10);
    expect(later.get(2)).toHaveLength(20);
  });

  it('removes, marks and clears per answer; removed ids count as not validated', () => {
    const out = applySourceChecks(
      [{ id: 1, status: 'Removed' }, { id: 2, status: 'MissingSource' }, { id: 3, status: 'Ok' }, { id: 4, status: 'Whatever' }],
      new Set([1, 3, 4]),
      new Set(),
    );
    expect([...out.removed]).toEqual([1]);
    expect([...out.missing].sort()).toEqual([2]);
    expect([...out.validated].sort()).toEqual([2, 3, 4]);
  });
});

// A core of `total` assets with ids 1..total, answering pages by a numeric cursor.
function fakeCore(total: number) {
  const calls: PageRequest[] = [];
  const held: Array<() => void> = [];
  let hold = false;
  const page = vi.fn(async (request: PageRequest): Promise<PageAnswer> => {
    calls.push(request);
    if (hold) await new Promise<void>((r) => held.push(r));
    const start = request.cursor ? Number(request.cursor) : 0;
    const end = Math.min(total, start + (request.limit ?? 500));
    // Another scope lists other assets.
    const base = request.filter?.collectionIdsAny ? 100_000 : 0;
    const items = Array.from({ length: end - start }, (_, i) => ({ id: String(base + start + i + 1), name: `A${start + i + 1}`, projectId: '1' }) as RepoAsset);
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
  const trash = selectionDescriptor({ searchText: '', selectedIds: [], activeId: 'system:trash', descendantsOf: () => [] });
  let scroll: ReturnType<typeof view> | null;
  type Validate = (projectId: number, assetIds: number[]) => Promise<SourceCheck[]>;
  const make = (core: ReturnType<typeof fakeCore>, validate: Validate = async () => []) =>
    new AssetPages({
      page: core.page,
      buildRequest: (d: SelectionDescriptor, limit: number) => buildPageQuery(d, limit, state),
      validate,
      view: () => scroll,
    });
  const signal = () => new AbortController().signal;

  beforeEach(() => {
    scroll = view(0);
    vi.spyOn(console, 'log').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it('asks 500 first, then follows cursors to the last asset', async () => {
    const core = fakeCore(1200);
    const pages = make(core);
    await pages.loadFirst(all, signal());
    expect(core.calls[0]).toMatchObject({ limit: 500, cursor: null });
    expect([pages.records.length, pages.total, pages.empty, pages.ready]).toEqual([500, 1200, false, true]);
    while (pages.cursor) await pages.loadMore(all);
    expect(pages.records.length).toBe(1200);
    expect(pages.records.at(-1)!.id).toBe(1200);
    expect(new Set(pages.records.map((r) => r.id)).size).toBe(1200);
    expect(pages.index.get(1200)).toBe(pages.records.at(-1));
  });

  it('sizes a reload of shown cards by the scroll position, up to 10,000', async () => {
    const core = fakeCore(1_000_000);
    const pages = make(core);
    await pages.loadFirst(all, signal());
    scroll = view(208 * 100_000);
    await pages.loadFirst(all, signal());
    expect(core.calls.map((c) => c.limit)).toEqual([500, 10_000]);
    expect(pages.refreshing).toBe(false);
  });

  it('replaces the records with new values, never changing the old ones', async () => {
    const core = fakeCore(1200);
    const pages = make(core);
    await pages.loadFirst(all, signal());
    const first = pages.records;
    const index = pages.index;
    await pages.loadMore(all);
    expect(first).toHaveLength(500);
    expect(pages.records).not.toBe(first);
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

  it('drops a further page when the selection changed while it loaded', async () => {
    const core = fakeCore(1200);
    const pages = make(core);
    await pages.loadFirst(all, signal());
    core.holdPages();
    const more = pages.loadMore(all);
    const switched = pages.loadFirst(trash, signal());
    await core.releaseNewestFirst();
    expect(await more).toEqual([]);
    await switched;
    expect(pages.loadedKey).toBe(trash.key);
    expect(pages.records.length).toBe(core.calls.at(-1)!.limit);
    expect(pages.records.every((r) => r.id > 100_000)).toBe(true);
  });

  it('loads no further page for another selection than the loaded one', async () => {
    const core = fakeCore(1200);
    const pages = make(core);
    await pages.loadFirst(all, signal());
    expect(await pages.loadMore(trash)).toEqual([]);
    expect(core.calls).toHaveLength(1);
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
    await pages.loadFirst(selectionDescriptor({ searchText: '', selectedIds: [], activeId: null, descendantsOf: () => [] }), signal());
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
    await pages.validate(pages.records.map((r) => r.id), signal());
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
