// The gallery's menus and card buttons tied to the page: the grid, the repository, the
// collections store, the shared menu and dialog, and the preview editor. The gallery's wiring
// makes one over the page's stores; the grid component calls it from its handlers.
import { get, readonly, writable, type Readable } from 'svelte/store';
import { pageClock } from '../../../core/clock';
import { invoke } from '../../../core/ipc';
import { isSystemId, TRASH_ID } from '../../../repo/collection-ids';
import { repo } from '../../../repo/core-repo';
import { queued } from './queued-actions';
import type { CollectionsStore } from '../../../stores/collections.svelte';
import { RENAME_DELAY_MS } from '../../../stores/collections/folder-moves';
import type { ContextMenu, MenuItem } from '../../../stores/context-menu';
import type { EditPreviewModal } from '../../../stores/edit-preview-modal';
import type { GalleryGrid } from '../gallery-grid.svelte';
import { emptySelection, isAssetSelected } from '../grid-selection';
import { buildPageQuery } from '../page-query';
import type { CardRecord } from '../paging';
import { AssetActions, type DialogPort, type GridPort } from './asset-actions';
import { FolderActions } from './folder-actions';
import { InlineEdit } from './inline-edit';
import { menuIds } from './menu-rules';
import { assetMenu, backgroundMenu, exportMenuPoint, folderMenu, type AssetMenuDeps } from './menus';
import { projectEntries } from './project-entries';

export interface MenuView {
  scrollElement(): HTMLElement | null;
  scrolled(): boolean;
  // The UE Library workspace (its background and folder menus); the Projects workspace has its own.
  assetsMode(): boolean;
}

// The page's stores the menus work through; the gallery's wiring hands in the page's own.
export interface MenuStores {
  collections: Pick<
    CollectionsStore,
    | 'collections'
    | 'userCollections'
    | 'nodes'
    | 'loadCollections'
    | 'createCollection'
    | 'renameCollection'
    | 'deleteCollection'
    | 'moveNode'
  >;
  dialog: DialogPort;
  contextMenu: Pick<ContextMenu, 'subscribe' | 'open'>;
  editPreview: Pick<EditPreviewModal, 'open' | 'openCollection'>;
  // The selected assets' count, select-all's included.
  selectedCount: Readable<number>;
  // Asks the gallery to load its assets again.
  reload: (reason: string) => void;
}

// The grid as the asset actions see it.
export function gridPort(grid: GalleryGrid): GridPort {
  return {
    selection: () => grid.selector.current,
    loaded: () => grid.pages.index,
    activeId: () => grid.activeId,
    resolve: () => grid.selector.resolve(),
    viewRequest: (limit) => buildPageQuery(grid.descriptor, limit, grid.query),
    clearIfStill: (chosen) => grid.selector.clearIfStill(chosen),
    remove: (ids) => {
      grid.pages.remove(ids);
      grid.selector.keepLoaded(grid.pages.index);
    },
    update: (id, changes) => grid.pages.update(id, changes),
  };
}

export class GalleryMenus {
  readonly actions: AssetActions;
  readonly inline: InlineEdit;
  // The asset whose "Export to project" menu is showing, until the menu closes.
  readonly menuOpenId: Readable<number | null>;

  readonly #grid: GalleryGrid;
  readonly #view: MenuView;
  readonly #folders: FolderActions;
  readonly #menuOpenId = writable<number | null>(null);
  readonly #stops: (() => void)[];
  readonly #menuDeps: AssetMenuDeps;
  readonly #stores: MenuStores;

  constructor(grid: GalleryGrid, view: MenuView, stores: MenuStores) {
    this.#grid = grid;
    this.#view = view;
    this.#stores = stores;
    this.menuOpenId = readonly(this.#menuOpenId);
    const { collections: c, dialog, reload } = stores;
    const listed = () => get(c.userCollections);
    const nameOf = (id: string) => get(c.collections).find((r) => r.id === id)?.name ?? null;
    const loadCollections = () => c.loadCollections();

    this.actions = new AssetActions({
      grid: gridPort(grid),
      repo: queued(repo),
      commands: {
        reveal: (assetId) => invoke('reveal_asset_in_explorer', { assetId }),
        reindex: (assetIds, projectId) => invoke('force_reindex_assets', { assetIds, projectId }),
      },
      collections: { load: loadCollections, create: c.createCollection, listed, nameOf, isSystem: isSystemId },
      dialog,
      alert: (text) => window.alert(text),
      reload,
    });

    this.inline = new InlineEdit({
      create: c.createCollection,
      rename: c.renameCollection,
      remove: c.deleteCollection,
      load: loadCollections,
      isSystem: isSystemId,
      reload,
      focus: (id) => {
        const input = document.querySelector<HTMLInputElement>(
          `[data-folder-id="${CSS.escape(id)}"] .folder-name-input`,
        );
        input?.focus();
        input?.select();
      },
      clock: pageClock,
    });
    // The pending collection's card goes last among the folders.
    this.#stops = [this.inline.state.subscribe((s) => grid.setPendingFolder(s.pendingId))];

    this.#folders = new FolderActions({
      activeId: () => grid.activeId,
      nodes: () => get(c.nodes),
      listed,
      moveInside: (id, target) => c.moveNode(id, target, 'inside', repo),
      updateCollectionHierarchy: (id, parent, order) => repo.updateCollectionHierarchy(id, parent, order),
      create: c.createCollection,
      remove: c.deleteCollection,
      load: loadCollections,
      clearFolders: () => grid.selector.set({ ...grid.selector.current, folders: new Set() }),
      reload,
      dialog,
    });

