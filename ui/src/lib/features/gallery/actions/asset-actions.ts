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
  // Clears the selection `chosen` unless another has been chosen since.
  clearIfStill(chosen: GridSelection): void;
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

export class AssetActions {
  readonly #grid: GridPort;
  readonly #repo: AssetRepo;
  readonly #dialog: DialogPort;
  readonly #src: AssetActionSources;

  constructor(src: AssetActionSources) {
    this.#src = src;
    this.#grid = src.grid;
    this.#repo = src.repo;
    this.#dialog = src.dialog;
  }

  #tell(t: DialogText): void {
    this.#dialog.open({ ...t, buttons: OK });
  }

  // The given ids, or the resolved selection while select-all is on.
  async #withSelectAll(ids: readonly number[]): Promise<Chosen | null> {
    return this.#grid.selection().selectAll ? this.#grid.resolve() : { ids: [...ids] };
  }

  // A refusal because the view changed: said in its own dialog, and the grid shows the view as
  // it is now, so that a new selection starts from it (the selection `chosen` the action was
  // made with is cleared, one the user made while it waited stays). Answers whether `e` was one.
  #refusedForChange(e: unknown, chosen: GridSelection): boolean {
    if (!(e instanceof ViewChangedError)) return false;
    console.warn('[AssetGrid] Refused:', e.message);
    this.#tell({ title: VIEW_CHANGED_TITLE, message: e.message });
    this.#grid.clearIfStill(chosen);
    this.#src.reload('view-changed');
    return true;
  }

  // The ids a card's button acts on: the selection holding the card, else the card alone.
  #buttonIds(card: CardRecord): number[] {
    const s = this.#grid.selection();
    if (!buttonActsOnSelection(s, card.id)) return [card.id];
    return [...s.assets].filter((id) => !s.deselected.has(id));
  }

  async moveToTrash(given: readonly number[]): Promise<void> {
    const sel = this.#grid.selection();
    const chosen = await this.#withSelectAll(given);
    if (!chosen?.ids.length) return;
    const { ids, check } = chosen;
    try {
      await this.#repo.moveToTrash(ids, check);
      console.log('[AssetGrid] ✅ Moved ', ids.length);
      this.#grid.clearIfStill(sel);
      void this.#src.collections.load();
      this.#src.reload('moved-to-trash');
    } catch (e) {
      if (this.#refusedForChange(e, sel)) return;
      console.error('[AssetGrid] Failed to move to trash:', e);
      this.#src.alert('Failed to move to trash: ' + errorText(e));
    }
  }

  // Answers the ids restored, none when nothing was.
  async restoreFromTrash(given: readonly number[]): Promise<number[]> {
    const sel = this.#grid.selection();
    const chosen = await this.#withSelectAll(given);
    if (!chosen?.ids.length) return [];
    const { ids, check } = chosen;
    try {
      await this.#repo.restoreFromTrash(ids, check);
      this.#grid.clearIfStill(sel);
      void this.#src.collections.load();
      this.#src.reload('restored-from-trash');
      return ids;
    } catch (e) {
      if (this.#refusedForChange(e, sel)) return [];
      console.error('[AssetGrid] Failed to restore from trash:', e);
      this.#src.alert('Failed to restore from trash: ' + errorText(e));
      return [];
    }
  }

  // The card's "Restore from trash": the restored cards leave the grid at once.
  async restoreCard(card: CardRecord): Promise<void> {
    const ids = await this.restoreFromTrash(this.#buttonIds(card));
    if (ids.length) this.#grid.remove(new Set(ids));
  }

  // The card's "Delete permanently": asks, then deletes the assets with their files.
  async deleteCard(card: CardRecord): Promise<void> {
    const sel = this.#grid.selection();
    const chosen = await this.#withSelectAll(this.#buttonIds(card));
    if (!chosen?.ids.length) return;
    const { ids, check } = chosen;
    const run = async () => {
      try {
        await this.#repo.deleteAssetsFromTrash(ids, check);
        this.#grid.clearIfStill(sel);
        void this.#src.collections.load();
        this.#grid.remove(new Set(ids));
        this.#src.reload('deleted-from-trash');
      } catch (e) {
        if (this.#refusedForChange(e, sel)) return;
        console.error('[AssetGrid] Failed to delete from trash:', e);
        this.#tell(deleteFailedText(e));
      }
    };
    // The question closes as soon as it is answered; the outcome opens its own dialog.
    this.#dialog.confirmDelete({
      ...deleteAssetsText(ids.length),
      confirmLabel: 'Delete',
      onConfirm: () => void run(),
    });
  }

  // The favourite button: the cards change at once and change back when the core refuses.
  async toggleFavorite(card: CardRecord): Promise<void> {
    const loaded = this.#grid.loaded();
    const change = favoriteChange(this.#grid.selection(), card, loaded);
    const before = new Map(change.ids.map((id) => [id, loaded.get(id)?.isFavorite ?? card.isFavorite]));
    for (const id of change.ids) this.#grid.update(id, { isFavorite: change.on });
    try {
      await this.#repo.toggleFavorites(change.ids, change.on);
      void this.#src.collections.load();
      if (!change.on && this.#grid.activeId() === FAVORITES_ID) this.#grid.remove(new Set(change.ids));
    } catch (e) {
      console.error('[AssetGrid] Failed to toggle favorite:', e);
      for (const [id, old] of before) this.#grid.update(id, { isFavorite: old });
    }
  }

  // "AI Auto-Tag": a select-all goes to the core as the view's request; otherwise the selected
  // loaded assets are queued per project, one project after the other.
  async aiTag(): Promise<void> {
    if (this.#grid.selection().selectAll) {
      try {
        const queued = await this.#repo.aiTagByFilter(this.#grid.viewRequest(SELECT_ALL_CAP));
        console.log('[AssetGrid] 🤖 AI Tagging queued for ', queued);
      } catch (e) {
        console.error('Failed to start bulk AI tagging:', e);
        this.#tell(aiTagFailedText(e));
      }
      return;
    }
    const chosen = await this.#grid.resolve();
    if (!chosen) return;
    const groups = byProject(chosen.ids, this.#grid.loaded());
    if (!groups.size) {
      console.warn('[AssetGrid] No valid project IDs found for selected assets (ensure assets are loaded)');
      return;
    }
    // The user hears of a refusal once, whatever number of projects it stopped.
    let refusal: unknown = null;
    for (const [project, list] of groups) {
      try {
        await this.#src.commands.reindex(list, project);
      } catch (e) {
        console.error('[AssetGrid] Failed to trigger AI tagging for project ', project, e);
        refusal ??= e;
      }
    }
    if (refusal !== null) this.#tell(aiTagFailedText(refusal));
  }

  async reveal(assetId: number): Promise<void> {
    try {
      await this.#src.commands.reveal(assetId);
    } catch (e) {
      console.error('[AssetGrid] Failed to reveal in explorer:', e);
    }
  }

  // --- collections ---

  // Every user collection but the active one, for the Move and Add submenus.
  targets(): { id: string; label: string }[] {
    try {
      const active = this.#grid.activeId();
      return this.#src.collections
        .listed()
        .filter((c) => !c.isSystem && !this.#src.collections.isSystem(c.id) && c.id !== active)
        .map((c) => ({ id: c.id, label: c.name }));
    } catch (e) {
      console.error('[AssetGrid] Failed to load collections:', e);
      return [];
    }
  }

  // A move is one change of the core (out of what is shown, into the target), so that it
  // commits whole or leaves every membership as it was.
  async #act(verb: Verb, targetId: string, { ids, check }: Chosen): Promise<void> {
    if (verb === 'Add') return this.#repo.addToCollection(targetId, ids, check);
    await this.#repo.changeMemberships(
      'Move to Collection',
      ids,
      moveSteps(this.#grid.activeId(), this.#src.collections.isSystem, targetId),
      check,
    );
  }

  async #afterAct(verb: Verb, sel: GridSelection): Promise<void> {
    await this.#src.collections.load();
    this.#src.reload(`collection-${verb.toLowerCase()}`);
    if (this.#grid.activeId() !== ALL_ID) this.#grid.clearIfStill(sel);
  }

  // A target chosen in the Move or Add submenu.
  async toCollection(verb: Verb, targetId: string): Promise<void> {
    const sel = this.#grid.selection();
    const chosen = await this.#grid.resolve();
    if (!chosen?.ids.length) return;
    const n = chosen.ids.length;
    const target = this.#src.collections.nameOf(targetId) ?? targetId;
    const run = async () => {
      try {
        await this.#act(verb, targetId, chosen);
      } catch (e) {
        if (this.#refusedForChange(e, sel)) return;
        console.error(`[AssetGrid] Failed to ${verb.toLowerCase()} assets:`, e);
        this.#tell(actFailedText(verb, e));
        return;
      }
      await this.#afterAct(verb, sel);
      this.#tell(actedText(verb, n, target));
    };
    if (verb === 'Add') return run();
    const active = this.#grid.activeId();
    this.#dialog.open({
      ...moveAssetsQuestion(n, active ? this.#src.collections.nameOf(active) : null, target),
      buttons: [
        { label: 'Cancel', variant: 'secondary', autoClose: true },
        // The outcome replaces the question.
        { label: 'Move', variant: 'primary', autoClose: false, action: run },
      ],
    });
  }

  // The submenu's create box: a new top-level collection that the selection then moves or is
  // added to. A failure to create is passed on to the menu.
  async createAndAct(verb: Verb, name: string): Promise<void> {
    let created: { id: string; name: string };
    try {
      created = await this.#src.collections.create(name, null);
    } catch (e) {
      this.#tell(createFailedText(e));
      throw e;
    }
    await this.#src.collections.load();
    const sel = this.#grid.selection();
    const chosen = await this.#grid.resolve();
    if (chosen === null) return;
    if (!chosen.ids.length) return this.#tell(createdText(name));
    try {
      await this.#act(verb, created.id, chosen);
    } catch (e) {
      if (this.#refusedForChange(e, sel)) return;
      console.error(`[AssetGrid] Failed to ${verb.toLowerCase()} assets:`, e);
      this.#tell(createdActFailedText(verb, e));
      return;
    }
    await this.#afterAct(verb, sel);
    this.#tell(createdAndActedText(verb, name, chosen.ids.length));
  }
}
