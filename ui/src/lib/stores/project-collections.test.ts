import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { invoke, ProjectCollectionRecord } from '../core/ipc';
import {
  ProjectCollectionsStore,
  newProjectCollectionId,
  projectDirectionLabel,
  PROJECT_TREE_EXPANDED_KEY,
  toggledSort,
  type CountedProject,
} from './project-collections.svelte';

const rec = (
  id: string,
  name: string,
  parentId: string | null,
  orderIndex: number,
  color: string | null = null,
): ProjectCollectionRecord => ({
  id,
  name,
  parentId,
  orderIndex,
  color,
  count: 0,
  createdAt: 1,
  updatedAt: 1,
});

// A core holding project collections and their members, recording every command; `refuse`
// names the commands it answers with an error.
function fakeCore() {
  const records = new Map<string, ProjectCollectionRecord>();
  const members = new Map<string, Set<number>>();
  const calls: [string, unknown][] = [];
  const refuse = new Set<string>();
  const put = (r: ProjectCollectionRecord, ids: number[] = []) => {
    records.set(r.id, r);
    members.set(r.id, new Set(ids));
  };
  const view = (r: ProjectCollectionRecord) => ({ ...r, count: members.get(r.id)?.size ?? 0 });
  const call = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    if (refuse.has(cmd)) throw new Error(`${cmd} refused`);
    switch (cmd) {
      case 'list_project_collections':
        return [...records.values()].map(view);
      case 'get_project_collection_members':
        return [...(members.get(args.collectionId as string) ?? [])];
      case 'create_project_collection': {
        const r = rec(
          args.id as string,
          args.name as string,
          (args.parentId as string | null) ?? null,
          records.size,
          (args.color as string | null) ?? null,
        );
        put(r);
        return view(r);
      }
      case 'rename_project_collection':
        records.get(args.id as string)!.name = args.newName as string;
        return true;
      case 'delete_project_collection':
        records.delete(args.id as string);
        members.delete(args.id as string);
        for (const r of records.values()) if (r.parentId === args.id) r.parentId = null;
        return true;
      case 'add_projects_to_collection':
      case 'remove_projects_from_collection': {
        const set = members.get(args.collectionId as string)!;
        let n = 0;
        for (const p of args.projectIds as number[]) {
          const had = set.has(p);
          if (cmd.startsWith('add') ? !had : had) n++;
          if (cmd.startsWith('add')) set.add(p);
          else set.delete(p);
        }
        return n;
      }
      case 'update_project_collection_hierarchy':
        for (const [id, parentId, orderIndex] of args.updates as [string, string | null, number][])
          Object.assign(records.get(id)!, { parentId, orderIndex });
        return true;
    }
    throw new Error(`unexpected ${cmd}`);
  });
  return { call: call as unknown as typeof invoke, calls, refuse, put, records, members };
}

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
  };
}

const project = (id: number | undefined, isFavorite = false): CountedProject => ({ id, isFavorite });

// Art (members 1, 2) holding Props (member 2); Levels (member 3); projects 1..5 and one read
// from disk only, with no id.
function setup(
  projectList: CountedProject[] = [
    project(1, true),
    project(2),
    project(3),
    project(4, true),
    project(5),
    project(undefined, true),
  ],
) {
  const core = fakeCore();
  core.put(rec('art', 'Art', null, 0, '#ff0000'), [1, 2]);
  core.put(rec('props', 'Props', 'art', 0), [2]);
  core.put(rec('levels', 'Levels', null, 1), [3]);
  const projects = writable<readonly CountedProject[]>(projectList);
  const storage = memoryStorage();
  let clock = 1000;
  const s = new ProjectCollectionsStore({
    projects,
    call: core.call,
    storage: () => storage,
    clock: { now: () => ++clock },
    random: () => 0.5,
  });
  return { core, projects, storage, s };
}

// Everything a refused command must leave as it was.
const snapshot = (s: ProjectCollectionsStore) => ({
  collections: get(s.userProjectCollections),
  membership: [...get(s.projectCollectionMembership)].map(([k, v]) => [k, [...v]]),
  active: get(s.activeProjectCollectionId),
  selected: get(s.selectedProjectCollectionIds),
  system: get(s.projectSystemCollections),
  nodes: get(s.projectTree.nodes),
  expanded: [...get(s.projectTree.expanded)],
});

