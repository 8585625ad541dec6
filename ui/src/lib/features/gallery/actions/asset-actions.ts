// What the gallery's asset menu and card buttons do: trash, restore and delete for good,
// favourites, moving and adding to collections (with a new collection made on the way), AI
// tagging and revealing the asset's folder. Every selection is resolved through the grid's one
// resolution, so a select-all of too many assets stops with its message, and one whose view has
// changed by the time its action starts is refused with both counts.
import type { MembershipStep } from '../../../core/ipc';
import type { PageRequest } from '../../../repo/core-repo';
import { FAVORITES_ID } from '../../../repo/collection-ids';
import type { ConfirmOptions } from '../../../stores/confirm-dialog';
import type { GridSelection } from '../grid-selection';
import { SELECT_ALL_CAP } from '../page-query';
import type { CardRecord } from '../paging';
import { VIEW_CHANGED_TITLE, ViewChangedError, type Chosen, type ViewCheck } from '../selection-resolve';
import {
  ALL_ID,
  actFailedText,
  actedText,
  buttonActsOnSelection,
  byProject,
  createFailedText,
  createdActFailedText,
  createdAndActedText,
  createdText,
  deleteAssetsText,
  deleteFailedText,
  errorText,
  favoriteChange,
  moveAssetsQuestion,
  moveSteps,
  type DialogText,
  aiTagFailedText,
  type Verb,
} from './menu-rules';

// What the actions need of the grid.
export interface GridPort {
  selection(): GridSelection;
  loaded(): ReadonlyMap<number, CardRecord>;
  activeId(): string | null;
  // The ids an action works on, null when it must not run.
  resolve(): Promise<Chosen | null>;
  // The page request of what the grid shows, with `limit`.
  viewRequest(limit: number): PageRequest;
  clear(): void;
  remove(ids: ReadonlySet<number>): void;
  update(id: number, changes: Partial<CardRecord>): void;
}

// `check`, when given, runs as the change starts and refuses it by throwing.
export interface AssetRepo {
  moveToTrash(ids: readonly number[], check?: ViewCheck): Promise<void>;
  restoreFromTrash(ids: readonly number[], check?: ViewCheck): Promise<void>;
  deleteAssetsFromTrash(ids: readonly number[], check?: ViewCheck): Promise<number>;
  toggleFavorites(ids: readonly number[], on: boolean): Promise<void>;
  addToCollection(collectionId: string, ids: readonly number[], check?: ViewCheck): Promise<void>;
  removeFromCollection(collectionId: string, ids: readonly number[]): Promise<void>;
  // The steps over the same assets as one change of the core, all or none; `name` is the
  // action's as the user chose it.
  changeMemberships(name: string, ids: readonly number[], steps: MembershipStep[], check?: ViewCheck): Promise<void>;
  aiTagByFilter(request: PageRequest): Promise<number>;
}

// Commands the repository does not carry.
export interface AssetCommands {
  reveal(assetId: number): Promise<unknown>;
  reindex(assetIds: number[], projectId: number): Promise<unknown>;
}

export interface CollectionPort {
  load(): Promise<void>;
  create(name: string, parentId: string | null): Promise<{ id: string; name: string }>;
  // The user collections, in the store's order.
  listed(): readonly { id: string; name: string; isSystem?: boolean }[];
  nameOf(id: string): string | null;
  isSystem(id: string): boolean;
}

export interface DialogPort {
  open(options: ConfirmOptions): void;
  confirmDelete(options: ConfirmOptions): void;
  close(): void;
}

export interface AssetActionSources {
  grid: GridPort;
  repo: AssetRepo;
  commands: AssetCommands;
  collections: CollectionPort;
  dialog: DialogPort;
  alert(text: string): void;
  reload(reason: string): void;
}

const OK = [{ label: 'OK', variant: 'primary' as const, autoClose: true }];

