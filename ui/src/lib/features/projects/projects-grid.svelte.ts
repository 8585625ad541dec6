// The Projects workspace's grid: the folder cards and projects it shows (from the project
// list, the project collections, the search and the sort), the project selection with its
// published store, the marquee's effect on it, Move Back, and the mode's start: the list is
// loaded once on entry, and the open-editor poller runs while the mode is shown.
import { get, type Readable, type Writable } from 'svelte/store';
import { isProjectRunning } from '../../repo/open-projects';
import type { ProjectItem } from '../../repo/project-list';
import type { Membership, ProjectCollection, ProjectSortDirection } from '../../stores/project-collections.svelte';
import {
  clickProject,
  NO_PROJECT_SELECTION,
  projectMoveBack,
  selectAllProjects,
  type ClickKeys,
  type ProjectSelection,
} from './project-selection';
import { projectGridItems, projectsEmptyText, type ProjectGridItem } from './projects-list';
import type { GridSpacing } from '../../widgets/virtual-grid/geometry';

export type ProjectsGridItem = ProjectGridItem<ProjectItem>;

export const OPEN_PROJECTS_INTERVAL_MS = 10_000;

// The projects grid's spacing, which the virtual grid draws its cells with.
export const PROJECTS_LAYOUT: Readonly<GridSpacing> = { gap: 8, horizontalPadding: 50, verticalPadding: 50 };

export interface ProjectsGridSources {
  projects: Readable<readonly ProjectItem[]>;
  // The user project collections in the tree's order.
  collections: Readable<readonly ProjectCollection[]>;
  membership: Readable<Membership>;
  activeId: Readable<string | null>;
  search: Readable<string>;
  sortField: Readable<string>;
  sortDirection: Readable<ProjectSortDirection>;
  openPaths: Readable<ReadonlySet<string>>;
  // Where the selection is published for the other panels (and found again on return).
  published: Writable<number[]>;
  // Loads the project list (the scanner's cached-or-load).
  load: () => Promise<unknown>;
  poller: { start: (intervalMs: number) => void; stop: () => void };
  afterRender: () => Promise<void>;
  selectCollection: (id: string) => void;
  clearCollection: () => void;
}

export class ProjectsGrid {
  readonly layout: Readonly<GridSpacing> = PROJECTS_LAYOUT;
  items = $state.raw<ProjectsGridItem[]>([]);
  selection = $state.raw<ProjectSelection>(NO_PROJECT_SELECTION);
  readonly selected: ReadonlySet<number> = $derived(new Set(this.selection.selected));
  openPaths = $state.raw<ReadonlySet<string>>(new Set());
  // The overlay shows until the projects are there and one render has passed.
  loading = $state(true);
  ready = $state(false);
  activeId = $state<string | null>(null);
  search = $state('');
  readonly emptyText: string | null = $derived(
    projectsEmptyText(this.items.length, this.loading, this.activeId, this.search),
  );

  // The shown projects' keys in order: the positions clicks and ranges count in.
  #shownIds: number[] = [];
  #stops: (() => void)[] = [];
  #alive = false;
  readonly #s: ProjectsGridSources;

  constructor(sources: ProjectsGridSources) {
    this.#s = sources;
  }

  start(): void {
    const s = this.#s;
    this.#alive = true;
    this.selection = { selected: get(s.published), anchor: null };
    const recompute = () => this.#recompute();
    for (const store of [
      s.projects,
      s.collections,
      s.membership,
      s.activeId,
      s.search,
      s.sortField,
      s.sortDirection,
    ] as Readable<unknown>[])
      this.#stops.push(store.subscribe(recompute));
    this.#stops.push(s.openPaths.subscribe((paths) => (this.openPaths = paths)));

    let settled = false;
    const becomeReady = async () => {
      await s.afterRender();
      if (!this.#alive || this.ready) return;
      this.loading = false;
      this.ready = true;
      s.poller.start(OPEN_PROJECTS_INTERVAL_MS);
    };
    // Projects already known show at once; otherwise the first one found, or the end of the
    // load, ends the overlay.
    this.#stops.push(
      s.projects.subscribe((list) => {
        if (list.length && !settled) {
          settled = true;
          void becomeReady();
        }
      }),
    );
    s.load()
      .catch((e: unknown) => console.error('[AssetGrid/Projects] Failed to load projects:', e))
      .finally(() => {
        if (settled) return;
        settled = true;
        void becomeReady();
      });
  }

