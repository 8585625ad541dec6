// The system entries' decisions: a click chooses the entry alone (and ends a search), and
// each count shows in its short form.
import { get } from 'svelte/store';
import { applyCollectionSelection } from '../../stores/collections';
import { searchQuery } from '../../stores/search';
import { shortNumber } from '../../widgets/short-number';

export function chooseSystemEntry(id: string): void {
  if (get(searchQuery) !== '') searchQuery.set('');
  applyCollectionSelection({ nodeId: id, isSystem: true });
}

export const countText = (n: number | undefined): string => shortNumber(n ?? 0);
