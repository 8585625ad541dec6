// A tree's expanded rows, kept in local storage as a JSON list of ids under the tree's own key.
// Unreadable stored values count as nothing expanded; failures to store are logged and leave
// the rows as they are shown.
import { get, writable, type Readable } from 'svelte/store';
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

export function createExpansion({ nodes, storage, key, tag }: ExpansionSources) {
  const expanded = writable<ReadonlySet<string>>(readExpanded(storage(), key, tag));

  function setExpanded(ids: ReadonlySet<string>): void {
    expanded.set(ids);
    try {
      storage()?.setItem(key, JSON.stringify([...ids]));
    } catch (e) {
      console.warn(`${tag} Failed to save expanded state:`, e);
    }
  }

  function toggleExpand(id: string): void {
    const next = new Set(get(expanded));
    if (!next.delete(id)) next.add(id);
    setExpanded(next);
  }

  function expandNode(id: string): void {
    if (!get(expanded).has(id)) setExpanded(new Set([...get(expanded), id]));
  }

  // Every ancestor of the node, stored only when one was added; a broken parent chain stops
  // the walk.
  function expandAncestors(id: string): void {
    const byId = new Map(get(nodes).map((n) => [n.id, n]));
    const next = new Set(get(expanded));
    const seen = new Set<string>();
    for (let parent = byId.get(id)?.parentId ?? null; parent && byId.has(parent) && !seen.has(parent); parent = byId.get(parent)!.parentId) {
      seen.add(parent);
      next.add(parent);
    }
    if (next.size !== get(expanded).size) setExpanded(next);
  }

  // Drops the ids of rows that are gone.
  function keepKnown(known: ReadonlySet<string>): void {
    const kept = new Set([...get(expanded)].filter((id) => known.has(id)));
    if (kept.size !== get(expanded).size) setExpanded(kept);
  }

  return {
    expanded: { subscribe: expanded.subscribe } as Readable<ReadonlySet<string>>,
    setExpanded,
    toggleExpand,
    expandNode,
    expandAncestors,
    keepKnown,
    expandAll: () => setExpanded(new Set(get(nodes).map((n) => n.id))),
    collapseAll: () => setExpanded(new Set()),
  };
}
