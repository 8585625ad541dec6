// The system entries' decision: a click chooses the entry alone and ends a search.
import { get } from 'svelte/store';
import { collectionsStore } from '../../stores/collections.svelte';
import { searchQuery } from '../../stores/search';
const { applyCollectionSelection } = collectionsStore;

export function chooseSystemEntry(id: string): void {
  if (get(searchQuery) !== '') searchQuery.set('');
  applyCollectionSelection({ nodeId: id, isSystem: true });
}
