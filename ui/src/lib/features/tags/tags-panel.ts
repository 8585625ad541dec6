// The Tags panel's state: the listed tags of the workspace (asset tags, or project tags in the
// Projects workspace), the search box, the type filters and deleted view, the saved sort, the
// selection, and creating, deleting and restoring tags through the core.
import { derived, get, writable, type Readable } from 'svelte/store';
import { listen } from '../../core/ipc';
import { dispatch, on } from '../../core/window-events';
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
  now: () => number;
}

export function createTagsPanel(src: TagsSources) {
  const tags = writable<TagItem[]>([]);
  const filters = writable<Set<string>>(new Set(TAG_TYPES));
  const sort = writable<SortState>(loadSort(src.storage));
  const search = writable('');
  const creating = writable(false);
  const selected = writable<Set<number>>(new Set());
  let anchor: number | null = null;
  let loads = 0;

  const projects = () => get(src.workspace) === 'projects';
  const deletedView = () => get(filters).has('deleted');

  const groups = derived([tags, filters, search, sort], ([t, f, s, so]) => groupTags(shownTags(t, f, s), so.sortBy, src.now()));
  const order = derived(groups, (g) => clickOrder(g));

  function clearSelection(): void {
    selected.set(new Set());
    anchor = null;
  }

  // Replaces the list with the core's answer; a newer load wins over an older one.
  async function load(keepSelection = false): Promise<void> {
    const mine = ++loads;
    if (!keepSelection) clearSelection();
    let list: TagItem[] = [];
    try {
      list = await src.door.list(projects(), deletedView());
    } catch (e) {
      console.error(`${TAG} ❌ Failed to load tags:`, e);
    }
    if (mine === loads) tags.set(list);
  }

  // Fresh counts of the named tags after the gallery or Properties changed links; a tag not
  // listed yet (or the deleted view) takes a reload, both keeping the selection.
  async function refreshCounts(tagIds: readonly number[], added: boolean): Promise<void> {
    if (added && deletedView()) return load(true);
    try {
      const fresh = await src.door.list(projects(), false);
      const byId = new Map(fresh.map((t) => [t.id, t]));
      const listed = new Set(get(tags).map((t) => t.id));
      if (added && tagIds.some((id) => !listed.has(id))) return load(true);
      const named = new Set(tagIds);
      tags.update((list) => list.map((t) => (named.has(t.id) && byId.has(t.id) ? { ...t, assetCount: byId.get(t.id)!.assetCount } : t)));
    } catch (e) {
      console.error(`${TAG} ${added ? 'Failed to update tags:' : 'Failed to update tag counts:'}`, e);
      await load(true);
    }
  }

  // Enter or "Create/Find": selects a tag of that name, else creates a custom one.
  async function submit(): Promise<void> {
    if (get(creating)) return;
    const outcome = createOrFind(get(tags), get(search), deletedView());
    if (outcome.kind === 'none') return;
    search.set('');
    if (outcome.kind === 'select') {
      selected.set(new Set([outcome.id]));
      anchor = get(order).findIndex((t) => t.id === outcome.id);
      return;
    }
    creating.set(true);
    try {
      const made = await src.door.create(projects(), outcome.name);
      tags.update((list) => (list.some((t) => t.id === made.id) ? list : [...list, made].sort((a, b) => a.name.localeCompare(b.name))));
    } catch (e) {
      console.error('Failed to create tag:', e);
    } finally {
      creating.set(false);
    }
  }

  function click(tagId: number, mods: Modifiers): void {
    const index = get(order).findIndex((t) => t.id === tagId);
    if (index < 0) return;
    const r = clickSelect(get(order), get(selected), anchor, index, mods);
    selected.set(r.selected);
    anchor = r.anchor;
  }

  function select(ids: Set<number>): void {
    selected.set(new Set(ids));
  }

  function selectAll(): void {
    const o = get(order);
    selected.set(new Set(o.map((t) => t.id)));
    anchor = o.length > 0 ? o.length - 1 : null;
  }

  // The chip's own button: deletes it, or restores it in the deleted view.
  async function chipButton(tagId: number): Promise<void> {
    const restoring = deletedView();
    try {
      if (restoring) await src.door.restore(projects(), tagId);
      else await src.door.remove(projects(), tagId);
    } catch (e) {
      console.error(`${TAG} Failed to delete/restore tag:`, e);
      return;
    }
    await load(true);
    selected.update((s) => {
      const next = new Set(s);
      next.delete(tagId);
      return next;
    });
    dispatch('tagDeleted', { tagId });
  }

  // A right-click on a chip: it becomes the selection unless it is part of it.
  function menuFor(tagId: number): { label: string; run: () => Promise<void> } {
    if (!get(selected).has(tagId)) {
      selected.set(new Set([tagId]));
      anchor = get(order).findIndex((t) => t.id === tagId);
    }
    const ids = [...get(selected)];
    const restoring = deletedView();
    const entry = menuEntry(ids.length, restoring);
    return {
      label: entry.label,
      run: async () => {
        if (entry.confirm && !src.confirm(entry.confirm)) return;
        try {
          for (const id of ids) {
            if (restoring) await src.door.restore(projects(), id);
            else await src.door.remove(projects(), id);
          }
        } catch (e) {
          console.error(restoring ? 'Failed to restore tags:' : 'Failed to delete tags:', e);
        }
        await load();
      },
    };
  }

  // The rail's filter set; the same set again (its first report) loads nothing.
  function setFilters(next: ReadonlySet<string>): void {
    const now = get(filters);
    if (next.size === now.size && [...next].every((f) => now.has(f))) return;
    filters.set(new Set(next));
    void load();
  }

  function setSort(sortBy: SortBy, sortDirection: SortDirection = directionFor(sortBy)): void {
    const s: SortState = { sortBy, sortDirection };
    sort.set(s);
    saveSort(s, src.storage);
  }

  // Loads now and on every workspace change; listens to the core and the other panels while
  // `inDocument` says the list is shown. Answers the function that stops it all.
  function start(inDocument: () => boolean, listenCore: typeof listen = listen): () => void {
    let first = true;
    const stopWorkspace = src.workspace.subscribe(() => {
      if (!first) void load();
      first = false;
    });
    void load();
    const stops = [
      stopWorkspace,
      listenCore('ai_tags_assigned', () => void load()),
      on('tagsAdded', (d) => inDocument() && void refreshCounts(d.tagIds, true)),
      on('tagsRemoved', (d) => inDocument() && void refreshCounts(d.tagIds, false)),
    ];
    return () => stops.forEach((s) => s());
  }

  return {
    tags: { subscribe: tags.subscribe } as Readable<TagItem[]>,
    filters: { subscribe: filters.subscribe } as Readable<Set<string>>,
    sort: { subscribe: sort.subscribe } as Readable<SortState>,
    selected: { subscribe: selected.subscribe } as Readable<Set<number>>,
    creating: { subscribe: creating.subscribe } as Readable<boolean>,
    search,
    groups,
    order,
    load,
    refreshCounts,
    submit,
    click,
    select,
    selectAll,
    clearSelection,
    chipButton,
    menuFor,
    setFilters,
    setSort,
    start,
  };
}

export type TagsPanelModel = ReturnType<typeof createTagsPanel>;
