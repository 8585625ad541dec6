import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { on } from '../core/window-events';
import { collectionsStore } from '../stores/collections.svelte';
import { projectCollectionsStore } from '../stores/project-collections.svelte';
import { allKnownClosed, type TabEntry } from './dock/tabs';
import { installDevHooks, reloadOnProjectIndexed } from './main-page-start';
import {
  SORT_KEY,
  WIDTH_KEY,
  isCollapseKey,
  keepResizedWidth,
  restoreSort,
  saveSort,
  sidebarMenu,
  storedCollapsed,
  storedWidth,
} from './sidebar-state';
import { isWindowDragPress, togglePanel, windowMenu } from './titlebar-tabs';
import { startProjectServices } from './layout';
const { projectTree } = projectCollectionsStore;
const { expanded, initializeFromCollections } = collectionsStore;

// Stand-ins for the elements these rules ask `closest` of.
const inside = (...selectors: string[]) => ({
  closest: (s: string) => (selectors.some((x) => s.includes(x)) ? {} : null),
});
const memoryStorage = () => {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
  };
};

describe('sidebar stored state', () => {
  it.each([
    [null, null],
    ['true', true],
    ['false', false],
    ['1', false], // anything but true opens it
    ['{not json', null], // unreadable: the sidebar stays as it is
  ])('collapsed flag %j → %j', (text, expected) => {
    expect(storedCollapsed(text)).toBe(expected);
  });

  it.each([
    [null, null],
    ['240', 240],
    ['240.7px', 240],
    ['wide', null],
  ])('width %j → %j', (text, expected) => {
    expect(storedWidth(text)).toBe(expected);
  });

  it('a resize keeps and stores the rounded width; none or zero stores nothing', () => {
    const s = memoryStorage();
    expect(keepResizedWidth({ width: 250.6 }, s)).toBe(250.6);
    expect(s.items.get(WIDTH_KEY)).toBe('251');
    expect(keepResizedWidth({ width: 0 }, s)).toBeNull();
    expect(keepResizedWidth(null, s)).toBeNull();
    expect(s.items.get(WIDTH_KEY)).toBe('251');
  });

  it('a stored sort choice is announced to the collections panel; an unreadable one is not', () => {
    const heard: unknown[] = [];
    const stop = on('sortCollections', (d) => heard.push(d));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const s = memoryStorage();
    saveSort(s, 1, 1);
    expect(JSON.parse(s.items.get(SORT_KEY)!)).toEqual({
      sortBy: 'za',
      sortDirection: 'asc',
      categoryIndex: 1,
      stateIndex: 1,
    });
    expect(restoreSort(s.getItem(SORT_KEY))).toMatchObject({ categoryIndex: 1, stateIndex: 1 });
    expect(restoreSort('{broken')).toBeNull();
    expect(restoreSort(null)).toMatchObject({ sortBy: 'newest', categoryIndex: 2, stateIndex: 0 });
    stop();
    vi.restoreAllMocks();
    expect(heard).toEqual([
      { sortBy: 'za', sortDirection: 'asc' },
      { sortBy: 'newest', sortDirection: 'desc' },
    ]);
  });

  it.each([
    ['Tab', { tagName: 'DIV' }, true],
    ['Tab', null, true],
    ['Tab', { tagName: 'INPUT' }, false],
    ['Tab', { tagName: 'TEXTAREA' }, false],
    ['Tab', { tagName: 'DIV', isContentEditable: true }, false],
    ['Enter', { tagName: 'DIV' }, false],
  ])('%s on %j folds the sidebar: %s', (key, target, expected) => {
    expect(isCollapseKey({ key, target: target as unknown as EventTarget })).toBe(expected);
  });
});

describe('sidebar menu', () => {
  it('"Expand All" opens every collection of the tree; "Collapse All" closes them', () => {
    initializeFromCollections([
      { id: 'a', name: 'A', parentId: null, order: 0 },
      { id: 'b', name: 'B', parentId: 'a', order: 0 },
      { id: 'c', name: 'C', parentId: 'b', order: 0 },
    ]);
    const item = (label: string) => sidebarMenu().find((i) => i.label === label)!;
    void item('Expand All').action?.();
    expect([...get(expanded)].sort()).toEqual(['a', 'b', 'c']);
    void item('Collapse All').action?.();
    expect([...get(expanded)]).toEqual([]);
    initializeFromCollections([]);
  });

  it('in the Projects workspace they act on the project tree and leave the asset tree alone', () => {
    initializeFromCollections([
      { id: 'a', name: 'A', parentId: null, order: 0 },
      { id: 'b', name: 'B', parentId: 'a', order: 0 },
    ]);
    projectTree.initializeFromCollections([
      { id: 'p', name: 'P', parentId: null, order: 0 },
      { id: 'q', name: 'Q', parentId: 'p', order: 0 },
    ]);
    const item = (label: string) => sidebarMenu(true).find((i) => i.label === label)!;
    void item('Expand All').action?.();
    expect([...get(projectTree.expanded)].sort()).toEqual(['p', 'q']);
    expect([...get(expanded)]).toEqual([]);
    void item('Collapse All').action?.();
    expect([...get(projectTree.expanded)]).toEqual([]);
    initializeFromCollections([]);
    projectTree.initializeFromCollections([]);
  });
});