    this.#stops.push(
      stores.contextMenu.subscribe((m) => {
        if (!m.isOpen && get(this.#menuOpenId) !== null) this.#menuOpenId.set(null);
      }),
    );

    this.#menuDeps = {
      actions: this.actions,
      projects: projectEntries,
      editPreview: (card: CardRecord) => stores.editPreview.open(card),
      selected: () => grid.selector.resolve(),
    };
  }

  #open(e: MouseEvent, items: MenuItem[], auto?: number): void {
    if (items.length) this.#stores.contextMenu.open(e, items, auto);
  }

  // Makes the card the only selection unless it is selected.
  #selectCard(card: CardRecord): void {
    if (!isAssetSelected(this.#grid.selector.current, card.id))
      this.#grid.selector.click({ type: 'asset', id: card.id }, { shift: false, ctrl: false });
  }

  // A right-click on the grid's background (`background`: what counts as it).
  openBackgroundMenu(e: MouseEvent, background: readonly (EventTarget | null)[]): void {
    const grid = this.#grid;
    const view = this.#view;
    if (!view.assetsMode() || !background.includes(e.target)) return;
    const active = grid.activeId;
    const assetCount = grid.pages.total ?? 0;
    const state = {
      inSystem: isSystemId(active),
      activeId: active,
      folderCount: grid.folders.length,
      assetCount,
      scrolled: view.scrolled(),
    };
    e.preventDefault();
    this.#open(
      e,
      backgroundMenu(state, {
        create: () => void this.inline.startCreate(grid.activeId),
        selectAll: () => grid.selector.selectAll(),
        selectFolders: () =>
          grid.selector.set({ ...emptySelection(), folders: new Set(grid.folders.map((f) => f.id)) }),
        selectAssets: () => grid.selector.selectAllAssets(),
        scrollTop: () => view.scrollElement()?.scrollTo({ top: 0, behavior: 'smooth' }),
        moveBack: () => void grid.moveBack(),
      }),
    );
  }

  // A select-all's menu opens once its ids are read (they are, as a rule, since it was
  // chosen), so that the count it names is the count its action works on.
  async openAssetMenu(e: MouseEvent, id: number): Promise<void> {
    const grid = this.#grid;
    const card = grid.pages.index.get(id);
    if (!card) return;
    this.#selectCard(card);
    let n = get(this.#stores.selectedCount);
    if (grid.selector.current.selectAll) {
      e.preventDefault();
      e.stopPropagation();
      const selection = grid.selector.current;
      const chosen = await grid.selector.chosenCount();
      if (grid.selector.current !== selection) return;
      n = chosen ?? n;
    }
    const input = { card, n, inTrash: grid.activeId === TRASH_ID, ids: menuIds(grid.selector.current, id) };
    this.#open(e, assetMenu(input, this.#menuDeps));
  }

  // The "Export to project" button: its menu holds "Add to Project" with the list opened.
  openExportMenu(e: MouseEvent, id: number): void {
    const grid = this.#grid;
    const card = grid.pages.index.get(id);
    if (!card) return;
    this.#selectCard(card);
    this.#menuOpenId.set(id);
    const button = e.currentTarget instanceof Element ? e.currentTarget.getBoundingClientRect() : null;
    const at = exportMenuPoint(e, button, { width: window.innerWidth, height: window.innerHeight });
    const input = { card, n: get(this.#stores.selectedCount), inTrash: false, ids: menuIds(grid.selector.current, id) };
    const item = assetMenu(input, this.#menuDeps)[0];
    this.#stores.contextMenu.open(
      {
        clientX: at.x,
        clientY: at.y,
        preventDefault: () => e.preventDefault(),
        stopPropagation: () => e.stopPropagation(),
      } as MouseEvent,
      [item],
      0,
    );
  }

  openFolderMenu(e: MouseEvent, id: string): void {
    const grid = this.#grid;
    const folders = this.#folders;
    if (!this.#view.assetsMode()) return;
    if (!grid.selector.current.folders.has(id)) {
      const folder = grid.folders.find((f) => f.id === id);
      if (folder) grid.selector.click({ type: 'folder', id: folder.id }, { shift: false, ctrl: false });
    }
    const ids = [...grid.selector.current.folders];
    const acted = ids.includes(id) ? ids : [id];
    const state = {
      count: acted.length,
      clickedIsSystem: isSystemId(id),
      singleIsSystem: acted.length === 1 && isSystemId(acted[0]),
    };
    this.#open(
      e,
      folderMenu(id, acted, state, {
        folders,
        projects: projectEntries,
        editCover: (fid) =>
          this.#stores.editPreview.openCollection(
            fid,
            get(this.#stores.collections.collections).find((c) => c.id === fid)?.coverPath ?? null,
          ),
        startRename: (fid) =>
          void pageClock.setTimeout(() => this.inline.startRename(fid, folders.nameOf(fid)), RENAME_DELAY_MS),
      }),
    );
  }

  destroy(): void {
    this.#stops.forEach((stop) => stop());
  }
}
