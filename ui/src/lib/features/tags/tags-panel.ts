// The Tags panel's state: the listed tags of the workspace (asset tags, or project tags in the
// Projects workspace), the search box, the type filters and deleted view, the saved sort, the
// selection, and creating, deleting and restoring tags through the core.
import { derived, get, readonly as readOnly, writable, type Readable, type Writable } from 'svelte/store';
import { pageClock, type Clock } from '../../core/clock';
import { listen } from '../../core/ipc';
import { dispatch, on } from '../../core/window-events';
import { coalesced } from '../../stores/coalesce';
import {
  TAG_TYPES,
  clickOrder,
  clickSelect,
  createOrFind,
  directionFor,
  groupTags,
  loadSort,
  menuEntry,
  saveSort,
  shownTags,
  type Modifiers,
  type SortBy,
  type SortDirection,
  type SortState,
  type TagItem,
} from './tags-logic';

const TAG = '[TagsPanel]';

export interface TagsDoor {
  list(projects: boolean, includeDeleted: boolean): Promise<TagItem[]>;
  create(projects: boolean, name: string): Promise<TagItem>;
  remove(projects: boolean, tagId: number): Promise<void>;
  restore(projects: boolean, tagId: number): Promise<void>;
}

export interface TagsSources {
  door: TagsDoor;
  workspace: Readable<string>;
  storage?: Pick<Storage, 'getItem' | 'setItem'>;
  confirm: (question: string) => boolean;
  // The page's clock unless given (tests).
  clock?: Pick<Clock, 'now'>;
  // The project tags as the other views change them (the Properties panel tags a project):
  // the Projects workspace's list follows.
  projectTags?: Readable<readonly unknown[]>;
}

// The Tags panel's view-model. What the panel shows is read through the readable stores (and
// the search text, which the box writes); the selection's anchor and the load sequence stay
// private.
export class TagsPanel {
  readonly #src: TagsSources;
  readonly #tags = writable<TagItem[]>([]);
  readonly #filters = writable<Set<string>>(new Set(TAG_TYPES));
  readonly #sort: Writable<SortState>;
  readonly #creating = writable(false);
  readonly #selected = writable<Set<number>>(new Set());
  #anchor: number | null = null;
  #loads = 0;

