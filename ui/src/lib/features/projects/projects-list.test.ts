import { describe, expect, it } from 'vitest';
import type { ProjectCollection } from '../../stores/project-collections.svelte';
import {
  projectFolderCards,
  projectGridItems,
  projectsEmptyText,
  shownProjects,
  type ListedProject,
  type ProjectsView,
} from './projects-list';

const projects: ListedProject[] = [
  {
    id: 1,
    name: 'Shooter',
    path: '/h/Games/Shooter/Shooter.uproject',
    engineVersion: '5.3',
    orlixAssetCount: 120,
    isFavorite: true,
  },
  {
    id: 2,
    name: 'city_sample',
    path: '/h/Samples/CitySample/CitySample.uproject',
    engineVersion: '5.4',
    orlixAssetCount: 0,
  },
  {
    id: 3,
    name: 'Arena',
    path: '/h/Games/Arena/Arena.uproject',
    engineVersion: '4.27',
    orlixAssetCount: 1500,
    isFavorite: true,
  },
  { id: 4, name: 'Project10', path: '/h/p/Project10.uproject', engineVersion: '5.10', orlixAssetCount: 3 },
  { id: 5, name: 'project2', path: '/h/p/project2.uproject', engineVersion: null },
  // Found on disk, not in the library yet.
  { name: 'Loose', path: '/h/Loose/Loose.uproject', engineVersion: '5.1' },
];

const membership = new Map<string, ReadonlySet<number>>([
  ['art', new Set([1, 3])],
  ['props', new Set([3])],
  ['levels', new Set()],
]);

const view = (over: Partial<ProjectsView>): ProjectsView => ({
  activeId: 'project-system:all',
  membership,
  search: '',
  sortField: 'name',
  sortDirection: 'asc',
  ...over,
});
const names = (over: Partial<ProjectsView>) => shownProjects(projects, view(over)).map((s) => s.project.name);

const LIST_ORDER = ['Shooter', 'city_sample', 'Arena', 'Project10', 'project2', 'Loose'];

describe('the projects shown', () => {
  it.each([
    ['no collection and no search: nothing', null, '', []],
    ['no collection with a search: matches from every project', null, 'shoot', ['Shooter']],
    ['All', 'project-system:all', '', ['Arena', 'city_sample', 'Loose', 'project2', 'Project10', 'Shooter']],
    ['Favorites', 'project-system:favorites', '', ['Arena', 'Shooter']],
    [
      'Unsorted: library projects in no collection',
      'project-system:unsorted',
      '',
      ['city_sample', 'project2', 'Project10'],
    ],
    ['Trash', 'project-system:trash', '', []],
    ['a user collection: its members', 'art', '', ['Arena', 'Shooter']],
    ['a user collection with no members', 'levels', '', []],
    ['a collection that is gone', 'gone', '', []],
    ['a search inside a collection stays in it', 'art', 'city', []],
  ])('%s', (_name, activeId, search, expected) => {
    expect(names({ activeId, search })).toEqual(expected);
  });

  it.each([
    ['trimmed, in any case', '  ARENA ', ['Arena']],
    ['in the path', '/h/p/', ['project2', 'Project10']],
    ['in the engine version', '5.1', ['Loose', 'Project10']],
    ['a blank search is no search', '   ', ['Arena', 'city_sample', 'Loose', 'project2', 'Project10', 'Shooter']],
    ['nothing matching', 'zzz', []],
  ])('a search matches %s', (_name, search, expected) => {
    expect(names({ search })).toEqual(expected);
  });

  it.each([
    ['name', 'desc', ['Shooter', 'Project10', 'project2', 'Loose', 'city_sample', 'Arena']],
    // Projects without a count count 0; ties keep the list's order either way.
    ['assets', 'asc', ['city_sample', 'project2', 'Loose', 'Project10', 'Shooter', 'Arena']],
    ['assets', 'desc', ['Arena', 'Shooter', 'Project10', 'city_sample', 'project2', 'Loose']],
    ['engine', 'asc', ['project2', 'Arena', 'Loose', 'Shooter', 'city_sample', 'Project10']],
    ['engine', 'desc', ['Project10', 'city_sample', 'Shooter', 'Loose', 'Arena', 'project2']],
    ['date', 'asc', LIST_ORDER],
    ['date', 'desc', LIST_ORDER],
    ['an unknown field sorts by name', 'asc', ['Arena', 'city_sample', 'Loose', 'project2', 'Project10', 'Shooter']],
  ] as const)('sorted by %s %s', (sortField, sortDirection, expected) => {
    expect(names({ sortField, sortDirection })).toEqual(expected);
  });

  it('keys a project with no library id by its position, apart from every library id', () => {
    const shown = shownProjects(projects, view({ sortField: 'date' }));
    expect(shown.map((s) => s.id)).toEqual([1, 2, 3, 4, 5, -6]);
    expect(shown[5].project).toBe(projects[5]);
  });
});

const coll = (id: string, parentId: string | null, color?: string): ProjectCollection => ({
  id,
  name: id.toUpperCase(),
  parentId,
  projectCount: membership.get(id)?.size ?? 0,
  itemCount: 0,
  order: 0,
  createdAt: 0,
  updatedAt: 0,
  ...(color ? { color } : {}),
});
const collections = [coll('art', null, '#ff0000'), coll('props', 'art'), coll('levels', null)];

describe('the folder cards', () => {
  it.each([
    ['the top-level collections with none active', null, '', ['art', 'levels']],
    ['none while searching', null, 'a', []],
    ['the children of the active collection', 'art', '', ['props']],
    ['none under a collection without children', 'levels', '', []],
    ['none inside a system entry', 'project-system:all', '', []],
  ])('%s', (_name, activeId, search, expected) => {
    expect(projectFolderCards(collections, activeId, search).map((f) => f.id)).toEqual(expected);
  });

  it('shows the member count and colour with no cover, before the projects', () => {
    const items = projectGridItems(projects, collections, view({ activeId: 'art' }));
    expect(items.map((i) => (i.kind === 'folder' ? `folder:${i.folder.id}` : i.project.name))).toEqual([
      'folder:props',
      'Arena',
      'Shooter',
    ]);
    expect(projectFolderCards(collections, null, '')[0]).toEqual({
      id: 'art',
      name: 'ART',
      itemCount: 2,
      parentId: null,
      color: '#ff0000',
      coverPath: null,
      isSystem: false,
    });
  });
});

describe('the empty grid', () => {
  it.each([
    ['a collection with nothing in it', 0, false, 'levels', '', 'No projects found'],
    ['a search that finds nothing', 0, false, 'project-system:all', 'zzz', 'No matching projects'],
    ['a blank search is no search', 0, false, 'project-system:all', '  ', 'No projects found'],
    ['still loading', 0, true, 'levels', '', null],
    ['no collection active', 0, false, null, 'zzz', null],
    ['something shown', 1, false, 'levels', '', null],
  ])('%s', (_name, count, loading, activeId, search, text) => {
    expect(projectsEmptyText(count, loading, activeId, search)).toBe(text);
  });
});
