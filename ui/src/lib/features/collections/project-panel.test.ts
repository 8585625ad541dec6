import { get, writable } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import type { invoke } from '../../core/ipc';
import { ProjectCollectionsStore, type CountedProject } from '../../stores/project-collections.svelte';
import { NewCollectionRow, CollectionRename, f2Renames, pressClears } from './collections-panel';
import { createProjectPanel, projectPressState, projectRenameTargets } from './project-panel';

const record = (id: string, name: string) => ({
  id,
  name,
  parentId: null,
  orderIndex: 0,
  color: null,
  count: 0,
  createdAt: 1,
  updatedAt: 1,
});

// A page's project collections over a core holding `pcol-a` (projects 1 and 2) and `pcol-b`;
// `refuse` names the commands the core answers with an error.
function panelFixture(refuse: string[] = []) {
  const projects = writable<CountedProject[]>([
    { id: 1, isFavorite: true },
    { id: 2 },
    { id: 3, isFavorite: true },
    { id: 4 },
  ]);
  const call = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    if (refuse.includes(cmd)) throw new Error(`${cmd} refused`);
    switch (cmd) {
      case 'list_project_collections':
        return [record('pcol-a', 'Alpha'), record('pcol-b', 'Beta')];
      case 'get_project_collection_members':
        return args.collectionId === 'pcol-a' ? [1, 2] : [];
      case 'create_project_collection':
        return record(args.id as string, args.name as string);
      default:
        return true;
    }
  });
  const store = new ProjectCollectionsStore({
    projects,
    call: call as unknown as typeof invoke,
    storage: () => undefined,
  });
  const searchQuery = writable('');
  const startRename = vi.fn();
  const panel = createProjectPanel({
    store,
    searchQuery,
    dialog: { confirmDelete: vi.fn() },
    startRename,
    clock: { setTimeout: (fn) => fn() },
  });
  return { projects, call, store, searchQuery, startRename, panel };
}

describe('what F2 renames in the Projects workspace', () => {
  it.each([
    [[], null, []],
    [[], 'project-system:all', []], // a system entry is never renamed
    [[], 'project-system:unsorted', []],
    [[], 'pcol-a', ['pcol-a']], // a chosen row is active, with nothing in the selected list
    [['pcol-a', 'pcol-c'], 'pcol-a', ['pcol-a', 'pcol-c']], // a branch chosen by double-click
  ])('selected %j, active %s → %j', (selected, active, expected) => {
    expect(projectRenameTargets(selected, active)).toEqual(expected);
  });

  it('renames one chosen row, and nothing when a branch of two is chosen', () => {
    const gate = { newRowOpen: false, renaming: false, gridHasSelection: false };
    expect(f2Renames({ ...gate, selected: projectRenameTargets([], 'pcol-a') })).toBe('pcol-a');
    expect(f2Renames({ ...gate, selected: projectRenameTargets(['pcol-a', 'pcol-c'], 'pcol-a') })).toBeNull();
  });
});

describe('a press on the empty space of the Projects panel', () => {
  it.each([
    [[], 'project-system:all', false], // All is where clearing leads: nothing to clear
    [[], null, false],
    [[], 'project-system:favorites', true],
    [[], 'pcol-a', true],
    [['pcol-a'], 'project-system:all', true],
  ])('selected %j, active %s clears: %s', (selected, active, clears) => {
    const state = projectPressState(selected, active);
    expect(pressClears(null, state.selected.length, state.activeId)).toBe(clears);
  });
});

describe('the Projects panel over the project collections', () => {
  it('shows the system counts of the project list, marks the active entry, and follows new projects', async () => {
    const { store, projects, panel } = panelFixture();
    await store.loadProjectCollections();
    panel.choose('project-system:unsorted');
    const shown = () => get(panel.entries).map((e) => [e.name, e.itemCount, e.isActive]);
    // Unsorted: projects 3 and 4 belong to no collection, 3 although it is a favourite.
    expect(shown()).toEqual([
      ['All', 4, false],
      ['Favorites', 2, false],
      ['Unsorted', 2, true],
      ['Trash', 0, false],
    ]);
    projects.update((list) => [...list, { id: 5 }]);
    await store.addProjectsToCollection([3], 'pcol-b');
    expect(shown().slice(0, 3)).toEqual([
      ['All', 5, false],
      ['Favorites', 2, false],
      ['Unsorted', 2, true],
    ]);
  });

  it('choosing an entry or a row ends the search and makes it the one active collection', () => {
    const { store, searchQuery, panel } = panelFixture();
    store.selectedProjectCollectionIds.set(['pcol-a', 'pcol-b']);
    searchQuery.set('shooter');
    panel.choose('project-system:favorites');
    expect([get(searchQuery), get(store.activeProjectCollectionId), get(store.selectedProjectCollectionIds)]).toEqual([
      '',
      'project-system:favorites',
      [],
    ]);
    panel.applySelection({ nodeId: 'pcol-b', modifiers: { ctrlKey: true, metaKey: false, shiftKey: false } });
    expect([get(store.activeProjectCollectionId), get(store.selectedProjectCollectionIds)]).toEqual(['pcol-b', []]);
  });

  it('the new-collection row creates a project collection and closes, also when the core refuses', async () => {
    for (const refuse of [[], ['create_project_collection']]) {
      const { store, call, panel } = panelFixture(refuse);
      const selectAlone = vi.fn();
      const row = new NewCollectionRow({ createCollection: panel.create, selectAlone });
      row.open();
      row.setText('  Racing  ');
      await row.commit();
      expect(get(row)).toEqual({ open: false, text: '' });
      expect(selectAlone).not.toHaveBeenCalled();
      const sent = call.mock.calls.find(([cmd]) => cmd === 'create_project_collection')?.[1] as {
        id: string;
        name: string;
      };
      expect(sent.name).toBe('Racing');
      expect(sent.id).toMatch(/^pcol-\d+-[0-9a-z]{6}$/);
      expect(get(store.userProjectCollections).map((c) => c.name)).toEqual(refuse.length ? [] : ['Racing']);
    }
  });

  it('a rename the core refuses ends the rename and keeps the name', async () => {
    const { store, panel } = panelFixture(['rename_project_collection']);
    await store.loadProjectCollections();
    const rename = new CollectionRename({ rename: panel.rename });
    rename.start('pcol-a', 'Alpha');
    await rename.commit('pcol-a', 'Gamma');
    expect(get(rename)).toBeNull();
    expect(panel.nameOf('pcol-a')).toBe('Alpha');
  });

  it('the menu\'s "Rename" opens the box with the collection\'s name', async () => {
    const { store, startRename, panel } = panelFixture();
    await store.loadProjectCollections();
    panel.menuFor('pcol-b')[0].action?.();
    expect(startRename).toHaveBeenCalledWith('pcol-b', 'Beta');
  });
});
