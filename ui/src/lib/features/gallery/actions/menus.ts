// The gallery's menus as items of the shared context menu: the grid background's, an asset
// card's, the "Export to project" button's and a folder card's.
import { get } from 'svelte/store';
import { aiUnavailable } from '../../../stores/ai-availability';
import type { MenuItem } from '../../../stores/context-menu';
import type { CardRecord } from '../paging';
import type { Chosen } from '../selection-resolve';
import type { AssetActions } from './asset-actions';
import type { FolderActions } from './folder-actions';
import {
  assetEntries,
  backgroundEntries,
  countedLabel,
  folderRules,
  type BackgroundState,
  type FolderMenuState,
} from './menu-rules';
import type { ProjectEntries } from './project-entries';

const SEPARATOR: MenuItem = { isSeparator: true };

export interface BackgroundRun {
  create(): void;
  selectAll(): void;
  selectFolders(): void;
  selectAssets(): void;
  scrollTop(): void;
  moveBack(): void;
}

export function backgroundMenu(s: BackgroundState, run: BackgroundRun): MenuItem[] {
  const items: Record<string, MenuItem> = {
    create: { label: 'Create New Collection', action: run.create },
    'select-all': { label: 'Select All', action: run.selectAll },
    'select-folders': { label: 'Select All Collections', action: run.selectFolders },
    'select-assets': { label: 'Select All Assets', action: run.selectAssets },
    'scroll-top': { label: 'Scroll to Top', action: run.scrollTop },
    'move-back': { label: 'Move Back', action: run.moveBack },
  };
  return backgroundEntries(s).map((e) => (e === 'separator' ? SEPARATOR : items[e]));
}

const text = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);

// "Add to Project": the target projects for the asset's engine version, without its own
// project; a choice imports the selected assets.
export function addToProjectItem(
  card: CardRecord,
  projects: ProjectEntries,
  selected: () => Promise<Chosen | null>,
): MenuItem {
  const choose = async (projectPath: string) => {
    const chosen = await selected();
    if (chosen?.ids.length) await projects.importAssetsToProject(projectPath, chosen.ids);
  };
  return {
    label: 'Add to Project',
    loadSubmenuStreaming: () =>
      projects.loadProjectSubmenu((path) => void choose(path), text(card.projectEngineVersion), text(card.projectPath)),
  };
}

export interface AssetMenuInput {
  card: CardRecord;
  // The effective selected count once the card is selected.
  n: number;
  inTrash: boolean;
  // The explicit selection when it holds the card, else the card.
  ids: number[];
}

export interface AssetMenuDeps {
  actions: AssetActions;
  projects: ProjectEntries;
  editPreview(card: CardRecord): void;
  selected(): Promise<Chosen | null>;
}

export function assetMenu(a: AssetMenuInput, d: AssetMenuDeps): MenuItem[] {
  const collectionItem = (label: string, verb: 'Move' | 'Add'): MenuItem => ({
    label,
    loadSubmenu: async () =>
      d.actions.targets().map((t) => ({ ...t, action: () => d.actions.toCollection(verb, t.id) })),
    canCreateNew: true,
    createButtonLabel: 'Create',
    onCreateNew: (name: string) => d.actions.createAndAct(verb, name),
  });
  const items: Record<string, () => MenuItem> = {
    'add-to-project': () => addToProjectItem(a.card, d.projects, d.selected),
    'ai-tag': () => {
      // A build that cannot tag offers the action disabled, with the reason as its tooltip.
      const reason = get(aiUnavailable);
      return reason
        ? { label: 'AI Auto-Tag', disabled: true, title: reason }
        : { label: 'AI Auto-Tag', action: () => d.actions.aiTag() };
    },
    'edit-preview': () => ({ label: 'Edit Preview', action: () => d.editPreview(a.card) }),
    reveal: () => ({ label: 'Reveal in Explorer', action: () => d.actions.reveal(a.card.id) }),
    separator: () => SEPARATOR,
    restore: () => ({
      label: countedLabel('Restore from Trash', a.n),
      action: () => d.actions.restoreFromTrash(a.ids),
    }),
    'move-to': () => collectionItem('Move to Collection', 'Move'),
    'add-to': () => collectionItem('Add to Collection', 'Add'),
    trash: () => ({ label: countedLabel('Move to Trash', a.n), action: () => d.actions.moveToTrash(a.ids) }),
  };
  return assetEntries(a.n, a.inTrash).map((e) => items[e]());
}

export interface FolderMenuDeps {
  folders: FolderActions;
  projects: ProjectEntries;
  editCover(id: string): void;
  startRename(id: string): void;
}

// The folder menu for a right-click on `clickedId`, acting on `ids`.
export function folderMenu(
  clickedId: string,
  ids: readonly string[],
  s: FolderMenuState,
  d: FolderMenuDeps,
): MenuItem[] {
  const rules = folderRules(s);
  const items: MenuItem[] = [
    { label: 'Add Collection to Project', loadSubmenuStreaming: d.projects.collectionProjectSubmenu(clickedId) },
  ];
  if (rules.editPreview) items.push({ label: 'Edit Preview', action: () => d.editCover(ids[0]) });
  items.push(
    SEPARATOR,
    {
      label: 'Move to Collection',
      loadSubmenu: async () => d.folders.moveTargets(ids),
      canCreateNew: true,
      createButtonLabel: 'Create',
      onCreateNew: (name: string) => d.folders.createAndMove(ids, name),
    },
    SEPARATOR,
    { label: 'Rename', disabled: !rules.renameEnabled, action: () => d.startRename(ids[0]) },
    { label: rules.deleteLabel, disabled: !rules.deleteEnabled, action: () => d.folders.askDelete(ids) },
  );
  return items;
}

// Where the "Export to project" menu opens: at the pointer, or for a key press (a click without
// a pointer) at the button's right edge and top, or the window's centre without a button.
export function exportMenuPoint(
  e: { detail: number; clientX: number; clientY: number },
  button: { right: number; top: number } | null,
  viewport: { width: number; height: number },
): { x: number; y: number } {
  if (e.detail > 0) return { x: e.clientX, y: e.clientY };
  if (button) return { x: button.right, y: button.top };
  return { x: viewport.width / 2, y: viewport.height / 2 };
}