const counts = (s: ProjectCollectionsStore) =>
  Object.fromEntries(get(s.projectSystemCollections).map((e) => [e.name, e.count]));

let logs: ReturnType<typeof vi.spyOn>[];
beforeEach(() => {
  logs = [
    vi.spyOn(console, 'log').mockImplementation(() => {}),
    vi.spyOn(console, 'error').mockImplementation(() => {}),
    vi.spyOn(console, 'warn').mockImplementation(() => {}),
  ];
});
afterEach(() => logs.forEach((l) => l.mockRestore()));

describe('loading the project collections', () => {
  it('maps the core records, orders them by position then name, and reads every membership', async () => {
    const { s, core } = setup();
    core.put(rec('anim', 'Anim', null, 1));
    await s.loadProjectCollections();
    const art = get(s.userProjectCollections).find((c) => c.id === 'art')!;
    expect(art).toEqual({
      id: 'art',
      name: 'Art',
      color: '#ff0000',
      parentId: null,
      projectCount: 2,
      itemCount: 2,
      order: 0,
      createdAt: 1,
      updatedAt: 1,
    });
    expect('color' in get(s.userProjectCollections).find((c) => c.id === 'levels')!).toBe(false);
    expect(get(s.sortedUserProjectCollections).map((c) => c.id)).toEqual(['art', 'props', 'anim', 'levels']);
    expect([...get(s.projectCollectionMembership).get('art')!]).toEqual([1, 2]);
    expect(get(s.projectCollectionsLoading)).toBe(false);
  });

  it('gives a collection whose members cannot be read an empty membership and keeps the rest', async () => {
    const { core } = setup();
    const call = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      if (cmd === 'get_project_collection_members' && args?.collectionId === 'levels') throw new Error('locked');
      return (core.call as unknown as (c: string, a?: unknown) => Promise<unknown>)(cmd, args);
    });
    const t = new ProjectCollectionsStore({
      projects: writable([project(3)]),
      call: call as unknown as typeof invoke,
      storage: () => undefined,
    });
    await t.loadProjectCollections();
    expect(get(t.projectCollectionMembership).get('levels')?.size).toBe(0);
    expect(get(t.projectCollectionMembership).get('art')?.size).toBe(2);
    expect(console.error).toHaveBeenCalledWith(
      '[ProjectCollections] Failed to load members for levels:',
      expect.any(Error),
    );
    // Project 3 is then in no known collection.
    expect(counts(t).Unsorted).toBe(1);
  });

  it('drops an answer that arrives after a newer load began', async () => {
    const { core } = setup();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const slow = vi.fn(async (cmd: string, args?: unknown) => {
      if (cmd === 'list_project_collections' && slow.mock.calls.length === 1) {
        const old = [rec('stale', 'Stale', null, 0)];
        await gate;
        return old;
      }
      return (core.call as unknown as (c: string, a?: unknown) => Promise<unknown>)(cmd, args);
    });
    const t = new ProjectCollectionsStore({
      projects: writable([]),
      call: slow as unknown as typeof invoke,
      storage: () => undefined,
    });
    const first = t.loadProjectCollections();
    await t.loadProjectCollections();
    release();
    await first;
    expect(
      get(t.userProjectCollections)
        .map((c) => c.id)
        .sort(),
    ).toEqual(['art', 'levels', 'props']);
  });
});

