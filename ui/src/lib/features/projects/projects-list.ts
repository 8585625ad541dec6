// What the Projects workspace's grid shows: the projects of the active project collection (or
// of the whole list while searching), filtered by the search text and sorted, after the folder
// cards of the project collections below the active one. The interface holds every project, so
// all of it is decided here.
import type { Membership, ProjectCollection, ProjectSortDirection } from '../../stores/project-collections.svelte';
import { isSystemProjectCollection, PROJECT_SYSTEM_IDS } from '../../stores/project-collections.svelte';

// The fields of a project record the list reads.
export interface ListedProject {
  id?: number | null;
  name: string;
  path: string;
  engineVersion?: string | null;
  orlixAssetCount?: number;
  isFavorite?: boolean;
}

export interface ShownProject<P extends ListedProject> {
  // The library's id; a project read from disk only gets a negative key from its position,
  // which no library id can take.
  id: number;
  project: P;
}

export interface ProjectsView {
  activeId: string | null;
  membership: Membership;
  search: string;
  sortField: string;
  sortDirection: ProjectSortDirection;
}

export const projectKey = (p: ListedProject, position: number): number =>
  typeof p.id === 'number' ? p.id : -(position + 1);

function inScope(
  key: number,
  p: ListedProject,
  activeId: string | null,
  membership: Membership,
  searching: boolean,
): boolean {
  switch (activeId) {
    case null:
      return searching;
    case PROJECT_SYSTEM_IDS.ALL:
      return true;
    case PROJECT_SYSTEM_IDS.FAVORITES:
      return p.isFavorite === true;
    case PROJECT_SYSTEM_IDS.UNSORTED:
      // Only library projects can join a collection; the Unsorted count counts the same ones.
      if (key < 0) return false;
      for (const ids of membership.values()) if (ids.has(key)) return false;
      return true;
    case PROJECT_SYSTEM_IDS.TRASH:
      return false;
    default:
      return membership.get(activeId)?.has(key) ?? false;
  }
}

// Case is ignored the same way in every locale.
const matches = (p: ListedProject, needle: string): boolean =>
  [p.name, p.path, p.engineVersion ?? ''].some((text) => text.toLowerCase().includes(needle));

const byName = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
// Versions compare part by part as numbers, so 5.10 follows 5.9.
const byVersion = new Intl.Collator('en', { numeric: true });

type Compare = (a: ListedProject, b: ListedProject) => number;

const COMPARE: Record<string, Compare> = {
  name: (a, b) => byName.compare(a.name, b.name),
  assets: (a, b) => (a.orlixAssetCount ?? 0) - (b.orlixAssetCount ?? 0),
  engine: (a, b) => byVersion.compare(a.engineVersion ?? '', b.engineVersion ?? ''),
};

export function shownProjects<P extends ListedProject>(projects: readonly P[], view: ProjectsView): ShownProject<P>[] {
  const needle = view.search.trim().toLowerCase();
  const searching = needle !== '';
  const out: ShownProject<P>[] = [];
  projects.forEach((project, position) => {
    const id = projectKey(project, position);
    if (inScope(id, project, view.activeId, view.membership, searching) && (!searching || matches(project, needle)))
      out.push({ id, project });
  });
  // The records carry no time to sort by date, so the Date sort keeps the list's order.
  if (view.sortField === 'date') return out;
  const compare = COMPARE[view.sortField] ?? COMPARE.name;
  const sign = view.sortDirection === 'desc' ? -1 : 1;
  return out.sort((a, b) => sign * compare(a.project, b.project));
}

export interface ProjectFolderCard {
  id: string;
  name: string;
  itemCount: number;
  parentId: string | null;
  color?: string;
  coverPath: null;
  isSystem: false;
}

// The folder cards before the projects: none while searching or inside a system entry; the
// top-level collections with none active; else the active collection's children. `collections`
// come in the order the tree shows them.
export function projectFolderCards(
  collections: readonly ProjectCollection[],
  activeId: string | null,
  search: string,
): ProjectFolderCard[] {
  if (search.trim() !== '' || isSystemProjectCollection(activeId)) return [];
  return collections
    .filter((c) => c.parentId === activeId)
    .map((c) => {
      const card: ProjectFolderCard = {
        id: c.id,
        name: c.name,
        itemCount: c.projectCount,
        parentId: c.parentId,
        coverPath: null,
        isSystem: false,
      };
      if (c.color !== undefined) card.color = c.color;
      return card;
    });
}

export type ProjectGridItem<P extends ListedProject> =
  { kind: 'folder'; folder: ProjectFolderCard } | ({ kind: 'project' } & ShownProject<P>);

// The folder cards first, then the projects.
export function projectGridItems<P extends ListedProject>(
  projects: readonly P[],
  collections: readonly ProjectCollection[],
  view: ProjectsView,
): ProjectGridItem<P>[] {
  return [
    ...projectFolderCards(collections, view.activeId, view.search).map((folder) => ({
      kind: 'folder' as const,
      folder,
    })),
    ...shownProjects(projects, view).map((p) => ({ kind: 'project' as const, ...p })),
  ];
}

// The text over an empty grid: only once loaded and inside a project collection; with none
// active the empty grid stays blank until a search.
export function projectsEmptyText(
  itemCount: number,
  loading: boolean,
  activeId: string | null,
  search: string,
): string | null {
  if (itemCount > 0 || loading || activeId === null) return null;
  return search.trim() !== '' ? 'No matching projects' : 'No projects found';
}
