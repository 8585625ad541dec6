// The library's asset collections as the interface holds them: the records with subtree
// counts, the active collection and the tree's multi-selection, the tree nodes, and the
// library's asset count for "All".
import { derived, get, writable, type Readable } from 'svelte/store';
import { invoke } from '../core/ipc';
import { isSystemId } from '../repo/collection-ids';
import { nextCollectionSelection, type NavigationHistory, type SelectionRequest } from './collections/selection';
import { systemEntries, type SystemEntry } from './collections/system-entries';
import { getAllDescendants, withSubtreeCounts, type TreeNode } from './collections/tree';

export { getAllDescendants };
export type { NavigationHistory, SelectionRequest, SystemEntry, TreeNode };

export interface CollectionRecord {
  id: string;
  name: string;
  parentId?: string | null;
  order?: number;
  color?: string | null;
  coverPath?: string | null;
  itemCount?: number;
  createdAt?: number;
  updatedAt?: number;
  isSystem?: boolean;
  type?: string;
  isActive?: boolean;
}

export const collections = writable<readonly CollectionRecord[]>([]);
export const isLoading = writable(false);
export const error = writable<string | null>(null);
export const totalAssetsCount = writable(0);
export const activeCollectionId = writable<string | null>(null);
export const selectedCollectionIds = writable<readonly string[]>([]);
export const navigationHistoryStore = writable<NavigationHistory | null>(null);
export const collectionChangeCounter = writable(0);

// The tree's nodes: user collections only.
export const nodes = writable<readonly TreeNode[]>([]);

export const systemCollections: Readable<SystemEntry[]> = derived(
  [totalAssetsCount, collections, activeCollectionId],
  ([total, records, active]) => systemEntries(total, records, active),
);
export const userCollections: Readable<CollectionRecord[]> = derived(collections, (records) => records.filter((r) => !r.isSystem));
export const childCollections: Readable<CollectionRecord[]> = derived([userCollections, activeCollectionId], ([users, active]) =>
  !active || isSystemId(active) ? [] : users.filter((c) => c.parentId === active),
);

export interface LoadOptions {
  resetActive?: boolean;
}

export async function loadCollections(_options: LoadOptions = {}): Promise<void> {
  const records = (await invoke('list_collections')) as unknown as CollectionRecord[];
  collections.set(withSubtreeCounts(records));
}

export async function initializeCollections(): Promise<void> {}

export function setActiveCollection(id: string): void {
  activeCollectionId.set(id);
}

export function applyCollectionSelection(request: SelectionRequest): void {
  const step = nextCollectionSelection(
    { selected: [...get(selectedCollectionIds)], anchor: null, activeId: get(activeCollectionId), history: get(navigationHistoryStore) },
    request,
  );
  selectedCollectionIds.set(step.selected);
  navigationHistoryStore.set(step.history);
  if (step.activate !== null) activeCollectionId.set(step.activate);
}

export function clearSelectedCollections(options: LoadOptions = {}): void {
  selectedCollectionIds.set([]);
  navigationHistoryStore.set(null);
  if (options.resetActive) activeCollectionId.set(null);
}

export function updateCollectionCover(_id: string, _coverPath: string): void {}

export async function syncProjectCollections(): Promise<void> {}

export async function loadDbStats(): Promise<void> {}