describe('the system entries', () => {
  it('lists All, Favorites, Unsorted and Trash with their fixed texts', async () => {
    const { s } = setup();
    await s.initializeProjectCollections();
    expect(get(s.projectSystemCollections)).toEqual([
      { id: 'project-system:all', name: 'All', icon: 'grid', description: 'All UE projects', count: 6 },
      { id: 'project-system:favorites', name: 'Favorites', icon: 'star', description: 'Favorite projects', count: 3 },
      {
        id: 'project-system:unsorted',
        name: 'Unsorted',
        icon: 'folder-question',
        description: 'Projects not in any collection',
        count: 2,
      },
      { id: 'project-system:trash', name: 'Trash', icon: 'trash', description: 'Archived projects', count: 0 },
    ]);
    expect(console.log).toHaveBeenCalledWith(
      '[ProjectCollections] Initialized with',
      6,
      'projects,',
      3,
      'favorites,',
      2,
      'unsorted',
    );
  });

  // Unsorted counts projects with an id in no collection; a nested collection's members count
  // as sorted, and a project listed twice counts once per listing.
  it.each([
    ['nothing loaded: every project with an id', false, [project(1), project(2), project(undefined)], 2],
    [
      'members of a top-level or a nested collection are sorted',
      true,
      [project(1), project(2), project(3), project(4)],
      1,
    ],
    ['a project read from disk only is never counted', true, [project(undefined), project(undefined)], 0],
    ['no projects', true, [], 0],
  ])('%s', async (_name, load, list, unsorted) => {
    const { s, projects } = setup([]);
    if (load) await s.loadProjectCollections();
    projects.set(list);
    expect(counts(s).Unsorted).toBe(unsorted);
  });

  it('recounts as memberships and the project list change', async () => {
    const { s, projects } = setup();
    await s.loadProjectCollections();
    expect(counts(s).Unsorted).toBe(2);
    await s.addProjectsToCollection([4, 5], 'levels');
    expect(counts(s).Unsorted).toBe(0);
    await s.removeProjectsFromCollection([2], 'props');
    expect(counts(s).Unsorted).toBe(0); // still in Art
    await s.removeProjectsFromCollection([1, 2], 'art');
    expect(counts(s).Unsorted).toBe(2);
    // Deleting Levels leaves its members in no collection.
    await s.deleteProjectCollection('levels');
    expect(counts(s).Unsorted).toBe(5);
    projects.update((l) => [...l, project(9, true)]);
    expect(counts(s)).toMatchObject({ All: 7, Favorites: 4, Unsorted: 6 });
  });
});

