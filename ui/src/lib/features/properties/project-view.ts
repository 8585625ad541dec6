// The Properties panel's view of one project in the Projects workspace: what its fields read,
// and its tags with the add input.
import { derived, get, readonly as readOnly, writable, type Readable } from 'svelte/store';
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

export function projectFacts(
  project: ProjectItem,
  openPaths: ReadonlySet<string>,
  formatNumber: (n: number) => string = (n) => n.toLocaleString(),
): ProjectFacts {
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
export class ProjectTagsView {
  readonly #s: ProjectTagSources;
  readonly #state = writable<ProjectTagState>(START);
  readonly state: Readable<ProjectTagState> = readOnly(this.#state);
  readonly shown: Readable<ProjectTagRecord[]>;

  constructor(s: ProjectTagSources) {
    this.#s = s;
    this.shown = derived([this.#state, s.tags], ([st, tags]) => tags.filter((t) => st.tagIds.includes(t.id)));
  }

  async #reloadIds(projectId: number): Promise<void> {
    const ids = await this.#s.idsOf(projectId);
    if (get(this.#state).projectId === projectId) this.#state.update((st) => ({ ...st, tagIds: ids }));
  }

  select(projectId: number | null): void {
    if (get(this.#state).projectId === projectId) return;
    this.#state.set({ ...START, projectId });
    if (projectId === null) return;
    void this.#reloadIds(projectId);
    if (!get(this.#s.tags).length) void this.#s.load();
  }

  async openInput(): Promise<void> {
    this.#state.update((st) => ({ ...st, inputOpen: true, text: '' }));
    await this.#s.load();
  }

  setText(text: string): void {
    this.#state.update((st) => ({ ...st, text }));
  }

  closeInput(): void {
    this.#state.update((st) => ({ ...st, inputOpen: false, text: '' }));
  }

  // Enter: the trimmed name becomes a project tag (the core answers an existing one of that
  // name in any case), which the project gets; then the input closes.
  async confirm(): Promise<void> {
    const { projectId, text } = get(this.#state);
    const name = text.trim();
    if (projectId === null || name === '') return this.closeInput();
    const tag = await this.#s.create(name);
    if (tag && (await this.#s.add([projectId], [tag.id]))) await this.#reloadIds(projectId);
    this.closeInput();
  }

  // Leaving an empty input closes it.
  blur(): void {
    if (get(this.#state).text.trim() === '') this.closeInput();
  }

  async remove(tagId: number): Promise<void> {
    const { projectId } = get(this.#state);
    if (projectId === null) return;
    if (await this.#s.remove([projectId], [tagId])) await this.#reloadIds(projectId);
  }
}
