// The page's own window events: how one view tells the others that something happened. Every
// name is declared here once with its detail; `dispatch` sends one and `on` hears one, so a
// misspelt name or a detail of the wrong shape fails the type check. Nothing else in the page
// builds a CustomEvent (a test holds every file to that).
//
// These events never leave the page: the core's events go through ./ipc.

// Who closed a tab: the title bar's panel menu, the dock when a panel's item goes, or a
// tab's own close button.
export type TabClosed =
  | { tabId: string; title: string }
  | { item: unknown; title: string; source: 'itemDestroyed' }
  | { title: string; source: 'closeButton' };

export type LayoutChangeSource = 'dock' | 'container-resized' | 'scroll-element-changed';

// The modifier keys held while a row of the collections tree was chosen.
export interface SelectModifiers {
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

// A row of the collections tree as the tree hands it on; the tree's own record carries more.
export interface CollectionNodeRef {
  id: string;
  parentId: string | null;
  orderIndex: number;
}

// A marker that carries an event's detail type; it holds nothing at run time.
declare const detailType: unique symbol;
interface Detail<T> {
  readonly [detailType]?: (detail: T) => void;
}
const detail = <T = undefined>(): Detail<T> => ({});

// Each event, with the views that send it and those that hear it.
const declared = {
  // dock manager and title bar → title bar and main page
  layoutChanged: detail(),
  tabClosed: detail<TabClosed>(),
  // dock manager and gallery grid → lazy pictures
  'orlix:layout-changed': detail<{ source: LayoutChangeSource; gridInstanceId?: string; timestamp: number }>(),
  // layout → sidebar
  sidebarResize: detail<{ width: number }>(),
  sidebarResizeEnd: detail(),
  sidebarResizerHover: detail(),
  // sidebar → collections panel
  createCollection: detail(),
  sortCollections: detail<{ sortBy: string; sortDirection: 'asc' | 'desc' }>(),
  // collections tree → collections panel
  select: detail<{
    nodeId: string;
    node: CollectionNodeRef;
    modifiers: SelectModifiers;
    visibleOrder: string[];
    forceSingle?: boolean;
  }>(),
  // collections tree → collections store
  collectionsHierarchyChanged: detail(),
  // gallery grid → collections panel and tree
  assetGridSelectionChanged: detail<{ hasSelection: boolean; folderCount: number; assetCount: number }>(),
  // preview editor → gallery grid
  'asset-optimistic-update': detail<{
    assetId: number;
    changes: { preview_path: string | null; preview_count: number };
  }>(),
  // between the panels and the stores
  reloadCollections: detail(),
  tagsAdded: detail<{ assetIds: number[]; tagIds: number[]; source?: 'PropertiesPanel' }>(),
  tagsRemoved: detail<{ assetIds: number[]; tagIds: number[] }>(),
  collectionsChanged: detail<{ assetIds: number[]; collectionIds: string[]; action: 'added' | 'removed' }>(),
  tagDeleted: detail<{ tagId: number }>(),
};

export type WindowEvents = {
  [K in keyof typeof declared]: (typeof declared)[K] extends Detail<infer T> ? T : never;
};
export type WindowEventName = keyof WindowEvents;

// The declared names, for checks that read the sources.
export const WINDOW_EVENT_NAMES = Object.keys(declared) as WindowEventName[];

// An event without a detail is sent without one.
type DetailArg<K extends WindowEventName> = WindowEvents[K] extends undefined ? [] : [detail: WindowEvents[K]];

// The window, or a stand-in where there is none (the unit tests run without a page).
let standIn: EventTarget | null = null;
function target(): EventTarget {
  if (typeof window !== 'undefined') return window;
  return (standIn ??= new EventTarget());
}

export function dispatch<K extends WindowEventName>(name: K, ...detail: DetailArg<K>): void {
  target().dispatchEvent(new CustomEvent(name, { detail: detail[0] }));
}

// Hears `name` until the answered function is called.
export function on<K extends WindowEventName>(
  name: K,
  listener: (detail: WindowEvents[K], event: CustomEvent<WindowEvents[K]>) => void,
): () => void {
  const t = target();
  const handler = (e: Event) => {
    // Ours are all CustomEvents; a native event of the same name (a text field's "select"
    // bubbles up to the window) carries no detail of ours.
    if (!(e instanceof CustomEvent)) return;
    const ev = e as CustomEvent<WindowEvents[K]>;
    listener(ev.detail, ev);
  };
  t.addEventListener(name, handler);
  return () => t.removeEventListener(name, handler);
}
