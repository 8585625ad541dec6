import { get, writable } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ProjectItem } from '../../repo/project-list';
import type { Membership, ProjectCollection, ProjectSortDirection } from '../../stores/project-collections.svelte';
import { OPEN_PROJECTS_INTERVAL_MS, ProjectsGrid } from './projects-grid.svelte';

const project = (id: number, name: string, engineVersion = '5.3'): ProjectItem => ({
  id,
  name,
  path: `/h/${name}/${name}.uproject`,
  engineVersion,
  hasOrlixLink: false,
  orlixAssetCount: 0,
});

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup(initial: ProjectItem[] = [], published: number[] = []) {
  const stores = {
    projects: writable<readonly ProjectItem[]>(initial),
    collections: writable<readonly ProjectCollection[]>([]),
    membership: writable<Membership>(new Map()),
    activeId: writable<string | null>('project-system:all'),
    search: writable(''),
    sortField: writable('name'),
    sortDirection: writable<ProjectSortDirection>('asc'),
    openPaths: writable<ReadonlySet<string>>(new Set()),
    published: writable<number[]>(published),
  };
  const load = deferred();
  const poller = { start: vi.fn(), stop: vi.fn() };
  const selectCollection = vi.fn();
  const clearCollection = vi.fn();
  const grid = new ProjectsGrid({
    ...stores,
    load: () => load.promise,
    poller,
    afterRender: async () => {},
    selectCollection,
    clearCollection,
  });
  return { grid, stores, load, poller, selectCollection, clearCollection };
}

afterEach(() => vi.restoreAllMocks());

describe('entering the Projects workspace', () => {
  it('shows the overlay until the first project arrives, then starts the poller once; leaving stops it', async () => {
    const { grid, stores, load, poller } = setup();
    grid.start();
    await flush();
    expect([grid.loading, grid.ready]).toEqual([true, false]);
    expect(grid.emptyText).toBeNull();
    stores.projects.set([project(1, 'Arena')]);
    await flush();
    expect([grid.loading, grid.ready]).toEqual([false, true]);
    expect(poller.start).toHaveBeenCalledWith(OPEN_PROJECTS_INTERVAL_MS);
    load.resolve();
    stores.projects.set([project(1, 'Arena'), project(2, 'City')]);
    await flush();
    expect(poller.start).toHaveBeenCalledOnce();
    grid.destroy();
    expect(poller.stop).toHaveBeenCalledOnce();
    expect([grid.loading, grid.ready]).toEqual([true, false]);
  });

  it('a failed load ends the overlay with what there is, and the empty text shows', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { grid, load, poller } = setup();
    grid.start();
    load.reject(new Error('no library'));
    await flush();
    expect(error.mock.calls[0][0]).toBe('[AssetGrid/Projects] Failed to load projects:');
    expect(grid.loading).toBe(false);
    expect(poller.start).toHaveBeenCalledOnce();
    expect(grid.emptyText).toBe('No projects found');
  });

  it('a load that ends after leaving starts no poller', async () => {
    const { grid, load, poller } = setup();
    grid.start();
    grid.destroy();
    load.resolve();
    await flush();
    expect(poller.start).not.toHaveBeenCalled();
  });

  it('finds the published selection again on return', () => {
    const { grid } = setup([project(1, 'Arena'), project(2, 'City')], [2]);
    grid.start();
    expect([...grid.selected]).toEqual([2]);
  });
});

describe('selecting projects', () => {
  const list = [
    project(1, 'Delta', '5.1'),
    project(2, 'Alpha', '5.4'),
    project(3, 'Charlie', '5.2'),
    project(4, 'Bravo', '5.3'),
  ];

  it('counts positions in the shown, sorted list and publishes the ids in order', () => {
    const { grid, stores } = setup(list);
    grid.start();
    grid.click(2, {}); // Alpha, first by name
    grid.click(3, { shiftKey: true }); // Charlie, third
    expect(get(stores.published)).toEqual([2, 4, 3]);
    // Sorted anew, the positions follow the new order.
    stores.sortField.set('engine');
    grid.click(4, {}); // Bravo (5.3), third by engine
    grid.click(2, { shiftKey: true });
    expect(get(stores.published)).toEqual([4, 2]);
  });

  it('a right-click keeps a selection that holds the project, else selects it alone', () => {
    const { grid, stores } = setup(list);
    grid.start();
    grid.selectAll();
    grid.selectForMenu(3);
    expect(get(stores.published)).toEqual([2, 4, 3, 1]);
    grid.click(1, {});
    grid.selectForMenu(4);
    expect(get(stores.published)).toEqual([4]);
  });

  it('the marquee selects what it covers; with Ctrl it flips what it covers and keeps the rest', () => {
    const { grid, stores } = setup(list);
    grid.start();
    // Shown by name: Alpha(2), Bravo(4), Charlie(3), Delta(1).
    grid.beginMarquee(false);
    grid.applyMarqueeHits([1, 2]);
    expect(get(stores.published)).toEqual([4, 3]);
    grid.endMarquee();
    grid.beginMarquee(true);
    grid.applyMarqueeHits([2, 3]);
    expect(get(stores.published)).toEqual([4, 1]);
    grid.applyMarqueeHits([3]);
    expect(get(stores.published)).toEqual([4, 3, 1]);
    grid.endMarquee();
  });

  it('folder cards are not counted and a double-click opens their collection; Move Back leaves it', () => {
    const { grid, stores, selectCollection, clearCollection } = setup(list);
    stores.activeId.set(null);
    stores.search.set('');
    stores.collections.set([
      { id: 'art', name: 'Art', parentId: null, projectCount: 0, itemCount: 0, order: 0, createdAt: 0, updatedAt: 0 },
    ]);
    grid.start();
    expect(grid.items.map((i) => i.kind)).toEqual(['folder']);
    grid.openFolder('art');
    expect(selectCollection).toHaveBeenCalledWith('art');
    stores.activeId.set('art');
    expect(grid.moveBack()).toBe(true);
    expect(clearCollection).toHaveBeenCalledOnce();
    stores.activeId.set(null);
    expect(grid.moveBack()).toBe(false);
  });

  it('marks a running project by its path key', () => {
    const { grid, stores } = setup(list);
    grid.start();
    stores.openPaths.set(new Set(['/h/Alpha/Alpha.uproject']));
    expect(list.map((p) => grid.isRunning(p))).toEqual([false, true, false, false]);
  });
});
