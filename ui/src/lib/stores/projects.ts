// The registered projects as the core lists them from the database. The gallery's focus sync
// looks up the focused project's path here and fills the list when it is still empty.
import { writable, type Writable } from 'svelte/store';
import { invoke, type ProjectRecord } from '../core/ipc';

export interface ProjectsStore extends Writable<ProjectRecord[]> {
  // Replaces the list with the core's; a failure leaves it as it was and rejects.
  reloadFromDb(): Promise<void>;
}

export function createProjectsStore(fetch: () => Promise<ProjectRecord[]>): ProjectsStore {
  const list = writable<ProjectRecord[]>([]);
  return {
    ...list,
    async reloadFromDb() {
      list.set((await fetch()) ?? []);
    },
  };
}

export const projectsStore = createProjectsStore(() => invoke('get_projects_from_db'));
