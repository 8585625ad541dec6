// What the project menu, the card's favourite button and a double-click do: favourites,
// revealing the project folder, the path to the clipboard, project collections, a rescan, and
// removing projects from the library after a question.
import type { Writable } from 'svelte/store';
import { invoke } from '../../core/ipc';
import type { ProjectItem } from '../../repo/project-list';
import type { ConfirmOptions } from '../../stores/confirm-dialog';
import { newCollectionName, removeQuestion } from './project-menus';

const TAG = '[Projects]';

export interface ProjectActionSources {
  call?: typeof invoke;
  // The shown project list; answers of the core are written into it.
  projects: Writable<ProjectItem[]>;
  confirm: (options: ConfirmOptions) => void;
  writeClipboard: (text: string) => Promise<void>;
  createCollection: (name: string) => Promise<{ id: string } | null>;
  addToCollection: (projectIds: readonly number[], collectionId: string) => Promise<number>;
  removeFromCollection: (projectIds: readonly number[], collectionId: string) => Promise<number>;
  // The member counts follow a removal.
  reloadCollections: () => Promise<void>;
  clearSelection: () => void;
}

// Only projects of the library have an id; the others cannot be changed.
const libraryIds = (projects: readonly ProjectItem[]): number[] =>
  projects.flatMap((p) => (typeof p.id === 'number' ? [p.id] : []));

export function createProjectActions(s: ProjectActionSources) {
  const call = s.call ?? invoke;

  const patch = (id: number, change: Partial<ProjectItem>) =>
    s.projects.update((list) => list.map((p) => (p.id === id ? { ...p, ...change } : p)));

  // Each project is toggled by the core, and its answer (the new state) is what is shown.
  async function toggleFavorites(projects: readonly ProjectItem[]): Promise<void> {
    await Promise.all(
      libraryIds(projects).map(async (projectId) => {
        try {
          const isFavorite = await call('toggle_project_favorite', { projectId });
          patch(projectId, { isFavorite: Boolean(isFavorite) });
        } catch (e) {
          console.error(`${TAG} Toggle favorite failed:`, e);
        }
      }),
    );
  }

  async function reveal(path: string): Promise<void> {
    try {
      await call('reveal_path_in_explorer', { path });
    } catch (e) {
      console.error(`${TAG} Open failed:`, e);
    }
  }

  async function copyPath(path: string): Promise<void> {
    try {
      await s.writeClipboard(path);
    } catch (e) {
      console.error(`${TAG} Copy path failed:`, e);
    }
  }

  async function rescan(project: ProjectItem): Promise<void> {
    try {
      await call('index_project', { projectPath: project.path, projectName: project.name });
    } catch (e) {
      console.error(`${TAG} Rescan failed:`, e);
    }
  }

  async function addToCollection(projects: readonly ProjectItem[], collectionId: string): Promise<void> {
    const ids = libraryIds(projects);
    if (ids.length) await s.addToCollection(ids, collectionId);
  }

  async function newCollectionFrom(projects: readonly ProjectItem[]): Promise<void> {
    const made = await s.createCollection(newCollectionName(projects));
    if (made) await addToCollection(projects, made.id);
  }

  async function removeFromCollection(projects: readonly ProjectItem[], collectionId: string): Promise<void> {
    const ids = libraryIds(projects);
    if (ids.length) await s.removeFromCollection(ids, collectionId);
  }

  // Asks first. Each removal runs on its own; a removed project leaves the shown list, and the
  // collections' counts are read again once all have answered.
  function askRemove(projects: readonly ProjectItem[]): void {
    const ids = libraryIds(projects);
    if (!ids.length) return;
    s.confirm({
      ...removeQuestion(projects),
      confirmLabel: 'Remove',
      cancelLabel: 'Cancel',
      variant: 'danger',
      onConfirm: () => {
        const removals = ids.map((projectId) =>
          call('delete_project', { projectId }).then(
            () => s.projects.update((list) => list.filter((p) => p.id !== projectId)),
            (e: unknown) => console.error(`${TAG} Delete failed:`, e),
          ),
        );
        void Promise.all(removals).then(() => s.reloadCollections());
        s.clearSelection();
      },
    });
  }

  return {
    toggleFavorites,
    reveal,
    copyPath,
    rescan,
    addToCollection,
    newCollectionFrom,
    removeFromCollection,
    askRemove,
  };
}

export type ProjectActions = ReturnType<typeof createProjectActions>;
