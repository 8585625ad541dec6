// The Properties panel's view of one project in the Projects workspace: what its fields read,
// and its tags with the add input.
import { derived, get, writable, type Readable } from 'svelte/store';
import type { ProjectTagRecord } from '../../core/ipc';
import { isProjectRunning } from '../../repo/open-projects';
import type { ProjectItem } from '../../repo/project-list';

export interface ProjectFacts {
  running: boolean;
  status: 'Running in UE' | 'Not running';
  // "Unreal Engine " and the version, when it is known.
  engine: string | null;
  assets: string;
  favorite: 'Yes' | 'No';
}

export function projectFacts(project: ProjectItem, openPaths: ReadonlySet<string>, formatNumber: (n: number) => string = (n) => n.toLocaleString()): ProjectFacts {
  const running = isProjectRunning(openPaths, project.path);
  const count = Number.isFinite(project.orlixAssetCount) ? project.orlixAssetCount : 0;
  return {
    running,
    status: running ? 'Running in UE' : 'Not running',
    engine: project.engineVersion ? `Unreal Engine ${project.engineVersion}` : null,
    assets: count > 0 ? `${formatNumber(count)} assets` : 'No indexed assets',
    favorite: project.isFavorite ? 'Yes' : 'No',
  };
}

export interface ProjectTagSources {
  tags: Readable<readonly ProjectTagRecord[]>;
  idsOf: (projectId: number) => Promise<number[]>;
  load: () => Promise<void>;
  create: (name: string) => Promise<ProjectTagRecord | null>;
  add: (projectIds: number[], tagIds: number[]) => Promise<boolean>;
  remove: (projectIds: number[], tagIds: number[]) => Promise<boolean>;
}

export interface ProjectTagState {
  projectId: number | null;
  tagIds: readonly number[];
  inputOpen: boolean;
  text: string;
}

const START: ProjectTagState = { projectId: null, tagIds: [], inputOpen: false, text: '' };

// The selected project's tags: its tag ids are read whenever the selected project changes (a
// late answer for another project counts for nothing), and again after every change.
export function createProjectTagsView(s: ProjectTagSources) {
  const state = writable<ProjectTagState>(START);
  const shown = derived([state, s.tags], ([st, tags]) => tags.filter((t) => st.tagIds.includes(t.id)));

  async function reloadIds(projectId: number): Promise<void> {
    const ids = await s.idsOf(projectId);
    if (get(state).projectId === projectId) state.update((st) => ({ ...st, tagIds: ids }));
  }

  function select(projectId: number | null): void {
    if (get(state).projectId === projectId) return;
    state.set({ ...START, projectId });
    if (projectId === null) return;
    void reloadIds(projectId);
    if (!get(s.tags).length) void s.load();
  }

  async function openInput(): Promise<void> {
    state.update((st) => ({ ...st, inputOpen: true, text: '' }));
    await s.load();
  }

  const setText = (text: string) => state.update((st) => ({ ...st, text }));
  const closeInput = () => state.update((st) => ({ ...st, inputOpen: false, text: '' }));

  // Enter: the trimmed name becomes a project tag (the core answers an existing one of that
  // name in any case), which the project gets; then the input closes.
  async function confirm(): Promise<void> {
    const { projectId, text } = get(state);
    const name = text.trim();
    if (projectId === null || name === '') return closeInput();
    const tag = await s.create(name);
    if (tag && (await s.add([projectId], [tag.id]))) await reloadIds(projectId);
    closeInput();
  }

  // Leaving an empty input closes it.
  function blur(): void {
    if (get(state).text.trim() === '') closeInput();
  }

  async function remove(tagId: number): Promise<void> {
    const { projectId } = get(state);
    if (projectId === null) return;
    if (await s.remove([projectId], [tagId])) await reloadIds(projectId);
  }

  return { state: { subscribe: state.subscribe } as Readable<ProjectTagState>, shown, select, openInput, setText, closeInput, confirm, blur, remove };
}