describe('changing project collections', () => {
  it('creates with a page-made id at the given parent and an empty membership', async () => {
    const { s, core } = setup();
    await s.loadProjectCollections();
    const made = await s.createProjectCollection('Vehicles', 'art', '#00ff00');
    expect(made).toMatchObject({ name: 'Vehicles', parentId: 'art', color: '#00ff00', projectCount: 0 });
    expect(made!.id).toMatch(/^pcol-1001-[0-9a-z]{6}$/);
    expect(core.calls.at(-1)).toEqual([
      'create_project_collection',
      { id: made!.id, name: 'Vehicles', parentId: 'art', color: '#00ff00' },
    ]);
    expect(get(s.userProjectCollections).map((c) => c.id)).toContain(made!.id);
    expect(get(s.projectCollectionMembership).get(made!.id)?.size).toBe(0);
  });

  it('renames and stamps the change', async () => {
    const { s } = setup();
    await s.loadProjectCollections();
    expect(await s.renameProjectCollection('levels', 'Maps')).toBe(true);
    expect(get(s.userProjectCollections).find((c) => c.id === 'levels')).toMatchObject({
      name: 'Maps',
      updatedAt: 1001,
    });
    expect(console.log).toHaveBeenCalledWith('[ProjectCollections] Renamed:', 'levels', '→', 'Maps');
  });

  it('deletes: children move to the top level, the active and selected id let go', async () => {
    const { s } = setup();
    await s.loadProjectCollections();
    s.selectedProjectCollectionIds.set(['art', 'levels']);
    s.selectProjectCollection('art');
    s.selectedProjectCollectionIds.set(['art', 'levels']);
    s.projectTree.initializeFromCollections(get(s.sortedUserProjectCollections));
    expect(await s.deleteProjectCollection('art')).toBe(true);
    expect(get(s.userProjectCollections).find((c) => c.id === 'props')?.parentId).toBeNull();
    expect(get(s.projectCollectionMembership).has('art')).toBe(false);
    expect(get(s.activeProjectCollectionId)).toBeNull();
    expect(get(s.selectedProjectCollectionIds)).toEqual(['levels']);
    // Props is still shown once the tree is rebuilt.
    s.projectTree.initializeFromCollections(get(s.sortedUserProjectCollections));
    expect(get(s.projectTree.flatVisible).map((n) => n.id)).toEqual(['props', 'levels']);
    // Deleting another collection leaves the active one be.
    s.selectProjectCollection('props');
    expect(await s.deleteProjectCollection('levels')).toBe(true);
    expect(get(s.activeProjectCollectionId)).toBe('props');
  });

  it('counts the members after an add that the core partly took', async () => {
    const { s } = setup();
    await s.loadProjectCollections();
    expect(await s.addProjectsToCollection([1, 3], 'art')).toBe(1);
    expect(get(s.userProjectCollections).find((c) => c.id === 'art')).toMatchObject({ projectCount: 3, itemCount: 3 });
    expect(await s.removeProjectsFromCollection([1, 9], 'art')).toBe(1);
    expect(get(s.userProjectCollections).find((c) => c.id === 'art')).toMatchObject({ projectCount: 2, itemCount: 2 });
  });

  it('saves a hierarchy as one list of triples and shows it', async () => {
    const { s, core } = setup();
    await s.loadProjectCollections();
    const ok = await s.updateProjectCollectionHierarchy([
      { id: 'levels', parentId: 'art', orderIndex: 1 },
      { id: 'props', parentId: 'art', orderIndex: 0 },
    ]);
    expect(ok).toBe(true);
    expect(core.calls.at(-1)).toEqual([
      'update_project_collection_hierarchy',
      {
        updates: [
          ['levels', 'art', 1],
          ['props', 'art', 0],
        ],
      },
    ]);
    expect(get(s.sortedUserProjectCollections).map((c) => `${c.id}:${c.parentId}:${c.order}`)).toEqual([
      'art:null:0',
      'props:art:0',
      'levels:art:1',
    ]);
  });

  it.each([
    ['add', (s: ProjectCollectionsStore, id: string) => s.addProjectsToCollection([1], id), 0],
    ['remove', (s: ProjectCollectionsStore, id: string) => s.removeProjectsFromCollection([1], id), 0],
    ['rename', (s: ProjectCollectionsStore, id: string) => s.renameProjectCollection(id, 'X'), false],
    ['delete', (s: ProjectCollectionsStore, id: string) => s.deleteProjectCollection(id), false],
  ])('%s on a system entry answers %s and calls nothing', async (_op, run, neutral) => {
    const { s, core } = setup();
    await s.loadProjectCollections();
    for (const id of [
      'project-system:all',
      'project-system:favorites',
      'project-system:unsorted',
      'project-system:trash',
    ]) {
      const before = core.calls.length;
      expect(await run(s, id)).toBe(neutral);
      expect(core.calls.length).toBe(before);
    }
  });

  it.each([
    [
      'list_project_collections',
      (s: ProjectCollectionsStore) => s.loadProjectCollections(),
      undefined,
      '[ProjectCollections] Failed to load:',
    ],
    [
      'create_project_collection',
      (s: ProjectCollectionsStore) => s.createProjectCollection('New'),
      null,
      '[ProjectCollections] Failed to create:',
    ],
    [
      'rename_project_collection',
      (s: ProjectCollectionsStore) => s.renameProjectCollection('art', 'New'),
      false,
      '[ProjectCollections] Failed to rename:',
    ],
    [
      'delete_project_collection',
      (s: ProjectCollectionsStore) => s.deleteProjectCollection('art'),
      false,
      '[ProjectCollections] Failed to delete:',
    ],
    [
      'add_projects_to_collection',
      (s: ProjectCollectionsStore) => s.addProjectsToCollection([4], 'art'),
      0,
      '[ProjectCollections] Failed to add projects:',
    ],
    [
      'remove_projects_from_collection',
      (s: ProjectCollectionsStore) => s.removeProjectsFromCollection([1], 'art'),
      0,
      '[ProjectCollections] Failed to remove projects:',
    ],
    [
      'update_project_collection_hierarchy',
      (s: ProjectCollectionsStore) =>
        s.updateProjectCollectionHierarchy([{ id: 'levels', parentId: 'art', orderIndex: 0 }]),
      false,
      '[ProjectCollections] Failed to update hierarchy:',
    ],
  ])('a refused %s answers its neutral value, logs, and changes nothing', async (cmd, run, neutral, line) => {
    const { s, core } = setup();
    await s.loadProjectCollections();
    s.selectProjectCollection('art');
    s.projectTree.initializeFromCollections(get(s.sortedUserProjectCollections));
    const before = snapshot(s);
    core.refuse.add(cmd);
    expect(await run(s)).toEqual(neutral);
    expect(console.error).toHaveBeenCalledWith(line, expect.any(Error));
    expect(snapshot(s)).toEqual(before);
    expect(get(s.projectCollectionsLoading)).toBe(false);
  });

  it('refuses a blank name before asking the core', async () => {
    const { s, core } = setup();
    expect(await s.createProjectCollection('   ')).toBeNull();
    expect(core.calls).toEqual([]);
    expect(console.error).toHaveBeenCalledWith(
      '[ProjectCollections] Failed to create:',
      new Error('Collection name cannot be empty'),
    );
  });
});

