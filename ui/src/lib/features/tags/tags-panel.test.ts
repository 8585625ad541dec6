import { get, writable, type Readable } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import { dispatch, on } from '../../core/window-events';
import type { TagItem } from './tags-logic';
import { TagsPanel, type TagsDoor } from './tags-panel';

// A door over two in-memory lists (live and deleted) that records its calls.
function fakeDoor(live: TagItem[], deleted: TagItem[] = []) {
  const calls: string[] = [];
  let next = 100;
  const door: TagsDoor = {
    list: vi.fn(async (projects: boolean, includeDeleted: boolean) => {
      calls.push(`list ${projects ? 'projects' : 'assets'} ${includeDeleted}`);
      return (includeDeleted ? deleted : live).map((t) => ({ ...t }));
    }),
    create: vi.fn(async (projects: boolean, name: string) => {
      calls.push(`create ${projects ? 'projects' : 'assets'} ${name}`);
      const t = { id: next++, name, tagType: 'custom', createdAt: 0, assetCount: 0 };
      live.push(t);
      return t;
    }),
    remove: vi.fn(async (_p: boolean, id: number) => {
      calls.push(`delete ${id}`);
      const i = live.findIndex((t) => t.id === id);
      deleted.push(...live.splice(i, 1));
    }),
    restore: vi.fn(async (_p: boolean, id: number) => {
      calls.push(`restore ${id}`);
      const i = deleted.findIndex((t) => t.id === id);
      live.push(...deleted.splice(i, 1));
    }),
  };
  return { door, calls, live, deleted };
}

const t = (id: number, name: string, assetCount = 0, tagType = 'custom'): TagItem => ({
  id,
  name,
  tagType,
  createdAt: 0,
  assetCount,
});
const store = () => {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) };
};

function panel(
  live: TagItem[],
  opts: {
    confirm?: (q: string) => boolean;
    workspace?: string;
    deleted?: TagItem[];
    projectTags?: Readable<readonly unknown[]>;
  } = {},
) {
  const f = fakeDoor(live, opts.deleted);
  const workspace = writable(opts.workspace ?? 'ue-lib');
  const confirm = vi.fn(opts.confirm ?? (() => true));
  const p = new TagsPanel({
    door: f.door,
    workspace,
    storage: store(),
    confirm,
    clock: { now: () => 0 },
    projectTags: opts.projectTags,
  });
  return { p, ...f, workspace, confirm };
}
const names = (p: TagsPanel) => get(p.order).map((x) => x.name);

describe('create or find', () => {
  it('"Red" while "red" exists selects it and creates nothing; a new name creates a custom tag', async () => {
    const { p, calls } = panel([t(1, 'red'), t(2, 'blue')]);
    await p.load();
    p.search.set('Red');
    await p.submit();
    expect([...get(p.selected)]).toEqual([1]);
    expect(get(p.search)).toBe('');
    expect(calls.filter((c) => c.startsWith('create'))).toEqual([]);
    p.search.set('Green');
    await p.submit();
    expect(calls).toContain('create assets Green');
    expect(names(p)).toEqual(['blue', 'Green', 'red']);
  });

  it('a refused creation is reported and the box is usable again', async () => {
    const { p, door } = panel([]);
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    door.create = async () => {
      throw new Error('refused');
    };
    p.search.set('x');
    await p.submit();
    expect(err).toHaveBeenCalledWith('Failed to create tag:', expect.any(Error));
    expect(get(p.creating)).toBe(false);
  });

  it('the Projects workspace lists and creates project tags', async () => {
    const { p, calls } = panel([], { workspace: 'projects' });
    await p.load();
    p.search.set('Hero');
    await p.submit();
    expect(calls).toEqual(['list projects false', 'create projects Hero']);
  });
});