describe('title bar', () => {
  afterEach(() => {
    delete (globalThis as { __ovDockInstance?: unknown }).__ovDockInstance;
    vi.restoreAllMocks();
  });

  it.each([
    [0, inside('[data-ov-drag-region]'), true],
    [2, inside('[data-ov-drag-region]'), false], // a right press opens the menu instead
    [0, inside(), false],
  ])('button %d on a drag region: %s', (button, target, expected) => {
    expect(isWindowDragPress({ button, target: target as unknown as EventTarget })).toBe(expected);
  });

  it('the window menu offers Restore on a maximised window, nothing on a button', () => {
    const win = { minimize: vi.fn(), toggleMaximize: vi.fn(), close: vi.fn() } as never;
    const labels = (m: ReturnType<typeof windowMenu>) => m?.map((i) => i.label ?? '─');
    expect(labels(windowMenu(inside() as never, false, win))).toEqual(['Minimize', 'Maximize', '─', 'Close']);
    expect(labels(windowMenu(inside() as never, true, win))).toEqual(['Minimize', 'Restore', '─', 'Close']);
    expect(windowMenu(inside('button') as never, false, win)).toBeNull();
  });

  it('hiding a panel announces "tabClosed" only when the dock closed it; showing one announces "layoutChanged"', () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const dock = { closeTab: vi.fn().mockReturnValueOnce(false).mockReturnValue(true), openTab: vi.fn(() => true) };
    (globalThis as { __ovDockInstance?: unknown }).__ovDockInstance = dock;
    const heard: unknown[] = [];
    const stops = [on('tabClosed', (d) => heard.push(d)), on('layoutChanged', () => heard.push('layoutChanged'))];
    const tabs: TabEntry[] = [
      { id: 'TagsPanel_Tags', title: 'Tags', componentType: 'TagsPanel', isActive: false, isVisible: true },
    ];
    expect(togglePanel(tabs, 'TagsPanel_Tags')).toBe(tabs); // the dock refused
    const hidden = togglePanel(tabs, 'TagsPanel_Tags');
    expect(hidden[0].isVisible).toBe(false);
    expect(togglePanel(hidden, 'TagsPanel_Tags')[0].isVisible).toBe(true);
    expect(dock.openTab).toHaveBeenCalledWith('TagsPanel', 'Tags');
    stops.forEach((s) => s());
    expect(heard).toEqual([{ tabId: 'TagsPanel_Tags', title: 'Tags' }, 'layoutChanged']);
  });
});

describe('main page', () => {
  const tab = (title: string, isVisible: boolean): TabEntry => ({
    id: title,
    title,
    componentType: title,
    isActive: false,
    isVisible,
  });
  it.each([
    [[tab('Gallery', false), tab('Tags', false), tab('Properties', false)], true],
    [[tab('Gallery', false), tab('Tags', true), tab('Properties', false)], false],
    [[tab('Gallery', false), tab('Tags', false), tab('Properties', false), tab('Other', true)], true], // unknown panels do not count
  ])('all known panels closed: %#', (tabs, expected) => {
    expect(allKnownClosed(tabs)).toBe(expected);
  });

  it('reloads the collections and the gallery when a project finished indexing, until stopped', () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    let heard: ((payload: string) => void) | null = null;
    const stop = vi.fn();
    const reload = vi.fn(async () => {});
    const request = vi.fn();
    const off = reloadOnProjectIndexed(reload, request, (event, cb) => {
      expect(event).toBe('project_indexed');
      heard = cb;
      return stop;
    });
    heard!('/p/Game.uproject');
    expect(console.log).toHaveBeenCalledWith(
      '[Layout] 📢 Auto-indexing finished for: /p/Game.uproject. Reloading collections...',
    );
    expect(reload).toHaveBeenCalledTimes(1);
    expect(request).toHaveBeenCalledWith('gallery', 'auto-indexed-project');
    off();
    expect(stop).toHaveBeenCalled();
  });

  it('puts the test hierarchy hook on the window in development builds only', () => {
    const w = globalThis as { __createTestHierarchy?: unknown };
    const hook = async () => {};
    installDevHooks(hook, false);
    expect(w.__createTestHierarchy).toBeUndefined();
    installDevHooks(hook, true);
    expect(w.__createTestHierarchy).toBe(hook);
    delete w.__createTestHierarchy;
  });
});

describe('the start of the project services', () => {
  const flush = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };

  it('follows change reports, loads the list unawaited, and stops following on teardown', async () => {
    const order: string[] = [];
    const scanner = {
      initializeFileWatcher: vi.fn((_callback?: () => void) => void order.push('watch')),
      getCachedOrLoad: vi.fn(() => {
        order.push('load');
        return new Promise<never>(() => {});
      }),
      stopFileWatcher: vi.fn(() => void order.push('stop')),
    };
    const stop = startProjectServices(scanner);
    await flush();
    expect(order).toEqual(['watch', 'load']);
    expect(scanner.initializeFileWatcher.mock.calls[0][0]).toBeTypeOf('function');
    stop();
    expect(order).toEqual(['watch', 'load', 'stop']);
  });

  it('fails each step alone with its own line', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const stop = startProjectServices({
      initializeFileWatcher: () => {
        throw new Error('no listener');
      },
      getCachedOrLoad: () => Promise.reject(new Error('no library')),
      stopFileWatcher: () => {},
    });
    await flush();
    expect(error.mock.calls.map((c) => [c[0], (c[1] as Error).message])).toEqual([
      ['[Layout] ❌ FSW initialization failed:', 'no listener'],
      ['[Layout] ❌ Initial project load failed:', 'no library'],
    ]);
    stop();
    error.mockRestore();
  });
});