export function createAssetActions(src: AssetActionSources) {
  const { grid, repo, dialog } = src;
  const tell = (t: DialogText) => dialog.open({ ...t, buttons: OK });

  // The given ids, or the resolved selection while select-all is on.
  async function withSelectAll(ids: readonly number[]): Promise<Chosen | null> {
    return grid.selection().selectAll ? grid.resolve() : { ids: [...ids] };
  }

  // A refusal because the view changed: said in its own dialog, and the grid shows the view as
  // it is now, so that a new selection starts from it. Answers whether `e` was one.
  function refusedForChange(e: unknown): boolean {
    if (!(e instanceof ViewChangedError)) return false;
    console.warn('[AssetGrid] Refused:', e.message);
    tell({ title: VIEW_CHANGED_TITLE, message: e.message });
    grid.clear();
    src.reload('view-changed');
    return true;
  }

  // The ids a card's button acts on: the selection holding the card, else the card alone.
  function buttonIds(card: CardRecord): number[] {
    const s = grid.selection();
    if (!buttonActsOnSelection(s, card.id)) return [card.id];
    return [...s.assets].filter((id) => !s.deselected.has(id));
  }

  async function moveToTrash(given: readonly number[]): Promise<void> {
    const chosen = await withSelectAll(given);
    if (!chosen?.ids.length) return;
    const { ids, check } = chosen;
    try {
      await repo.moveToTrash(ids, check);
      console.log('[AssetGrid] ✅ Moved ', ids.length);
      grid.clear();
      void src.collections.load();
      src.reload('moved-to-trash');
    } catch (e) {
      if (refusedForChange(e)) return;
      console.error('[AssetGrid] Failed to move to trash:', e);
      src.alert('Failed to move to trash: ' + errorText(e));
    }
  }

  // Answers the ids restored, none when nothing was.
  async function restoreFromTrash(given: readonly number[]): Promise<number[]> {
    const chosen = await withSelectAll(given);
    if (!chosen?.ids.length) return [];
    const { ids, check } = chosen;
    try {
      await repo.restoreFromTrash(ids, check);
      grid.clear();
      void src.collections.load();
      src.reload('restored-from-trash');
      return ids;
    } catch (e) {
      if (refusedForChange(e)) return [];
      console.error('[AssetGrid] Failed to restore from trash:', e);
      src.alert('Failed to restore from trash: ' + errorText(e));
      return [];
    }
  }

  // The card's "Restore from trash": the restored cards leave the grid at once.
  async function restoreCard(card: CardRecord): Promise<void> {
    const ids = await restoreFromTrash(buttonIds(card));
    if (ids.length) grid.remove(new Set(ids));
  }

  // The card's "Delete permanently": asks, then deletes the assets with their files.
  async function deleteCard(card: CardRecord): Promise<void> {
    const chosen = await withSelectAll(buttonIds(card));
    if (!chosen?.ids.length) return;
    const { ids, check } = chosen;
    const run = async () => {
      try {
        await repo.deleteAssetsFromTrash(ids, check);
        grid.clear();
        void src.collections.load();
        grid.remove(new Set(ids));
        src.reload('deleted-from-trash');
      } catch (e) {
        if (refusedForChange(e)) return;
        console.error('[AssetGrid] Failed to delete from trash:', e);
        tell(deleteFailedText(e));
      }
    };
    // The question closes as soon as it is answered; the outcome opens its own dialog.
    dialog.confirmDelete({ ...deleteAssetsText(ids.length), confirmLabel: 'Delete', onConfirm: () => void run() });
  }

  // The favourite button: the cards change at once and change back when the core refuses.
  async function toggleFavorite(card: CardRecord): Promise<void> {
    const loaded = grid.loaded();
    const change = favoriteChange(grid.selection(), card, loaded);
    const before = new Map(change.ids.map((id) => [id, loaded.get(id)?.isFavorite ?? card.isFavorite]));
    for (const id of change.ids) grid.update(id, { isFavorite: change.on });
    try {
      await repo.toggleFavorites(change.ids, change.on);
      void src.collections.load();
      if (!change.on && grid.activeId() === FAVORITES_ID) grid.remove(new Set(change.ids));
    } catch (e) {
      console.error('[AssetGrid] Failed to toggle favorite:', e);
      for (const [id, old] of before) grid.update(id, { isFavorite: old });
    }
  }

  // "AI Auto-Tag": a select-all goes to the core as the view's request; otherwise the selected
  // loaded assets are queued per project, one project after the other.
  async function aiTag(): Promise<void> {
    if (grid.selection().selectAll) {
      try {
        const queued = await repo.aiTagByFilter(grid.viewRequest(SELECT_ALL_CAP));
        console.log('[AssetGrid] 🤖 AI Tagging queued for ', queued);
      } catch (e) {
        console.error('Failed to start bulk AI tagging:', e);
        tell(aiTagFailedText(e));
      }
      return;
    }
    const chosen = await grid.resolve();
    if (!chosen) return;
    const groups = byProject(chosen.ids, grid.loaded());
    if (!groups.size) {
      console.warn('[AssetGrid] No valid project IDs found for selected assets (ensure assets are loaded)');
      return;
    }
    // The user hears of a refusal once, whatever number of projects it stopped.
    let refusal: unknown = null;
    for (const [project, list] of groups) {
      try {
        await src.commands.reindex(list, project);
      } catch (e) {
        console.error('[AssetGrid] Failed to trigger AI tagging for project ', project, e);
        refusal ??= e;
      }
    }
    if (refusal !== null) tell(aiTagFailedText(refusal));
  }

  async function reveal(assetId: number): Promise<void> {
    try {
      await src.commands.reveal(assetId);
    } catch (e) {
      console.error('[AssetGrid] Failed to reveal in explorer:', e);
    }
  }

  // --- collections ---

  // Every user collection but the active one, for the Move and Add submenus.
  function targets(): { id: string; label: string }[] {
    try {
      const active = grid.activeId();
      return src.collections
        .listed()
        .filter((c) => !c.isSystem && !src.collections.isSystem(c.id) && c.id !== active)
        .map((c) => ({ id: c.id, label: c.name }));
    } catch (e) {
      console.error('[AssetGrid] Failed to load collections:', e);
      return [];
    }
  }

  // A move is one change of the core (out of what is shown, into the target), so that it
  // commits whole or leaves every membership as it was.
  async function act(verb: Verb, targetId: string, { ids, check }: Chosen): Promise<void> {
    if (verb === 'Add') return repo.addToCollection(targetId, ids, check);
    await repo.changeMemberships('Move to Collection', ids, moveSteps(grid.activeId(), src.collections.isSystem, targetId), check);
  }

  async function afterAct(verb: Verb): Promise<void> {
    await src.collections.load();
    src.reload(`collection-${verb.toLowerCase()}`);
    if (grid.activeId() !== ALL_ID) grid.clear();
  }

  // A target chosen in the Move or Add submenu.
  async function toCollection(verb: Verb, targetId: string): Promise<void> {
    const chosen = await grid.resolve();
    if (!chosen?.ids.length) return;
    const n = chosen.ids.length;
    const target = src.collections.nameOf(targetId) ?? targetId;
    const run = async () => {
      try {
        await act(verb, targetId, chosen);
      } catch (e) {
        if (refusedForChange(e)) return;
        console.error(`[AssetGrid] Failed to ${verb.toLowerCase()} assets:`, e);
        tell(actFailedText(verb, e));
        return;
      }
      await afterAct(verb);
      tell(actedText(verb, n, target));
    };
    if (verb === 'Add') return run();
    const active = grid.activeId();
    dialog.open({
      ...moveAssetsQuestion(n, active ? src.collections.nameOf(active) : null, target),
      buttons: [
        { label: 'Cancel', variant: 'secondary', autoClose: true },
        // The outcome replaces the question.
        { label: 'Move', variant: 'primary', autoClose: false, action: run },
      ],
    });
  }

  // The submenu's create box: a new top-level collection that the selection then moves or is
  // added to. A failure to create is passed on to the menu.
  async function createAndAct(verb: Verb, name: string): Promise<void> {
    let created: { id: string; name: string };
    try {
      created = await src.collections.create(name, null);
    } catch (e) {
      tell(createFailedText(e));
      throw e;
    }
    await src.collections.load();
    const chosen = await grid.resolve();
    if (chosen === null) return;
    if (!chosen.ids.length) return tell(createdText(name));
    try {
      await act(verb, created.id, chosen);
    } catch (e) {
      if (refusedForChange(e)) return;
      console.error(`[AssetGrid] Failed to ${verb.toLowerCase()} assets:`, e);
      tell(createdActFailedText(verb, e));
      return;
    }
    await afterAct(verb);
    tell(createdAndActedText(verb, name, chosen.ids.length));
  }

  return { moveToTrash, restoreFromTrash, restoreCard, deleteCard, toggleFavorite, aiTag, reveal, targets, toCollection, createAndAct };
}

export type AssetActions = ReturnType<typeof createAssetActions>;
