// The context menu of a user collection: which collections it acts on, where they may move,
// the questions it asks and what confirming them does.
import { DEFAULT_COLLECTION_COLOR } from '../../stores/collections/palette';
import {
  actedOnIds,
  deleteLabel,
  deleteQuestion,
  moveChoices,
  moveQuestion,
  moveSuccessText,
  MOVED_ORDER_INDEX,
  RENAME_DELAY_MS,
  ROOT_TARGET_ID,
  rootQuestion,
  type Named,
} from '../../stores/collections/folder-moves';
import type { TreeNode } from '../../stores/collections/tree';
import type { ConfirmOptions } from '../../stores/confirm-dialog';
import type { MenuItem } from '../../stores/context-menu';
import { pageClock, type Clock } from '../../core/clock';

// The colour the colour submenu starts from: the first set among the collections acted on,
// else the clicked one's, else the default grey.
export function initialColor(acted: readonly string[], clickedId: string, records: readonly Named[]): string {
  const byId = new Map(records.map((r) => [r.id, r]));
  for (const id of acted) {
    const colour = byId.get(id)?.color;
    if (colour) return colour;
  }
  return byId.get(clickedId)?.color || DEFAULT_COLLECTION_COLOR;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// What the menu needs of the page.
export interface MenuSources {
  selected: () => readonly string[];
  activeId: () => string | null;
  nodes: () => readonly TreeNode[];
  // The user collections in the store's order.
  listed: () => readonly Named[];
  updateCollectionHierarchy: (collectionId: string, parentId: string | null, orderIndex: number) => Promise<void>;
  createCollection: (name: string, parentId: string | null) => Promise<{ id: string }>;
  deleteCollection: (id: string) => Promise<void>;
  loadCollections: () => Promise<void>;
  dialog: { open(options: ConfirmOptions): void; confirmDelete(options: ConfirmOptions): void; close(): void };
  startRename: (id: string) => void;
  // "Add Collection to Project": the streamed target projects for a collection; choosing one
  // imports the collection.
  projectSubmenu: (collectionId: string) => () => AsyncIterable<MenuItem[]>;
  // The page's clock unless given.
  clock?: Pick<Clock, 'setTimeout'>;
}

export function createCollectionMenu(src: MenuSources) {
  const clock = src.clock ?? pageClock;

  const nameOf = (id: string) =>
    src.listed().find((c) => c.id === id)?.name ?? src.nodes().find((n) => n.id === id)?.name ?? id;

  async function reparent(ids: readonly string[], parentId: string | null): Promise<void> {
    for (const id of ids) await src.updateCollectionHierarchy(id, parentId, MOVED_ORDER_INDEX);
    await src.loadCollections();
  }

  // Asks, then moves `ids` into `targetId` and reports how it went.
  function askMove(ids: readonly string[], targetId: string): void {
    const names = ids.map(nameOf);
    const target = nameOf(targetId);
    const move = async () => {
      console.log(`[CollectionsPanel] Moving ${ids.length} collection(s) to ${targetId}`);
      try {
        await reparent(ids, targetId);
        src.dialog.open({
          title: 'Success',
          message: moveSuccessText(names, target),
          buttons: [{ label: 'OK', variant: 'primary' }],
        });
      } catch (e) {
        src.dialog.open({
          title: 'Move Failed',
          message: `Failed to move collection(s): ${errorText(e)}`,
          buttons: [{ label: 'OK', variant: 'primary' }],
        });
      }
    };
    src.dialog.open({
      ...moveQuestion(names, target),
      buttons: [
        { label: 'Cancel', variant: 'secondary' },
        // The answer replaces the question, so this button leaves the closing to it.
        { label: 'Move', variant: 'primary', autoClose: false, action: move },
      ],
    });
  }

  function askMoveToRoot(ids: readonly string[]): void {
    const move = async () => {
      try {
        await reparent(ids, null);
        console.log(`[CollectionsPanel] ✅ Successfully moved ${ids.length} collection(s) to root`);
        src.dialog.close();
      } catch (e) {
        src.dialog.open({
          title: 'Move Failed',
          message: `Failed to move collection(s) to root: ${errorText(e)}`,
          buttons: [{ label: 'OK', variant: 'primary' }],
        });
      }
    };
    src.dialog.open({
      ...rootQuestion(ids.map(nameOf)),
      buttons: [
        { label: 'Cancel', variant: 'secondary' },
        { label: 'Move', variant: 'primary', autoClose: false, action: move },
      ],
    });
  }

  async function createAndMove(ids: readonly string[], name: string): Promise<void> {
    try {
      const created = await src.createCollection(name, null);
      await reparent(ids, created.id);
    } catch (e) {
      console.error('[CollectionsPanel] ❌ Failed to create collection and move folders:', e);
      throw e;
    }
  }

  function askDelete(ids: readonly string[]): void {
    src.dialog.confirmDelete({
      ...deleteQuestion(ids.length),
      confirmLabel: 'Delete',
      onConfirm: async () => {
        try {
          for (const id of ids) await src.deleteCollection(id);
        } catch (e) {
          console.error('Failed to delete collections:', e);
        }
        // What was deleted before a failure goes from the list too.
        await src.loadCollections();
      },
    });
  }

  function moveSubmenu(ids: readonly string[]): MenuItem[] {
    const choices = moveChoices(ids, src.activeId(), src.nodes(), src.listed());
    const items: MenuItem[] = [];
    if (choices.toRoot) items.push({ id: ROOT_TARGET_ID, label: 'Move to Root', action: () => askMoveToRoot(ids) });
    for (const t of choices.targets) items.push({ id: t.id, label: t.name, action: () => askMove(ids, t.id) });
    return items;
  }

  // The items for a right-click on `clickedId`.
  function itemsFor(clickedId: string): MenuItem[] {
    const ids = actedOnIds(src.selected(), clickedId);
    const many = ids.length > 1;
    return [
      { label: 'Add Collection to Project', disabled: many, loadSubmenuStreaming: src.projectSubmenu(clickedId) },
      { isSeparator: true },
      {
        label: 'Move to Collection',
        loadSubmenu: async () => moveSubmenu(ids),
        canCreateNew: true,
        createButtonLabel: 'Create',
        onCreateNew: (name: string) => createAndMove(ids, name),
      },
      { isSeparator: true },
      {
        label: 'Change Color',
        customSubmenu: {
          type: 'collection-color',
          getProps: async () => ({ collectionIds: ids, initialColor: initialColor(ids, clickedId, src.listed()) }),
        },
      },
      {
        label: 'Rename',
        disabled: many,
        action: () => void clock.setTimeout(() => src.startRename(clickedId), RENAME_DELAY_MS),
      },
      { label: deleteLabel(ids.length), action: () => askDelete(ids) },
    ];
  }

  return { itemsFor };
}
