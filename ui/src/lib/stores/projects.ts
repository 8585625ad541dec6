// The projects the views show: the registered projects from the library, or those the
// discovery scan found (the project scanner fills it). The gallery's focus sync looks up the
// focused project's path here and fills the list when it is still empty.
import { writable, type Writable } from 'svelte/store';
import { invoke, type ProjectRecord } from '../core/ipc';
import { dedupeProjects, fromLibraryRecord, withProject, type ProjectItem } from '../repo/project-list';
import { projectList } from '../repo/project-scanner';

export type { ProjectItem } from '../repo/project-list';

export interface ProjectsStore extends Writable<ProjectItem[]> {
  // Replaces the list with the core's; a failure leaves it as it was and rejects.
  reloadFromDb(): Promise<void>;
  // Appends a project unless the list holds its project file already.
  addProject(project: ProjectItem): void;
}

export function createProjectsStore(
  fetch: () => Promise<ProjectRecord[]>,
  list: Writable<ProjectItem[]> = writable<ProjectItem[]>([]),
): ProjectsStore {
  return {
    ...list,
    async reloadFromDb() {
      list.set(dedupeProjects(((await fetch()) ?? []).map(fromLibraryRecord)));
    },
    addProject(project) {
      list.update((projects) => withProject(projects, project));
    },
  };
}

export const projectsStore = createProjectsStore(() => invoke('get_projects_from_db'), projectList);
