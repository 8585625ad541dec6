// What the gallery's menus and card buttons show and act on: the entries of the background,
// asset and folder menus for a given state, which assets a card's button changes, and the texts
// of the questions and answers.
import type { MembershipStep } from '../../../core/ipc';
import { ALL_ID } from '../../../repo/collection-ids';
import type { GridSelection } from '../grid-selection';
import type { CardRecord } from '../paging';
import { quotedName as quoted } from '../../../core/visible-name';

export { ALL_ID, TRASH_ID } from '../../../repo/collection-ids';
// How long a new collection's card waits before its name field takes the focus.
export const FOCUS_NEW_NAME_MS = 100;

const assets = (n: number) => (n === 1 ? `${n} asset` : `${n} assets`);
export const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

// --- the background menu ---

export type BackgroundEntry =
  'create' | 'separator' | 'select-all' | 'select-folders' | 'select-assets' | 'scroll-top' | 'move-back';

export interface BackgroundState {
  // The active collection is a system one.
  inSystem: boolean;
  activeId: string | null;
  folderCount: number;
  assetCount: number;
  scrolled: boolean;
}

// The entries in order; empty when no menu should open. A separator is only drawn between
// entries.
export function backgroundEntries(s: BackgroundState): BackgroundEntry[] {
  const out: BackgroundEntry[] = [];
  const hasItems = s.folderCount + s.assetCount > 0;
  if (!s.inSystem) out.push('create');
  if (hasItems) {
    if (out.length) out.push('separator');
    out.push('select-all');
    if (s.folderCount && s.assetCount) out.push('select-folders', 'select-assets');
  }
  if (s.scrolled || s.activeId) {
    if (out.length) out.push('separator');
    if (s.scrolled) out.push('scroll-top');
    if (s.activeId) out.push('move-back');
  }
  return out;
}

// --- the asset menu ---

export type AssetEntry =
  'add-to-project' | 'ai-tag' | 'edit-preview' | 'reveal' | 'separator' | 'restore' | 'move-to' | 'add-to' | 'trash';

export function assetEntries(n: number, inTrash: boolean): AssetEntry[] {
  const out: AssetEntry[] = ['add-to-project', 'ai-tag'];
  if (n === 1) out.push('edit-preview');
  out.push('reveal', 'separator');
  if (inTrash) out.push('restore');
  else out.push('move-to', 'add-to', 'separator', 'trash');
  return out;
}

// "Move to Trash " or "Restore from Trash ", with the count in parentheses for several.
export function countedLabel(base: 'Move to Trash' | 'Restore from Trash', n: number): string {
  return n > 1 ? `${base} (${n} assets)` : `${base} `;
}

// The ids a menu entry acts on: the explicit selection when it holds the card, else the card.
export function menuIds(s: GridSelection, cardId: number): number[] {
  return s.assets.has(cardId) && !s.deselected.has(cardId)
    ? [...s.assets].filter((id) => !s.deselected.has(id))
    : [cardId];
}

// Whether a card's own button acts on the selection: the card is selected (select-all on or
// chosen explicitly, and not deselected) and something is selected.
export function buttonActsOnSelection(s: GridSelection, cardId: number): boolean {
  if (s.deselected.has(cardId)) return false;
  if (s.selectAll) return true;
  return s.assets.has(cardId);
}

export interface FavoriteChange {
  on: boolean;
  ids: number[];
}

// The favourite button of `card`: the new state is the opposite of the card's; with the card in
// a non-empty explicit selection, every loaded selected asset in the card's old state changes,
// else the card alone.
export function favoriteChange(
  s: GridSelection,
  card: CardRecord,
  loaded: ReadonlyMap<number, CardRecord>,
): FavoriteChange {
  const on = !card.isFavorite;
  if (!s.assets.has(card.id) || s.deselected.has(card.id)) return { on, ids: [card.id] };
  const ids = [...s.assets].filter((id) => !s.deselected.has(id) && loaded.get(id)?.isFavorite === card.isFavorite);
  return { on, ids };
}

