// A tree's expanded rows, kept in local storage as a JSON list of ids under the tree's own key.
// Unreadable stored values count as nothing expanded; failures to store are logged and leave
// the rows as they are shown.
import { get, readonly, writable, type Readable, type Writable } from 'svelte/store';
import type { TreeNode } from './tree';

export type ExpansionStorage = Pick<globalThis.Storage, 'getItem' | 'setItem'>;

export interface ExpansionSources {
  nodes: Readable<readonly TreeNode[]>;
  storage: () => ExpansionStorage | undefined;
  key: string;
  // The log prefix, e.g. "[CollectionsTree]".
  tag: string;
}

function readExpanded(storage: ExpansionStorage | undefined, key: string, tag: string): Set<string> {
  try {
    const raw = storage?.getItem(key);
    if (!raw) return new Set();
    const ids: unknown = JSON.parse(raw);
    return new Set(Array.isArray(ids) ? ids.filter((id): id is string => typeof id === 'string') : []);
  } catch (e) {
    console.warn(`${tag} Failed to load expanded state:`, e);
    return new Set();
  }
}

// One tree's expanded rows. Public methods are arrow fields: the stores hand them on as their
// own.
export class TreeExpansion {
  readonly #nodes: Readable<readonly TreeNode[]>;
  readonly #storage: () => ExpansionStorage | undefined;
  readonly #key: string;
  readonly #tag: string;
  readonly #expanded: Writable<ReadonlySet<string>>;
  readonly expanded: Readable<ReadonlySet<string>>;

  constructor({ nodes, storage, key, tag }: ExpansionSources) {
    this.#nodes = nodes;
    this.#storage = storage;
    this.#key = key;
    this.#tag = tag;
    this.#expanded = writable<ReadonlySet<string>>(readExpanded(storage(), key, tag));
    this.expanded = readonly(this.#expanded);
  }

  setExpanded = (ids: ReadonlySet<string>): void => {
    this.#expanded.set(ids);
    try {
      this.#storage()?.setItem(this.#key, JSON.stringify([...ids]));
    } catch (e) {
      console.warn(`${this.#tag} Failed to save expanded state:`, e);
    }
  };

  toggleExpand = (id: string): void => {
    const next = new Set(get(this.#expanded));
    if (!next.delete(id)) next.add(id);
    this.setExpanded(next);
  };

  expandNode = (id: string): void => {
    if (!get(this.#expanded).has(id)) this.setExpanded(new Set([...get(this.#expanded), id]));
  };

  // Every ancestor of the node, stored only when one was added; a broken parent chain stops
  // the walk.
  expandAncestors = (id: string): void => {
    const byId = new Map(get(this.#nodes).map((n) => [n.id, n]));
    const next = new Set(get(this.#expanded));
    const seen = new Set<string>();
    for (
      let parent = byId.get(id)?.parentId ?? null;
      parent && byId.has(parent) && !seen.has(parent);
      parent = byId.get(parent)!.parentId
    ) {
      seen.add(parent);
      next.add(parent);
    }
    if (next.size !== get(this.#expanded).size) this.setExpanded(next);
  };

  // Drops the ids of rows that are gone.
  keepKnown = (known: ReadonlySet<string>): void => {
    const kept = new Set([...get(this.#expanded)].filter((id) => known.has(id)));
    if (kept.size !== get(this.#expanded).size) this.setExpanded(kept);
  };

  expandAll = (): void => this.setExpanded(new Set(get(this.#nodes).map((n) => n.id)));
  collapseAll = (): void => this.setExpanded(new Set());
}