describe('deleting', () => {
  it.each([
    [5, false],
    [6, true],
  ])('%s selected tags: asks first = %s', async (n, asks) => {
    const tags = Array.from({ length: 8 }, (_, i) => t(i + 1, `tag${i}`));
    const { p, confirm, live } = panel(tags);
    await p.load();
    p.click(1, { shift: false, toggle: false });
    p.click(n, { shift: true, toggle: false });
    const menu = p.menuFor(1);
    expect(menu.label).toBe(`Delete (${n})`);
    await menu.run();
    expect(confirm).toHaveBeenCalledTimes(asks ? 1 : 0);
    expect(live).toHaveLength(8 - n);
    expect(get(p.tags)).toHaveLength(8 - n);
  });

  it('a refused question deletes nothing', async () => {
    const tags = Array.from({ length: 6 }, (_, i) => t(i + 1, `tag${i}`));
    const { p, calls } = panel(tags, { confirm: () => false });
    await p.load();
    p.selectAll();
    await p.menuFor(1).run();
    expect(calls.some((c) => c.startsWith('delete'))).toBe(false);
  });

  it('the deleted view lists deleted tags and restores them', async () => {
    const { p, live } = panel([t(1, 'a'), t(2, 'b')]);
    const heard: number[] = [];
    const stop = on('tagDeleted', (d) => heard.push(d.tagId));
    await p.load();
    await p.chipButton(1);
    expect(names(p)).toEqual(['b']);
    p.setFilters(new Set(['auto', 'custom', 'ai', 'deleted']));
    await vi.waitFor(() => expect(names(p)).toEqual(['a']));
    await p.chipButton(1);
    expect(live.map((x) => x.name).sort()).toEqual(['a', 'b']);
    expect(get(p.tags)).toEqual([]);
    expect(heard).toEqual([1, 1]);
    stop();
  });
});

describe('filters and sort', () => {
  it('a changed filter set reloads and narrows the list; the same set again loads nothing', async () => {
    const { p, calls } = panel([t(1, 'a', 0, 'auto'), t(2, 'b', 0, 'AI')]);
    await p.load();
    p.setFilters(new Set(['custom', 'ai']));
    expect(names(p)).toEqual(['b']);
    p.setFilters(new Set(['ai', 'custom']));
    p.setFilters(new Set(['auto', 'custom', 'ai']));
    expect(names(p)).toEqual(['a', 'b']);
    expect(calls.filter((c) => c.startsWith('list'))).toHaveLength(3);
  });

  it('the chosen sort is saved and read back by the next panel', async () => {
    const storage = store();
    const f = fakeDoor([t(1, 'a', 0), t(2, 'b', 5), t(3, 'c', 3), t(4, 'd', 1)]);
    const mk = () =>
      new TagsPanel({
        door: f.door,
        workspace: writable('ue-lib'),
        storage,
        confirm: () => true,
        clock: { now: () => 0 },
      });
    mk().setSort('most');
    const again = mk();
    await again.load();
    expect(get(again.sort).sortBy).toBe('most');
    expect([...get(again.groups).keys()]).toEqual(['5', '3', '1', '0']);
  });
});

