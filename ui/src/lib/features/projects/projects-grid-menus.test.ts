import { writable } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import type { ProjectItem } from '../../repo/project-list';
import type { MenuItem } from '../../stores/context-menu';
import type { Membership, ProjectCollection, ProjectSortDirection } from '../../stores/project-collections.svelte';
import type { ProjectActions } from './project-actions';
import { createProjectsGridMenus } from './projects-grid-menus';
import { ProjectsGrid } from './projects-grid.svelte';

const project = (id: number, name: string): ProjectItem => ({
  id,
  name,
  path: `/h/${name}/${name}.uproject`,
  engineVersion: '5.3',
  hasOrlixLink: false,
  orlixAssetCount: 0,
});
const list = [project(1, 'Alpha'), project(2, 'Bravo'), project(3, 'Charlie')];

function setup(active: string | null = 'project-system:all', collections: { id: string; name: string }[] = []) {
  const grid = new ProjectsGrid({
    projects: writable(list),
    collections: writable<readonly ProjectCollection[]>([]),
    membership: writable<Membership>(new Map()),
    activeId: writable(active),
    search: writable(active === null ? 'a' : ''),
    sortField: writable('name'),
    sortDirection: writable<ProjectSortDirection>('asc'),
    openPaths: writable<ReadonlySet<string>>(new Set()),
    published: writable<number[]>([]),
    load: () => new Promise(() => {}),
    poller: { start: () => {}, stop: () => {} },
    afterRender: async () => {},
    selectCollection: () => {},
    clearCollection: () => {},
  });
  grid.start();
  const actions = {
    toggleFavorites: vi.fn(),
    reveal: vi.fn(),
    copyPath: vi.fn(),
    rescan: vi.fn(),
    addToCollection: vi.fn(),
    newCollectionFrom: vi.fn(),
    removeFromCollection: vi.fn(),
    askRemove: vi.fn(),
  } satisfies ProjectActions;
  let opened: MenuItem[] | null = null;
  const menus = createProjectsGridMenus(
    grid,
    actions,
    {
      scrolled: () => false,
      scrollToTop: () => {},
      activeCollection: () => active,
      userCollections: () => collections,
    },
    { open: (_e, items) => (opened = items) },
  );
  const event = { preventDefault: vi.fn() } as unknown as MouseEvent;
  const choose = (label: string) => opened!.find((i) => i.label === label)!.action!();
  return { grid, actions, menus, event, opened: () => opened, choose };
}

describe('the project menu on the page', () => {
  it('acts on the whole selection when the clicked project is in it, else on the project alone', () => {
    const { grid, actions, menus, event, choose } = setup();
    grid.click(1, {});
    grid.click(3, { ctrlKey: true });
    menus.openProjectMenu(event, 3, list[2]);
    choose('Remove 2 Projects');
    expect(actions.askRemove).toHaveBeenCalledWith([list[0], list[2]]);

    menus.openProjectMenu(event, 2, list[1]);
    expect([...grid.selected]).toEqual([2]);
    choose('Add to Favorites');
    expect(actions.toggleFavorites).toHaveBeenCalledWith([list[1]]);
    choose('Open in Unreal Editor');
    expect(actions.reveal).toHaveBeenCalledWith(list[1].path);
  });

  it('inside a user collection removes from that collection and adds to another', () => {
    const { grid, actions, menus, event, choose, opened } = setup('art', [{ id: 'props', name: 'Props' }]);
    expect(grid.items).toEqual([]);
    // The collection holds none of them here; the menu still binds the one clicked.
    menus.openProjectMenu(event, 1, list[0]);
    choose('Remove from this Collection');
    expect(actions.removeFromCollection).toHaveBeenCalledWith([list[0]], 'art');
    opened()!.find((i) => i.label === 'Add to Collection')!.submenu![0].action!();
    expect(actions.addToCollection).toHaveBeenCalledWith([list[0]], 'props');
  });

  it('opens no background menu when it would be empty; inside a collection it offers Move Back', () => {
    const inside = setup('levels');
    inside.menus.openBackgroundMenu(inside.event);
    // A collection without members shows nothing: only the way back is offered.
    expect(inside.opened()!.map((i) => i.label)).toEqual(['Move Back']);

    // Nothing shown, nothing selected, nothing active: nothing to offer.
    const nothing = setup(null);
    const bare = createProjectsGridMenus(
      { items: [], selection: { selected: [], anchor: null } } as unknown as ProjectsGrid,
      nothing.actions,
      { scrolled: () => false, scrollToTop: () => {}, activeCollection: () => null, userCollections: () => [] },
      { open: () => expect.unreachable('no menu') },
    );
    bare.openBackgroundMenu(nothing.event);
    expect(nothing.event.preventDefault).toHaveBeenCalled();
  });
});
