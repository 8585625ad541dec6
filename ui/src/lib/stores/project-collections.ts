// The project collections' parts and rules that the gallery's filter bar imports by name,
// taken from the page's one store; every other view reads `projectCollectionsStore` from
// `project-collections.svelte.ts`.
import { projectCollectionsStore } from './project-collections.svelte';

export * from './project-collections.svelte';

export const { projectSortDirectionStore, projectSortFieldStore, toggleProjectSort } = projectCollectionsStore;
