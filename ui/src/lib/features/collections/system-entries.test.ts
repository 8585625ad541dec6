import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { collectionsStore } from '../../stores/collections.svelte';
import { searchQuery } from '../../stores/search';
import { chooseSystemEntry } from './system-entries';
const { activeCollectionId, restoreNavigation, selectedCollectionIds } = collectionsStore;

describe('system entries', () => {
  it('a click ends the search and makes the entry the only choice', () => {
    searchQuery.set('rock');
    restoreNavigation({ previousActiveId: null, previousSelectedIds: ['a', 'b'] });
    chooseSystemEntry('system:favorites');
    expect(get(searchQuery)).toBe('');
    expect(get(selectedCollectionIds)).toEqual([]);
    expect(get(activeCollectionId)).toBe('system:favorites');
  });
});