describe('counts after other panels change links', () => {
  it('patches the counts of listed tags in place, keeping the selection', async () => {
    const { p, live, calls } = panel([t(1, 'a', 1), t(2, 'b', 1)]);
    await p.load();
    p.click(2, { shift: false, toggle: false });
    live[0].assetCount = 7;
    await p.refreshCounts([1], true);
    expect(get(p.tags).map((x) => x.assetCount)).toEqual([7, 1]);
    expect([...get(p.selected)]).toEqual([2]);
    expect(calls).toEqual(['list assets false', 'list assets false']);
  });

  it('a tag not listed yet takes a reload that keeps the selection', async () => {
    const { p, live } = panel([t(1, 'a', 1)]);
    await p.load();
    p.selectAll();
    live.push(t(9, 'new', 3));
    await p.refreshCounts([9], true);
    expect(names(p)).toEqual(['a', 'new']);
    expect([...get(p.selected)]).toEqual([1]);
  });

  it('AI tags assigned by the core reload the list and clear the selection; stopping ends it', async () => {
    const { p, live, calls } = panel([t(1, 'a', 1)]);
    const heard = new Map<string, () => void>();
    const listenCore = ((event: string, cb: () => void) => {
      heard.set(event, cb);
      return () => heard.delete(event);
    }) as unknown as Parameters<typeof p.start>[1];
    const stop = p.start(() => true, listenCore);
    await vi.waitFor(() => expect(names(p)).toEqual(['a']));
    p.selectAll();
    live.push(t(5, 'ai-rock', 2, 'ai'));
    heard.get('ai_tags_assigned')!();
    await vi.waitFor(() => expect(names(p)).toEqual(['a', 'ai-rock']));
    expect(get(p.selected).size).toBe(0);
    stop();
    expect(heard.size).toBe(0);
    expect(calls).toEqual(['list assets false', 'list assets false']);
  });

  it("lists the library's tags again once it opens and after indexing, keeping the selection", async () => {
    // A first start: the panel's first list is empty, the tags come with the first index.
    const { p, live, calls } = panel([]);
    const heard = new Map<string, (payload?: unknown) => void>();
    const listenCore = ((event: string, cb: (payload?: unknown) => void) => {
      heard.set(event, cb);
      return () => heard.delete(event);
    }) as unknown as Parameters<typeof p.start>[1];
    const stop = p.start(() => true, listenCore);
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    expect(names(p)).toEqual([]);
    const cases: [string, unknown, string[]][] = [
      ['library-check', { state: 'checking', text: '' }, []],
      ['library-check', { state: 'opened', text: 'The library is open' }, ['a']],
      ['project_indexed', 'Sample', ['a', 'b']],
      ['assets-updated', 'Sample', ['a', 'b', 'c']],
    ];
    for (const [event, payload, expected] of cases) {
      live.push(...expected.filter((n) => !names(p).includes(n)).map((n, i) => t(names(p).length + i + 1, n, 1)));
      if (event === 'library-check' && expected.length === 0) live.length = 0;
      heard.get(event)!(payload);
      await vi.waitFor(() => expect(names(p)).toEqual(expected));
      if (expected.length) p.selectAll();
    }
    expect(get(p.selected).size).toBe(3);
    stop();
    expect(heard.size).toBe(0);
  });

  it('a burst of 2,000 AI tag reports lists the tags twice, not 2,000 times', async () => {
    const { p, live, calls } = panel([t(1, 'a', 1)]);
    let report: () => void = () => {};
    const listenCore = ((_event: string, cb: () => void) => {
      report = cb;
      return () => {};
    }) as unknown as Parameters<typeof p.start>[1];
    const stop = p.start(() => true, listenCore);
    await vi.waitFor(() => expect(names(p)).toEqual(['a']));
    live.push(t(5, 'ai-rock', 2, 'ai'));
    for (let i = 0; i < 2000; i++) report();
    await vi.waitFor(() => expect(calls).toHaveLength(3));
    await new Promise((r) => setTimeout(r, 250));
    expect(calls).toHaveLength(3); // the first load, one at once, one after the burst
    expect(names(p)).toEqual(['a', 'ai-rock']);
    stop();
  });

  it.each([
    ['projects', 2],
    ['ue-lib', 1],
  ])(
    'a project tag given in Properties reaches the list in the %s workspace without a switch: %i loads',
    async (workspace, loads) => {
      const projectTags = writable<unknown[]>([]);
      const { p, live, calls } = panel([t(1, 'a', 1)], { workspace, projectTags });
      const stop = p.start(
        () => true,
        () => () => {},
      );
      await vi.waitFor(() => expect(names(p)).toEqual(['a']));
      live.push(t(7, 'hero', 1));
      projectTags.set([{ id: 7 }]);
      await new Promise((r) => setTimeout(r, 250));
      expect(calls.filter((c) => c.startsWith('list'))).toHaveLength(loads);
      if (workspace === 'projects') expect(names(p)).toEqual(['a', 'hero']);
      stop();
    },
  );

  it('events reach the panel only while its list is shown', async () => {
    const { p, live } = panel([t(1, 'a', 1)]);
    let shown = false;
    const stop = p.start(
      () => shown,
      () => () => {},
    );
    await vi.waitFor(() => expect(names(p)).toEqual(['a']));
    live[0].assetCount = 4;
    dispatch('tagsRemoved', { assetIds: [1], tagIds: [1] });
    await Promise.resolve();
    expect(get(p.tags)[0].assetCount).toBe(1);
    shown = true;
    dispatch('tagsRemoved', { assetIds: [1], tagIds: [1] });
    await vi.waitFor(() => expect(get(p.tags)[0].assetCount).toBe(4));
    stop();
  });
});

it('a slower older load never overwrites a newer one', async () => {
  const { p, door } = panel([]);
  let release!: () => void;
  door.list = vi
    .fn()
    .mockImplementationOnce(() => new Promise<TagItem[]>((r) => (release = () => r([t(1, 'old')]))))
    .mockResolvedValueOnce([t(2, 'new')]);
  const first = p.load();
  await p.load();
  release();
  await first;
  expect(names(p)).toEqual(['new']);
});