  readonly tags: Readable<TagItem[]> = readOnly(this.#tags);
  readonly filters: Readable<Set<string>> = readOnly(this.#filters);
  readonly sort: Readable<SortState>;
  readonly selected: Readable<Set<number>> = readOnly(this.#selected);
  readonly creating: Readable<boolean> = readOnly(this.#creating);
  readonly search = writable('');
  readonly groups: Readable<Map<string, TagItem[]>>;
  readonly order: Readable<TagItem[]>;

  constructor(src: TagsSources) {
    this.#src = src;
    const clock = src.clock ?? pageClock;
    this.#sort = writable<SortState>(loadSort(src.storage));
    this.sort = readOnly(this.#sort);
    this.groups = derived([this.#tags, this.#filters, this.search, this.#sort], ([t, f, s, so]) =>
      groupTags(shownTags(t, f, s), so.sortBy, clock.now()),
    );
    this.order = derived(this.groups, (g) => clickOrder(g));
  }

  #projects(): boolean {
    return get(this.#src.workspace) === 'projects';
  }

  #deletedView(): boolean {
    return get(this.#filters).has('deleted');
  }

  clearSelection(): void {
    this.#selected.set(new Set());
    this.#anchor = null;
  }

  // Replaces the list with the core's answer; a newer load wins over an older one.
  async load(keepSelection = false): Promise<void> {
    const mine = ++this.#loads;
    if (!keepSelection) this.clearSelection();
    let list: TagItem[] = [];
    try {
      list = await this.#src.door.list(this.#projects(), this.#deletedView());
    } catch (e) {
      console.error(`${TAG} ❌ Failed to load tags:`, e);
    }
    if (mine === this.#loads) this.#tags.set(list);
  }

  // Fresh counts of the named tags after the gallery or Properties changed links; a tag not
  // listed yet (or the deleted view) takes a reload, both keeping the selection.
  async refreshCounts(tagIds: readonly number[], added: boolean): Promise<void> {
    if (added && this.#deletedView()) return this.load(true);
    try {
      const fresh = await this.#src.door.list(this.#projects(), false);
      const byId = new Map(fresh.map((t) => [t.id, t]));
      const listed = new Set(get(this.#tags).map((t) => t.id));
      if (added && tagIds.some((id) => !listed.has(id))) return this.load(true);
      const named = new Set(tagIds);
      this.#tags.update((list) =>
        list.map((t) => (named.has(t.id) && byId.has(t.id) ? { ...t, assetCount: byId.get(t.id)!.assetCount } : t)),
      );
    } catch (e) {
      console.error(`${TAG} ${added ? 'Failed to update tags:' : 'Failed to update tag counts:'}`, e);
      await this.load(true);
    }
  }

  // Enter or "Create/Find": selects a tag of that name, else creates a custom one.
  async submit(): Promise<void> {
    if (get(this.#creating)) return;
    const outcome = createOrFind(get(this.#tags), get(this.search), this.#deletedView());
    if (outcome.kind === 'none') return;
    this.search.set('');
    if (outcome.kind === 'select') {
      this.#selected.set(new Set([outcome.id]));
      this.#anchor = get(this.order).findIndex((t) => t.id === outcome.id);
      return;
    }
    this.#creating.set(true);
    try {
      const made = await this.#src.door.create(this.#projects(), outcome.name);
      this.#tags.update((list) =>
        list.some((t) => t.id === made.id) ? list : [...list, made].sort((a, b) => a.name.localeCompare(b.name)),
      );
    } catch (e) {
      console.error('Failed to create tag:', e);
    } finally {
      this.#creating.set(false);
    }
  }

  click(tagId: number, mods: Modifiers): void {
    const order = get(this.order);
    const index = order.findIndex((t) => t.id === tagId);
    if (index < 0) return;
    const r = clickSelect(order, get(this.#selected), this.#anchor, index, mods);
    this.#selected.set(r.selected);
    this.#anchor = r.anchor;
  }

  select(ids: Set<number>): void {
    this.#selected.set(new Set(ids));
  }

  selectAll(): void {
    const o = get(this.order);
    this.#selected.set(new Set(o.map((t) => t.id)));
    this.#anchor = o.length > 0 ? o.length - 1 : null;
  }

  // The chip's own button: deletes it, or restores it in the deleted view.
  async chipButton(tagId: number): Promise<void> {
    const restoring = this.#deletedView();
    try {
      if (restoring) await this.#src.door.restore(this.#projects(), tagId);
      else await this.#src.door.remove(this.#projects(), tagId);
    } catch (e) {
      console.error(`${TAG} Failed to delete/restore tag:`, e);
      return;
    }
    await this.load(true);
    this.#selected.update((s) => {
      const next = new Set(s);
      next.delete(tagId);
      return next;
    });
    dispatch('tagDeleted', { tagId });
  }

  // A right-click on a chip: it becomes the selection unless it is part of it.
  menuFor(tagId: number): { label: string; run: () => Promise<void> } {
    if (!get(this.#selected).has(tagId)) {
      this.#selected.set(new Set([tagId]));
      this.#anchor = get(this.order).findIndex((t) => t.id === tagId);
    }
    const ids = [...get(this.#selected)];
    const restoring = this.#deletedView();
    const entry = menuEntry(ids.length, restoring);
    return {
      label: entry.label,
      run: async () => {
        if (entry.confirm && !this.#src.confirm(entry.confirm)) return;
        try {
          for (const id of ids) {
            if (restoring) await this.#src.door.restore(this.#projects(), id);
            else await this.#src.door.remove(this.#projects(), id);
          }
        } catch (e) {
          console.error(restoring ? 'Failed to restore tags:' : 'Failed to delete tags:', e);
        }
        await this.load();
      },
    };
  }

  // The rail's filter set; the same set again (its first report) loads nothing.
  setFilters(next: ReadonlySet<string>): void {
    const now = get(this.#filters);
    if (next.size === now.size && [...next].every((f) => now.has(f))) return;
    this.#filters.set(new Set(next));
    void this.load();
  }

  setSort(sortBy: SortBy, sortDirection: SortDirection = directionFor(sortBy)): void {
    const s: SortState = { sortBy, sortDirection };
    this.#sort.set(s);
    saveSort(s, this.#src.storage);
  }

  // Loads now and on every workspace change; listens to the core and the other panels while
  // `inDocument` says the list is shown. Answers the function that stops it all.
  start(inDocument: () => boolean, listenCore: typeof listen = listen): () => void {
    let first = true;
    const stopWorkspace = this.#src.workspace.subscribe(() => {
      if (!first) void this.load();
      first = false;
    });
    void this.load();
    const tagsReload = coalesced(() => this.load());
    const projectTagsReload = coalesced(() => this.load(true));
    // Indexing makes tags: on a first start the panel's first list comes before the library's
    // first projects are indexed (or before the library is open at all), so the library's opening
    // and every indexed change list them again, keeping the selection.
    const libraryReload = coalesced(() => this.load(true));
    let firstProjectTags = true;
    const stopProjectTags =
      this.#src.projectTags?.subscribe(() => {
        if (!firstProjectTags && this.#projects()) projectTagsReload.request();
        firstProjectTags = false;
      }) ?? (() => {});
    const stops = [
      tagsReload.cancel,
      projectTagsReload.cancel,
      stopProjectTags,
      stopWorkspace,
      libraryReload.cancel,
      listenCore('library-check', (c) => c.state === 'opened' && libraryReload.request()),
      listenCore('project_indexed', () => libraryReload.request()),
      listenCore('assets-updated', () => libraryReload.request()),
      // Tagging reports every asset; a burst of reports lists the tags a few times, not once each.
      listenCore('ai_tags_assigned', () => tagsReload.request()),
      on('tagsAdded', (d) => inDocument() && void this.refreshCounts(d.tagIds, true)),
      on('tagsRemoved', (d) => inDocument() && void this.refreshCounts(d.tagIds, false)),
    ];
    return () => stops.forEach((s) => s());
  }
}
