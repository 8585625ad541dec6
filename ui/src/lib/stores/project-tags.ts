// The project tags for the views that tag projects (the Properties panel in the Projects
// workspace): the live ones, every one including the deleted, and the operations that assign
// and remove them, each followed by a fresh load.
import { writable, type Readable } from 'svelte/store';
import { invoke, type ProjectTagRecord } from '../core/ipc';

const TAG = '[ProjectTags]';

export function createProjectTags(call: typeof invoke = invoke) {
  const live = writable<ProjectTagRecord[]>([]);
  const all = writable<ProjectTagRecord[]>([]);
  const loading = writable(false);

  // Both lists at once; the core answers the deleted ones alone when asked for them.
  async function load(): Promise<void> {
    loading.set(true);
    try {
      const [current, deleted] = await Promise.all([
        call('get_all_project_tags', { includeDeleted: false }),
        call('get_all_project_tags', { includeDeleted: true }),
      ]);
      live.set(current);
      all.set([...current, ...deleted]);
    } catch (e) {
      console.error(`${TAG} Failed to load:`, e);
    } finally {
      loading.set(false);
    }
  }

  async function create(name: string): Promise<ProjectTagRecord | null> {
    try {
      const made = await call('create_project_tag', { name });
      await load();
      return made;
    } catch (e) {
      console.error(`${TAG} Failed to create:`, e);
      return null;
    }
  }

  // Assigns or removes tags of projects, then loads again; answers whether the core agreed.
  async function relink(cmd: 'add_tags_to_projects' | 'remove_tags_from_projects', projectIds: number[], tagIds: number[]): Promise<boolean> {
    try {
      await call(cmd, { projectIds, tagIds });
      await load();
      return true;
    } catch (e) {
      console.error(`${TAG} ${cmd === 'add_tags_to_projects' ? 'Failed to add tags:' : 'Failed to remove tags:'}`, e);
      return false;
    }
  }

  const add = (projectIds: number[], tagIds: number[]) => relink('add_tags_to_projects', projectIds, tagIds);
  const remove = (projectIds: number[], tagIds: number[]) => relink('remove_tags_from_projects', projectIds, tagIds);

  async function idsOf(projectId: number): Promise<number[]> {
    try {
      return await call('get_project_tag_ids', { projectId });
    } catch (e) {
      console.error(`${TAG} Failed to get tag ids:`, e);
      return [];
    }
  }

  return {
    projectTags: { subscribe: live.subscribe } as Readable<ProjectTagRecord[]>,
    allProjectTags: { subscribe: all.subscribe } as Readable<ProjectTagRecord[]>,
    loading: { subscribe: loading.subscribe } as Readable<boolean>,
    load,
    create,
    add,
    remove,
    idsOf,
  };
}

export type ProjectTagsStore = ReturnType<typeof createProjectTags>;

const page = createProjectTags();
export const projectTags = page.projectTags;
export const allProjectTags = page.allProjectTags;
export const projectTagsLoading = page.loading;
export const loadProjectTags = page.load;
export const createProjectTag = page.create;
export const addTagsToProjects = page.add;
export const removeTagsFromProjects = page.remove;
export const getProjectTagIds = page.idsOf;
