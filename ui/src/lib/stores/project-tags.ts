// The project tags for the views that tag projects (the Properties panel in the Projects
// workspace): the live ones, every one including the deleted, and the operations that assign
// and remove them, each followed by a fresh load.
import { readonly, writable, type Readable } from 'svelte/store';
import { invoke, type ProjectTagRecord } from '../core/ipc';

const TAG = '[ProjectTags]';

export class ProjectTags {
  readonly #call: typeof invoke;
  readonly #live = writable<ProjectTagRecord[]>([]);
  readonly #all = writable<ProjectTagRecord[]>([]);
  readonly #loading = writable(false);
  readonly projectTags: Readable<ProjectTagRecord[]> = readonly(this.#live);
  readonly allProjectTags: Readable<ProjectTagRecord[]> = readonly(this.#all);
  readonly loading: Readable<boolean> = readonly(this.#loading);

  constructor(call: typeof invoke = invoke) {
    this.#call = call;
  }

  // Both lists at once; the core answers the deleted ones alone when asked for them.
  load = async (): Promise<void> => {
    this.#loading.set(true);
    try {
      const [current, deleted] = await Promise.all([
        this.#call('get_all_project_tags', { includeDeleted: false }),
        this.#call('get_all_project_tags', { includeDeleted: true }),
      ]);
      this.#live.set(current);
      this.#all.set([...current, ...deleted]);
    } catch (e) {
      console.error(`${TAG} Failed to load:`, e);
    } finally {
      this.#loading.set(false);
    }
  };

  create = async (name: string): Promise<ProjectTagRecord | null> => {
    try {
      const made = await this.#call('create_project_tag', { name });
      await this.load();
      return made;
    } catch (e) {
      console.error(`${TAG} Failed to create:`, e);
      return null;
    }
  };

  // Assigns or removes tags of projects, then loads again; answers whether the core agreed.
  async #relink(
    cmd: 'add_tags_to_projects' | 'remove_tags_from_projects',
    projectIds: number[],
    tagIds: number[],
  ): Promise<boolean> {
    try {
      await this.#call(cmd, { projectIds, tagIds });
      await this.load();
      return true;
    } catch (e) {
      console.error(`${TAG} ${cmd === 'add_tags_to_projects' ? 'Failed to add tags:' : 'Failed to remove tags:'}`, e);
      return false;
    }
  }

  add = (projectIds: number[], tagIds: number[]): Promise<boolean> =>
    this.#relink('add_tags_to_projects', projectIds, tagIds);
  remove = (projectIds: number[], tagIds: number[]): Promise<boolean> =>
    this.#relink('remove_tags_from_projects', projectIds, tagIds);

  idsOf = async (projectId: number): Promise<number[]> => {
    try {
      return await this.#call('get_project_tag_ids', { projectId });
    } catch (e) {
      console.error(`${TAG} Failed to get tag ids:`, e);
      return [];
    }
  };
}

const page = new ProjectTags();
export const projectTags = page.projectTags;
export const allProjectTags = page.allProjectTags;
export const projectTagsLoading = page.loading;
export const loadProjectTags = page.load;
export const createProjectTag = page.create;
export const addTagsToProjects = page.add;
export const removeTagsFromProjects = page.remove;
export const getProjectTagIds = page.idsOf;