describe('selection and sort', () => {
  it('selecting makes one collection active with no multi-selection; clearing drops both', () => {
    const { s } = setup();
    s.selectedProjectCollectionIds.set(['a', 'b']);
    s.selectProjectCollection('levels');
    expect([get(s.activeProjectCollectionId), get(s.selectedProjectCollectionIds)]).toEqual(['levels', []]);
    s.selectedProjectCollectionIds.set(['levels']);
    s.clearProjectCollectionSelection();
    expect([get(s.activeProjectCollectionId), get(s.selectedProjectCollectionIds)]).toEqual([null, []]);
  });

  it('the tree selects one project collection alone, whatever keys are held', () => {
    const { s } = setup();
    const tree = s.projectTreeCollections;
    tree.applyCollectionSelection({ nodeId: 'art' });
    tree.applyCollectionSelection({
      nodeId: 'levels',
      modifiers: { ctrlKey: true, shiftKey: true },
      visibleOrder: ['art', 'props', 'levels'],
    });
    expect([get(tree.activeCollectionId), get(tree.selectedCollectionIds)]).toEqual(['levels', []]);
    tree.clearSelectedCollections();
    expect(get(s.activeProjectCollectionId)).toBeNull();
  });

  it.each([
    ['name', 'asc', 'name', 'name', 'desc'],
    ['name', 'desc', 'name', 'name', 'asc'],
    ['name', 'desc', 'engine', 'engine', 'asc'],
    ['assets', 'asc', 'date', 'date', 'asc'],
  ] as const)('%s %s, toggling %s gives %s %s', (field, direction, toggled, nextField, nextDirection) => {
    expect(toggledSort({ field, direction }, toggled)).toEqual({ field: nextField, direction: nextDirection });
  });

  it('labels the active sort button by its direction after a toggle', () => {
    const { s } = setup();
    const label = () => projectDirectionLabel(get(s.projectSortFieldStore), get(s.projectSortDirectionStore));
    const seen = [label()];
    for (const field of ['name', 'date', 'date', 'assets', 'assets', 'engine', 'engine'] as const) {
      s.toggleProjectSort(field);
      seen.push(label());
    }
    expect(seen).toEqual(['A-Z', 'Z-A', 'Old', 'New', '0→9', '9→0', '4→5', '5→4']);
  });

  it('the store starts with name ascending and toggles through the rule', () => {
    const { s } = setup();
    expect([get(s.projectSortFieldStore), get(s.projectSortDirectionStore)]).toEqual(['name', 'asc']);
    s.toggleProjectSort('name');
    s.toggleProjectSort('assets');
    s.toggleProjectSort('assets');
    expect([get(s.projectSortFieldStore), get(s.projectSortDirectionStore)]).toEqual(['assets', 'desc']);
  });

  it.each([
    [0, 'pcol-5-000000'],
    [0.5, 'pcol-5-i00000'],
    [0.9999999999, 'pcol-5-zzzzzz'],
  ])('a random draw of %s gives the id %s', (random, id) => {
    expect(newProjectCollectionId(5, random)).toBe(id);
  });
});

