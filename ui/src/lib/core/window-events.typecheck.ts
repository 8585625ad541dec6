// Window events the type check must refuse. Never imported: `tsc` (part of `npm run build`)
// checks this file, and a line below that stops failing fails the build as an unused
// expectation.
import { dispatch, on } from './window-events';

export function refusedEvents(): void {
  // @ts-expect-error a misspelt name
  dispatch('tabsClosed', { tabId: '1', title: 'Tags' });
  // @ts-expect-error a name in another case
  on('layoutchanged', () => {});
  // @ts-expect-error a detail of the wrong type
  dispatch('sidebarResize', { width: '240' });
  // @ts-expect-error a detail missing a key
  dispatch('collectionsChanged', { assetIds: [1], collectionIds: ['c1'] });
  // @ts-expect-error an action the event does not know
  dispatch('collectionsChanged', { assetIds: [1], collectionIds: ['c1'], action: 'moved' });
  // @ts-expect-error a detail for an event that has none
  dispatch('createCollection', { name: 'Props' });
  // @ts-expect-error an event that needs its detail
  dispatch('tagDeleted');
  // @ts-expect-error a listener that reads a key the detail lacks
  on('tagDeleted', (d) => void d.tagIds);
}

export function acceptedEvents(): () => void {
  dispatch('layoutChanged');
  dispatch('tabClosed', { title: 'Tags', source: 'closeButton' });
  dispatch('tagsAdded', { assetIds: [1], tagIds: [2], source: 'PropertiesPanel' });
  return on('assetGridSelectionChanged', (d) => void (d.hasSelection && d.assetCount + d.folderCount));
}
