import { writable } from 'svelte/store';

// The text of the sidebar's search box once typing pauses; "" when nothing is searched.
export const searchQuery = writable('');