  destroy(): void {
    if (!this.#alive) return;
    this.#alive = false;
    this.#stops.forEach((stop) => stop());
    this.#stops = [];
    this.#s.poller.stop();
    this.loading = true;
    this.ready = false;
  }

  #recompute(): void {
    const s = this.#s;
    this.activeId = get(s.activeId);
    this.search = get(s.search);
    this.items = projectGridItems(get(s.projects), get(s.collections), {
      activeId: this.activeId,
      membership: get(s.membership),
      search: this.search,
      sortField: get(s.sortField),
      sortDirection: get(s.sortDirection),
    });
    this.#shownIds = this.items.flatMap((i) => (i.kind === 'project' ? [i.id] : []));
  }

  isRunning(project: ProjectItem): boolean {
    return isProjectRunning(this.openPaths, project.path);
  }

  // The shown projects, in order, for keys.
  projectsOf(ids: Iterable<number>): ProjectItem[] {
    const wanted = new Set(ids);
    return this.items.flatMap((i) => (i.kind === 'project' && wanted.has(i.id) ? [i.project] : []));
  }

  selectedProjects(): ProjectItem[] {
    return this.projectsOf(this.selection.selected);
  }

  setSelection(next: ProjectSelection): void {
    if (next === this.selection) return;
    this.selection = next;
    const ids = [...next.selected];
    const before = get(this.#s.published);
    if (before.length !== ids.length || before.some((v, i) => v !== ids[i])) this.#s.published.set(ids);
  }

  click(id: number, keys: ClickKeys): void {
    this.setSelection(clickProject(this.selection, this.#shownIds, this.#shownIds.indexOf(id), keys));
  }

  // A right-click on a project that is not selected selects it alone.
  selectForMenu(id: number): void {
    if (!this.selection.selected.includes(id)) this.click(id, {});
  }

  selectAll(): void {
    this.setSelection(selectAllProjects(this.#shownIds));
  }

  clear(): void {
    if (this.selection.selected.length || this.selection.anchor !== null) this.setSelection(NO_PROJECT_SELECTION);
  }

  // Move Back through the project collections; answers whether it did something.
  moveBack(): boolean {
    const step = projectMoveBack(get(this.#s.activeId), get(this.#s.collections));
    if (step.kind === 'none') return false;
    if (step.kind === 'clear') this.#s.clearCollection();
    else this.#s.selectCollection(step.id);
    return true;
  }

  openFolder(id: string): void {
    this.#s.selectCollection(id);
  }

  // --- marquee ---

  #pre: ReadonlySet<number> | null = null;

  beginMarquee(ctrl: boolean): void {
    this.#pre = ctrl ? new Set(this.selection.selected) : null;
    if (!ctrl) this.clear();
  }

  // The projects under the box become the selection; with Ctrl each one under it flips the
  // state it had when the button went down, and the others keep theirs.
  applyMarqueeHits(indices: Iterable<number>): void {
    const inside = new Set<number>();
    for (const i of indices) {
      const item = this.items[i];
      if (item?.kind === 'project') inside.add(item.id);
    }
    const pre = this.#pre;
    const next = pre
      ? this.#shownIds.filter((id) => pre.has(id) !== inside.has(id))
      : this.#shownIds.filter((id) => inside.has(id));
    const cur = this.selection.selected;
    if (next.length === cur.length && next.every((v, i) => v === cur[i])) return;
    this.setSelection({ selected: next, anchor: this.selection.anchor });
  }

  endMarquee(): void {
    this.#pre = null;
  }
}
