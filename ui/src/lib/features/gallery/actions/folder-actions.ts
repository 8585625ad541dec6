// What the gallery's folder menu does to the collections acted on: moving them into another
// collection or to the top level (after asking), into a collection made from the submenu's box,
// and deleting them (after asking).
import {
  moveChoices,
  moveQuestion,
  moveSuccessText,
  MOVED_ORDER_INDEX,
  ROOT_TARGET_ID,
  rootQuestion,
  deleteQuestion,
  type Named,
} from '../../../stores/collections/folder-moves';
import type { TreeNode } from '../../../stores/collections/tree';
import type { DialogPort } from './asset-actions';
import { errorText, folderDeleteFailedText } from './menu-rules';

export interface FolderSources {
  activeId(): string | null;
  nodes(): readonly TreeNode[];
  listed(): readonly Named[];
  moveInside(id: string, targetId: string): Promise<unknown>;
  updateCollectionHierarchy(id: string, parentId: string | null, orderIndex: number): Promise<void>;
  create(name: string, parentId: string | null): Promise<{ id: string }>;
  remove(id: string): Promise<void>;
  load(): Promise<void>;
  clearFolders(): void;
  reload(reason: string): void;
  dialog: DialogPort;
}

const OK = [{ label: 'OK', variant: 'primary' as const, autoClose: true }];

export function createFolderActions(src: FolderSources) {
  const nameOf = (id: string) => src.listed().find((c) => c.id === id)?.name ?? src.nodes().find((n) => n.id === id)?.name ?? id;
  const tell = (title: string, message: string) => src.dialog.open({ title, message, buttons: OK });

  async function moveInto(ids: readonly string[], targetId: string): Promise<void> {
    for (const id of ids) await src.moveInside(id, targetId);
    await src.load();
    src.reload('collection-moved');
  }

  function askMove(ids: readonly string[], targetId: string): void {
    const names = ids.map(nameOf);
    const target = nameOf(targetId);
    const run = async () => {
      try {
        await moveInto(ids, targetId);
        tell('Move Successful', moveSuccessText(names, target));
      } catch (e) {
        tell('Move Failed', `Failed to move collection(s): ${errorText(e)}`);
      }
    };
    src.dialog.open({
      ...moveQuestion(names, target),
      buttons: [
        { label: 'Cancel', variant: 'secondary', autoClose: true },
        { label: 'Move', variant: 'primary', autoClose: false, action: run },
      ],
    });
  }

  function askMoveToRoot(ids: readonly string[]): void {
    const run = async () => {
      try {
        for (const id of ids) await src.updateCollectionHierarchy(id, null, MOVED_ORDER_INDEX);
        await src.load();
        src.dialog.close();
      } catch (e) {
        tell('Move Failed', `Failed to move collection(s) to root: ${errorText(e)}`);
      }
    };
    src.dialog.open({
      ...rootQuestion(ids.map(nameOf)),
      buttons: [
        { label: 'Cancel', variant: 'secondary', autoClose: true },
        { label: 'Move', variant: 'primary', autoClose: false, action: run },
      ],
    });
  }

  // The submenu's choices for the collections acted on.
  function moveTargets(ids: readonly string[]): { id: string; label: string; action: () => void }[] {
    const choices = moveChoices(ids, src.activeId(), src.nodes(), src.listed());
    const out = choices.targets.map((t) => ({ id: t.id, label: t.name, action: () => askMove(ids, t.id) }));
    if (choices.toRoot) out.unshift({ id: ROOT_TARGET_ID, label: 'Move to Root', action: () => askMoveToRoot(ids) });
    return out;
  }

  async function createAndMove(ids: readonly string[], name: string): Promise<void> {
    try {
      const created = await src.create(name, null);
      await src.load();
      await moveInto(ids, created.id);
    } catch (e) {
      console.error('[AssetGrid] ❌ Failed to create collection and move folders:', e);
      throw e;
    }
  }

  function askDelete(ids: readonly string[]): void {
    const run = async () => {
      const active = src.activeId();
      try {
        for (const id of ids) await src.remove(id);
        src.clearFolders();
        await src.load();
        if (active && ids.includes(active)) src.reload('collection-deleted');
      } catch (e) {
        const failed = folderDeleteFailedText(ids.length, e);
        tell(failed.title, failed.message);
        // What went before the failure leaves the grid too.
        await src.load();
      }
    };
    src.dialog.confirmDelete({ ...deleteQuestion(ids.length), confirmLabel: 'Delete', onConfirm: () => void run() });
  }

  return { moveTargets, createAndMove, askDelete, nameOf };
}

export type FolderActions = ReturnType<typeof createFolderActions>;