// The assets grouped by the project of their loaded record, in first-seen order; assets
// without a loaded record or project are left out.
export function byProject(ids: readonly number[], loaded: ReadonlyMap<number, CardRecord>): Map<number, number[]> {
  const out = new Map<number, number[]>();
  for (const id of ids) {
    const project = loaded.get(id)?.project_id;
    if (!project) continue;
    const list = out.get(project);
    if (list) list.push(id);
    else out.set(project, [id]);
  }
  return out;
}

// --- texts of the asset actions ---

export type Verb = 'Move' | 'Add';

// A menu move into `targetId` as the steps of one change: out of what is shown (every user
// collection from All, the shown user collection; other system views keep them), then into the
// target. One change, so that a refusal leaves every membership as it was.
export function moveSteps(
  activeId: string | null,
  isSystem: (id: string) => boolean,
  targetId: string,
): MembershipStep[] {
  const steps: MembershipStep[] = [];
  if (activeId === ALL_ID) steps.push({ op: 'removeFromAllUserCollections' });
  else if (activeId && !isSystem(activeId)) steps.push({ op: 'remove', collectionId: activeId });
  steps.push({ op: 'add', collectionId: targetId });
  return steps;
}

export interface DialogText {
  title: string;
  message: string;
}

export function moveAssetsQuestion(n: number, from: string | null, to: string): DialogText {
  return {
    title: 'Move Assets',
    message: `Move ${assets(n)} from ${quoted(from ?? 'current collection')} to ${quoted(to)}?`,
  };
}

const done = (verb: Verb) => (verb === 'Move' ? 'moved to' : 'added to');

export function actedText(verb: Verb, n: number, target: string): DialogText {
  return { title: `${verb} Successful`, message: `${assets(n)} ${done(verb)} ${quoted(target)}` };
}

export function actFailedText(verb: Verb, e: unknown): DialogText {
  return { title: `${verb} Failed`, message: `Failed to ${verb.toLowerCase()} assets: ${errorText(e)}` };
}

export function createdText(name: string): DialogText {
  return { title: 'Collection Created', message: `Collection ${quoted(name)} has been created successfully.` };
}

export function createdAndActedText(verb: Verb, name: string, n: number): DialogText {
  return {
    title: `${verb} Successful`,
    message: `Collection ${quoted(name)} created and ${assets(n)} ${done(verb)} it.`,
  };
}

export function createdActFailedText(verb: Verb, e: unknown): DialogText {
  return {
    title: `${verb} Failed`,
    message: `Collection created, but failed to ${verb.toLowerCase()} assets: ${errorText(e)}`,
  };
}

export function createFailedText(e: unknown): DialogText {
  return { title: 'Creation Failed', message: `Failed to create collection: ${errorText(e)}` };
}

export function deleteAssetsText(n: number): DialogText {
  return n === 1
    ? {
        title: 'Delete Asset Permanently',
        message: 'This asset will be permanently deleted. This action cannot be undone.',
      }
    : {
        title: 'Delete Assets Permanently',
        message: `${n} assets will be permanently deleted. This action cannot be undone.`,
      };
}

export function aiTagFailedText(e: unknown): DialogText {
  return { title: 'AI Auto-Tag Failed', message: `AI tagging could not start: ${errorText(e)}` };
}

export function deleteFailedText(e: unknown): DialogText {
  return { title: 'Delete Failed', message: `Failed to delete from trash: ${errorText(e)}` };
}

// --- the folder menu ---

export interface FolderMenuState {
  // The folders acted on (the selection holding the clicked one).
  count: number;
  clickedIsSystem: boolean;
  // The one acted on is a system collection (only read when there is exactly one).
  singleIsSystem: boolean;
}

export function folderRules(s: FolderMenuState): {
  editPreview: boolean;
  renameEnabled: boolean;
  deleteEnabled: boolean;
  deleteLabel: string;
} {
  return {
    editPreview: s.count === 1,
    renameEnabled: s.count === 1 && !s.singleIsSystem,
    deleteEnabled: !s.clickedIsSystem,
    deleteLabel: s.count > 1 ? `Delete ${s.count} collections` : 'Delete collection',
  };
}

export function folderDeleteFailedText(count: number, e: unknown): DialogText {
  return {
    title: 'Delete Failed',
    message: `Failed to delete ${count > 1 ? 'collections' : 'collection'}: ${errorText(e)}`,
  };
}