describe('the project tree', () => {
  // art: props   levels   (art expanded)
  async function treeSetup() {
    const t = setup();
    t.core.put(rec('fx', 'FX', 'art', 1));
    await t.s.loadProjectCollections();
    t.s.projectTree.initializeFromCollections(get(t.s.sortedUserProjectCollections));
    t.s.projectTree.expandNode('art');
    const shape = () => get(t.s.projectTree.flatVisible).map((n) => `${'.'.repeat(n.level ?? 0)}${n.id}`);
    const hierarchyCalls = () =>
      t.core.calls
        .filter(([c]) => c === 'update_project_collection_hierarchy')
        .map(([, a]) => (a as { updates: unknown[] }).updates);
    return { ...t, shape, hierarchyCalls };
  }

  it.each([
    [
      'before a sibling',
      'levels',
      'art',
      'before',
      ['levels', 'art', '.props', '.fx'],
      [
        ['levels', null, 0],
        ['art', null, 1],
      ],
    ],
    [
      'after a nested row',
      'levels',
      'props',
      'after',
      ['art', '.props', '.levels', '.fx'],
      [
        ['art', null, 0],
        ['props', 'art', 0],
        ['levels', 'art', 1],
        ['fx', 'art', 2],
      ],
    ],
    [
      'inside another row, at its end',
      'props',
      'levels',
      'inside',
      ['art', '.fx', 'levels'],
      [
        ['props', 'levels', 0],
        ['fx', 'art', 0],
      ],
    ],
    [
      'to the top level',
      'fx',
      null,
      'root',
      ['art', '.props', 'levels', 'fx'],
      [
        ['art', null, 0],
        ['levels', null, 1],
        ['fx', null, 2],
        ['props', 'art', 0],
      ],
    ],
  ] as const)('a move %s saves both sibling lists in one call', async (_name, dragged, target, zone, rows, updates) => {
    const t = await treeSetup();
    expect(await t.s.projectTree.moveNode(dragged, target, zone, { updateCollectionHierarchy: vi.fn() })).toBe(true);
    expect(t.shape()).toEqual(rows);
    expect(t.hierarchyCalls()).toHaveLength(1);
    expect([...t.hierarchyCalls()[0]].sort()).toEqual([...updates].sort());
    // The records follow, so a rebuild of the tree shows the same rows.
    t.s.projectTree.initializeFromCollections(get(t.s.sortedUserProjectCollections));
    expect(t.shape()).toEqual(rows);
  });

  it.each([
    ['onto itself', 'art', 'art', 'inside'],
    ['into its own branch', 'art', 'props', 'after'],
    ['onto an unknown row', 'art', 'nope', 'before'],
  ] as const)('a move %s changes and sends nothing', async (_name, dragged, target, zone) => {
    const t = await treeSetup();
    const before = t.shape();
    expect(await t.s.projectTree.moveNode(dragged, target, zone, { updateCollectionHierarchy: vi.fn() })).toBe(false);
    expect(t.shape()).toEqual(before);
    expect(t.hierarchyCalls()).toEqual([]);
  });

  it('a move the core refuses restores the rows, the expansion and the records', async () => {
    const t = await treeSetup();
    const before = snapshot(t.s);
    const rows = t.shape();
    t.core.refuse.add('update_project_collection_hierarchy');
    await expect(
      t.s.projectTree.moveNode('levels', 'art', 'inside', { updateCollectionHierarchy: vi.fn() }),
    ).rejects.toThrow('refused');
    expect(t.shape()).toEqual(rows);
    expect(snapshot(t.s)).toEqual(before);
    expect(console.error).toHaveBeenCalledWith(
      '❌ [ProjectsTree] Failed to persist move, rolling back:',
      expect.any(Error),
    );
  });

  it('keeps its expanded rows under its own key, apart from the asset tree', async () => {
    const t = await treeSetup();
    expect(t.storage.data.get(PROJECT_TREE_EXPANDED_KEY)).toBe('["art"]');
    expect(t.storage.data.has('ov_tree_expanded')).toBe(false);
    // A new page reads them back; rows that are gone are dropped on the next rebuild.
    const again = new ProjectCollectionsStore({ projects: writable([]), call: t.core.call, storage: () => t.storage });
    expect([...get(again.projectTree.expanded)]).toEqual(['art']);
    again.projectTree.initializeFromCollections([{ id: 'levels', name: 'Levels' }]);
    expect(t.storage.data.get(PROJECT_TREE_EXPANDED_KEY)).toBe('[]');
  });

  it('reads an unreadable stored value as nothing expanded', () => {
    const storage = memoryStorage({ [PROJECT_TREE_EXPANDED_KEY]: '{not json' });
    const s = new ProjectCollectionsStore({ projects: writable([]), call: fakeCore().call, storage: () => storage });
    expect(get(s.projectTree.expanded).size).toBe(0);
    expect(console.warn).toHaveBeenCalledWith(
      '[CollectionsTree:projects] Failed to load expanded state:',
      expect.any(SyntaxError),
    );
  });
});
