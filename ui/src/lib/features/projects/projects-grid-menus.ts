// The Projects grid's menus and card buttons on the page: the background menu, the project
// menu with the selection it acts on, the favourite button and the double-click.
import type { ProjectItem } from '../../repo/project-list';
import { contextMenu, type MenuItem } from '../../stores/context-menu';
import { isSystemProjectCollection } from '../../stores/project-collections.svelte';
import type { ProjectActions } from './project-actions';
import { backgroundMenu, projectMenu, type ProjectEntry } from './project-menus';
import type { ProjectsGrid } from './projects-grid.svelte';

export interface MenuOpener {
  open: (e: MouseEvent, items: MenuItem[]) => void;
}

export interface GridMenuPage {
  scrolled: () => boolean;
  scrollToTop: () => void;
  activeCollection: () => string | null;
  userCollections: () => readonly { id: string; name: string }[];
}

export function createProjectsGridMenus(
  grid: ProjectsGrid,
  actions: ProjectActions,
  page: GridMenuPage,
  menu: MenuOpener = contextMenu,
) {
  function openBackgroundMenu(e: MouseEvent): void {
    const items = backgroundMenu(
      {
        hasProjects: grid.items.some((i) => i.kind === 'project'),
        hasSelection: grid.selection.selected.length > 0,
        scrolled: page.scrolled(),
        hasActiveCollection: page.activeCollection() !== null,
      },
      {
        'select-all': () => grid.selectAll(),
        'deselect-all': () => grid.clear(),
        'scroll-to-top': page.scrollToTop,
        'move-back': () => void grid.moveBack(),
      },
    );
    if (items.length) menu.open(e, items);
    else e.preventDefault();
  }

  function openProjectMenu(e: MouseEvent, id: number, project: ProjectItem): void {
    grid.selectForMenu(id);
    const chosen = grid.selectedProjects();
    const targets = chosen.length > 1 ? chosen : [project];
    const active = page.activeCollection();
    const inUserCollection = active !== null && !isSystemProjectCollection(active);
    const collections = page.userCollections();
    const run = (entry: Exclude<ProjectEntry, 'separator' | 'add-to-collection'>) => {
      switch (entry) {
        case 'favorite':
          return actions.toggleFavorites(targets);
        case 'open':
        case 'reveal':
          return actions.reveal(project.path);
        case 'copy-path':
          return actions.copyPath(project.path);
        case 'new-collection':
          return actions.newCollectionFrom(targets);
        case 'remove-from-collection':
          return active && actions.removeFromCollection(targets, active);
        case 'rescan':
          return actions.rescan(project);
        case 'remove':
          return actions.askRemove(targets);
      }
    };
    menu.open(
      e,
      projectMenu(
        {
          count: targets.length,
          favorite: project.isFavorite === true,
          hasUserCollections: collections.length > 0,
          inUserCollection,
        },
        { run, collections, addTo: (collectionId) => actions.addToCollection(targets, collectionId) },
      ),
    );
  }

  return {
    openBackgroundMenu,
    openProjectMenu,
    toggleFavorite: (project: ProjectItem) => actions.toggleFavorites([project]),
    open: (project: ProjectItem) => actions.reveal(project.path),
  };
}
