// The menus of the Projects workspace's grid: the background menu and the project card menu,
// first as plain entries decided from the situation, then as menu items bound to actions.
import type { MenuItem } from '../../stores/context-menu';
import { quotedName } from '../../core/visible-name';

export interface BackgroundCase {
  // Projects are shown.
  hasProjects: boolean;
  // Some project is selected.
  hasSelection: boolean;
  scrolled: boolean;
  // A project collection is active.
  hasActiveCollection: boolean;
}

export type BackgroundEntry = 'select-all' | 'deselect-all' | 'scroll-to-top' | 'move-back' | 'separator';

const BACKGROUND_LABELS: Record<Exclude<BackgroundEntry, 'separator'>, string> = {
  'select-all': 'Select All',
  'deselect-all': 'Deselect All',
  'scroll-to-top': 'Scroll to Top',
  'move-back': 'Move Back',
};

// Empty when no menu should open.
export function backgroundEntries(c: BackgroundCase): BackgroundEntry[] {
  const out: BackgroundEntry[] = [];
  if (c.hasProjects) out.push('select-all');
  if (c.hasSelection) out.push('deselect-all');
  const section = (entry: BackgroundEntry) => {
    if (out.length) out.push('separator');
    out.push(entry);
  };
  if (c.scrolled) section('scroll-to-top');
  if (c.hasActiveCollection) section('move-back');
  return out;
}

export function backgroundMenu(
  c: BackgroundCase,
  act: Record<Exclude<BackgroundEntry, 'separator'>, () => void>,
): MenuItem[] {
  return backgroundEntries(c).map((e) =>
    e === 'separator' ? { isSeparator: true } : { label: BACKGROUND_LABELS[e], action: act[e] },
  );
}

export interface ProjectMenuCase {
  // The number of selected projects once the right-click has selected (k).
  count: number;
  // The clicked project is a favourite.
  favorite: boolean;
  // User project collections exist.
  hasUserCollections: boolean;
  // The active project collection is a user one.
  inUserCollection: boolean;
}

export type ProjectEntry =
  | 'favorite'
  | 'open'
  | 'reveal'
  | 'copy-path'
  | 'add-to-collection'
  | 'new-collection'
  | 'remove-from-collection'
  | 'rescan'
  | 'remove'
  | 'separator';

export function projectEntries(c: ProjectMenuCase): ProjectEntry[] {
  const single = c.count <= 1;
  const out: ProjectEntry[] = ['favorite', 'separator'];
  if (single) out.push('open');
  out.push('reveal');
  if (single) out.push('copy-path');
  if (c.hasUserCollections) out.push('add-to-collection');
  out.push('new-collection');
  if (c.inUserCollection) out.push('remove-from-collection');
  out.push('separator');
  if (single) out.push('rescan');
  out.push('remove');
  return out;
}

export function projectEntryLabel(entry: Exclude<ProjectEntry, 'separator'>, c: ProjectMenuCase): string {
  switch (entry) {
    case 'favorite':
      return c.favorite ? 'Remove from Favorites' : 'Add to Favorites';
    case 'open':
      return 'Open in Unreal Editor';
    case 'reveal':
      return 'Reveal in Explorer';
    case 'copy-path':
      return 'Copy Path';
    case 'add-to-collection':
      return 'Add to Collection';
    case 'new-collection':
      return 'New Collection from Selection';
    case 'remove-from-collection':
      return 'Remove from this Collection';
    case 'rescan':
      return 'Rescan Project';
    case 'remove':
      return c.count > 1 ? `Remove ${c.count} Projects` : 'Remove from List';
  }
}

export interface ProjectMenuActions {
  run: (entry: Exclude<ProjectEntry, 'separator' | 'add-to-collection'>) => unknown;
  // The user project collections a choice of "Add to Collection" may target.
  collections: readonly { id: string; name: string }[];
  addTo: (collectionId: string) => unknown;
}

export function projectMenu(c: ProjectMenuCase, a: ProjectMenuActions): MenuItem[] {
  return projectEntries(c).map((e): MenuItem => {
    if (e === 'separator') return { isSeparator: true };
    const label = projectEntryLabel(e, c);
    if (e === 'add-to-collection')
      return {
        label,
        submenu: a.collections.map((col) => ({ id: col.id, label: col.name, action: () => a.addTo(col.id) })),
      };
    return { label, action: () => a.run(e) };
  });
}

// The name a collection made from the selection gets: the project's own name, or the count.
export const newCollectionName = (projects: readonly { name: string }[]): string =>
  projects.length > 1 ? `${projects.length} Projects` : (projects[0]?.name ?? 'New Collection');

// The question before projects leave the library.
export function removeQuestion(projects: readonly { name: string }[]): { title: string; message: string } {
  if (projects.length > 1)
    return {
      title: `Remove ${projects.length} Projects`,
      message: `Remove ${projects.length} projects from the library? Their assets will also be removed.`,
    };
  return {
    title: 'Remove Project',
    message: `Remove ${quotedName(projects[0]?.name ?? '')} from the library? Its assets will also be removed.`,
  };
}
