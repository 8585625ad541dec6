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

export class FolderActions {
  readonly #src: FolderSources;

  constructor(src: FolderSources) {
    this.#src = src;
  }

  // A collection's name for the dialogs: the listed one, else the tree's, else its id.
  nameOf(id: string): string {
    const src = this.#src;
    return src.listed().find((c) => c.id === id)?.name ?? src.nodes().find((n) => n.id === id)?.name ?? id;
  }

  #tell(title: string, message: string): void {
    this.#src.dialog.open({ title, message, buttons: OK });
  }

  async #moveInto(ids: readonly string[], targetId: string): Promise<void> {
    const src = this.#src;
    for (const id of ids) await src.moveInside(id, targetId);
    await src.load();
    src.reload('collection-moved');
  }

  #askMove(ids: readonly string[], targetId: string): void {
    const names = ids.map((id) => this.nameOf(id));
    const target = this.nameOf(targetId);
    const run = async () => {
      try {
        await this.#moveInto(ids, targetId);
        this.#tell('Move Successful', moveSuccessText(names, target));
      } catch (e) {
        this.#tell('Move Failed', `Failed to move collection(s): ${errorText(e)}`);
      }
    };
    this.#src.dialog.open({
      ...moveQuestion(names, target),
      buttons: [
        { label: 'Cancel', variant: 'secondary', autoClose: true },
        { label: 'Move', variant: 'primary', autoClose: false, action: run },
      ],
    });
  }

  #askMoveToRoot(ids: readonly string[]): void {
    const src = this.#src;
    const run = async () => {
      try {
        for (const id of ids) await src.updateCollectionHierarchy(id, null, MOVED_ORDER_INDEX);
        await src.load();
        src.dialog.close();
      } catch (e) {
        this.#tell('Move Failed', `Failed to move collection(s) to root: ${errorText(e)}`);
      }
    };
    src.dialog.open({
      ...rootQuestion(ids.map((id) => this.nameOf(id))),
      buttons: [
        { label: 'Cancel', variant: 'secondary', autoClose: true },
        { label: 'Move', variant: 'primary', autoClose: false, action: run },
      ],
    });
  }

  // The submenu's choices for the collections acted on.
  moveTargets(ids: readonly string[]): { id: string; label: string; action: () => void }[] {
    const src = this.#src;
    const choices = moveChoices(ids, src.activeId(), src.nodes(), src.listed());
    const out = choices.targets.map((t) => ({ id: t.id, label: t.name, action: () => this.#askMove(ids, t.id) }));
    if (choices.toRoot)
      out.unshift({ id: ROOT_TARGET_ID, label: 'Move to Root', action: () => this.#askMoveToRoot(ids) });
    return out;
  }

  async createAndMove(ids: readonly string[], name: string): Promise<void> {
    const src = this.#src;
    try {
      const created = await src.create(name, null);
      await src.load();
      await this.#moveInto(ids, created.id);
    } catch (e) {
      console.error('[AssetGrid] ❌ Failed to create collection and move folders:', e);
      throw e;
    }
  }

  askDelete(ids: readonly string[]): void {
    const src = this.#src;
    const run = async () => {
      const active = src.activeId();
      try {
        for (const id of ids) await src.remove(id);
        src.clearFolders();
        await src.load();
        if (active && ids.includes(active)) src.reload('collection-deleted');
      } catch (e) {
        const failed = folderDeleteFailedText(ids.length, e);
        this.#tell(failed.title, failed.message);
        // What went before the failure leaves the grid too.
        await src.load();
      }
    };
    src.dialog.confirmDelete({ ...deleteQuestion(ids.length), confirmLabel: 'Delete', onConfirm: () => void run() });
  }
}
