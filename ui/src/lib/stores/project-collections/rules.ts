// The project collections' plain rules: the system entries and their counts, the record the
// page keeps for a core record, the order of the user collections, new ids and the sort toggle.
import type { ProjectCollectionRecord } from '../../core/ipc';
import { drawableColor } from '../../repo/stored-color';

export const PROJECT_SYSTEM_IDS = {
  ALL: 'project-system:all',
  FAVORITES: 'project-system:favorites',
  UNSORTED: 'project-system:unsorted',
  TRASH: 'project-system:trash',
} as const;

const SYSTEM_IDS: ReadonlySet<string> = new Set(Object.values(PROJECT_SYSTEM_IDS));

export const isSystemProjectCollection = (id: string | null | undefined): boolean => !!id && SYSTEM_IDS.has(id);

export interface ProjectCollection {
  id: string;
  name: string;
  color?: string;
  parentId: string | null;
  // Both the core's member count.
  projectCount: number;
  itemCount: number;
  order: number;
  createdAt: number;
  updatedAt: number;
}

export function toProjectCollection(r: ProjectCollectionRecord): ProjectCollection {
  const c: ProjectCollection = {
    id: r.id,
    name: r.name,
    parentId: r.parentId ?? null,
    projectCount: r.count,
    itemCount: r.count,
    order: r.orderIndex,
    createdAt: r.createdAt,
    updatedAt: r.updatedAt,
  };
  const color = drawableColor(r.color);
  if (color !== null) c.color = color;
  return c;
}

// By position among siblings, then by name in the user's locale.
export function sortedByOrder(list: readonly ProjectCollection[]): ProjectCollection[] {
  return [...list].sort((a, b) => a.order - b.order || a.name.localeCompare(b.name));
}

// What the counts read of a project; a project read from disk only has no id yet.
export interface CountedProject {
  id?: number | null;
  isFavorite?: boolean;
}

export type Membership = ReadonlyMap<string, ReadonlySet<number>>;

export interface ProjectSystemCounts {
  all: number;
  favorites: number;
  unsorted: number;
  trash: number;
}

// Unsorted counts the projects with an id that no project collection holds.
export function systemCounts(projects: readonly CountedProject[], membership: Membership): ProjectSystemCounts {
  const member = new Set<number>();
  for (const ids of membership.values()) for (const id of ids) member.add(id);
  let favorites = 0;
  let unsorted = 0;
  for (const p of projects) {
    if (p.isFavorite === true) favorites++;
    if (typeof p.id === 'number' && !member.has(p.id)) unsorted++;
  }
  return { all: projects.length, favorites, unsorted, trash: 0 };
}

export interface ProjectSystemEntry {
  id: string;
  name: string;
  icon: string;
  description: string;
  count: number;
}

const ENTRIES = [
  { id: PROJECT_SYSTEM_IDS.ALL, name: 'All', icon: 'grid', description: 'All UE projects', key: 'all' },
  {
    id: PROJECT_SYSTEM_IDS.FAVORITES,
    name: 'Favorites',
    icon: 'star',
    description: 'Favorite projects',
    key: 'favorites',
  },
  {
    id: PROJECT_SYSTEM_IDS.UNSORTED,
    name: 'Unsorted',
    icon: 'folder-question',
    description: 'Projects not in any collection',
    key: 'unsorted',
  },
  { id: PROJECT_SYSTEM_IDS.TRASH, name: 'Trash', icon: 'trash', description: 'Archived projects', key: 'trash' },
] as const;

export function projectSystemEntries(counts: ProjectSystemCounts): ProjectSystemEntry[] {
  return ENTRIES.map(({ key, ...e }) => ({ ...e, count: counts[key] }));
}

// "pcol-" + the time in milliseconds + "-" + six base-36 characters.
export function newProjectCollectionId(now: number, random: number): string {
  const tail = Math.floor(random * 36 ** 6)
    .toString(36)
    .padStart(6, '0')
    .slice(-6);
  return `pcol-${now}-${tail}`;
}

export type ProjectSortField = 'name' | 'date' | 'assets' | 'engine';
export type ProjectSortDirection = 'asc' | 'desc';

// The same field flips the direction; another field starts ascending.
export function toggledSort(
  current: { field: ProjectSortField; direction: ProjectSortDirection },
  field: ProjectSortField,
): { field: ProjectSortField; direction: ProjectSortDirection } {
  if (current.field === field) return { field, direction: current.direction === 'asc' ? 'desc' : 'asc' };
  return { field, direction: 'asc' };
}

// The project list's sort buttons and what the active one shows for each direction.
export const PROJECT_SORT_BUTTONS: readonly { field: ProjectSortField; label: string; asc: string; desc: string }[] = [
  { field: 'name', label: 'Name', asc: 'A-Z', desc: 'Z-A' },
  { field: 'date', label: 'Date', asc: 'Old', desc: 'New' },
  { field: 'assets', label: 'Assets', asc: '0→9', desc: '9→0' },
  { field: 'engine', label: 'Engine', asc: '4→5', desc: '5→4' },
];

export const projectDirectionLabel = (field: ProjectSortField, direction: ProjectSortDirection): string =>
  PROJECT_SORT_BUTTONS.find((b) => b.field === field)?.[direction] ?? '';
