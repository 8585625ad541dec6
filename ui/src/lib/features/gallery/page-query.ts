// What the gallery asks the core for: the selection descriptor (the collection selection and
// the search text as one scope with a key) and the page request built from it and the sort
// and filter state.
import type { PageFilter, PageRequest } from '../../repo/core-repo';
import { FAVORITES_ID, isSystemId, TRASH_ID, UNSORTED_ID } from '../../repo/collection-ids';
import { ID_LISTING_LIMIT } from '../../core/facts';
import type { AssetQueryState } from '../../stores/asset-query';

export type DescriptorMode = 'search' | 'multi' | 'single' | 'system' | 'none';

export interface SelectionDescriptor {
  key: string;
  mode: DescriptorMode;
  ids: string[];
  activeId?: string;
  systemId?: string;
  filterIds?: string[];
}

export interface SelectionInput {
  searchText: string;
  selectedIds: readonly string[];
  activeId: string | null;
  // The collection and all its descendants, for a user collection active without a tree
  // selection.
  descendantsOf: (id: string) => string[];
}

export function selectionDescriptor(s: SelectionInput): SelectionDescriptor {
  if (s.searchText.trim() !== '') return { key: `search:${s.searchText}`, mode: 'search', ids: [] };
  if (s.selectedIds.length > 1) {
    const ids = [...s.selectedIds];
    return { key: `multi:${ids.join('|')}`, mode: 'multi', ids, activeId: s.activeId ?? undefined };
  }
  if (s.selectedIds.length === 1) {
    const id = s.selectedIds[0];
    return { key: `single:${id}`, mode: 'single', ids: [id], activeId: id };
  }
  if (s.activeId && isSystemId(s.activeId))
    return { key: `system:${s.activeId}`, mode: 'system', ids: [s.activeId], systemId: s.activeId };
  if (s.activeId) {
    const filterIds = [s.activeId, ...s.descendantsOf(s.activeId).filter((d) => d !== s.activeId)];
    return { key: `single:${s.activeId}`, mode: 'single', ids: [s.activeId], filterIds };
  }
  return { key: 'none', mode: 'none', ids: [] };
}

export type { AssetQueryState };

export const PAGE_SIZE = 500;
export { MAX_PAGE_SIZE } from '../../core/facts';
export const SELECT_ALL_CAP = ID_LISTING_LIMIT;

// The interface page request for a selection: the filter of the sort and filter state, plus
// the scope unless searching (a search covers the whole library).
export function buildPageQuery(d: SelectionDescriptor, limit: number, q: AssetQueryState): PageRequest {
  const filter: PageFilter = { ...q.filter };
  if (d.mode !== 'search') {
    const scope = d.systemId ?? (d.mode === 'single' ? d.ids[0] : undefined);
    if (scope && isSystemId(scope)) {
      if (scope === UNSORTED_ID) filter.unsorted = true;
      else if (scope === FAVORITES_ID) filter.favorites = true;
      else if (scope === TRASH_ID) filter.collectionIdsAny = [TRASH_ID];
    } else if (d.mode === 'single') {
      const userIds = (d.filterIds ?? []).filter((id) => !isSystemId(id));
      if (d.filterIds?.length) {
        if (userIds.length) filter.collectionIdsAny = userIds;
      } else if (scope) filter.collectionIdsAny = [scope];
    } else if (d.mode === 'multi') {
      const userIds = d.ids.filter((id) => !isSystemId(id));
      if (userIds.length) filter.collectionIdsAny = userIds;
    }
  }
  const sort =
    typeof filter.randomSeed === 'number' && q.sort.key !== 'random'
      ? { key: 'random', dir: 'asc' as const }
      : { ...q.sort };
  return { filter, sort, limit, cursor: null };
}
