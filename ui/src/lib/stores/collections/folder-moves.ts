// What moving and deleting user collections offers and asks, shared by the collection menus of
// the sidebar and the gallery: which collections a move may target, and the questions' texts.
import { getAllDescendants, type TreeNode } from './tree';
import { quotedName as quoted } from '../../core/visible-name';

export const ROOT_TARGET_ID = '__root__';
// A moved collection goes after its new siblings; the core renumbers nothing, so a large index
// keeps it last until the tree is reordered.
export const MOVED_ORDER_INDEX = 9999;
export const RENAME_DELAY_MS = 50;

export interface Named {
  id: string;
  name: string;
  parentId?: string | null;
  color?: string | null;
}

// The selection when it holds the clicked collection, else the clicked one alone.
export function actedOnIds(selected: readonly string[], clickedId: string): string[] {
  return selected.includes(clickedId) ? [...selected] : [clickedId];
}

// What "Move to Collection" may not offer: the collections moved, the active one, and every
// collection inside the moved ones.
export function moveExclusions(
  acted: readonly string[],
  activeId: string | null,
  nodes: readonly TreeNode[],
): Set<string> {
  const out = new Set(acted);
  if (activeId) out.add(activeId);
  for (const id of acted) for (const d of getAllDescendants(id, nodes)) out.add(d);
  return out;
}

export interface MoveChoices {
  toRoot: boolean;
  targets: { id: string; name: string }[];
}

// The submenu's choices: "Move to Root" when one of the moved collections is nested, then
// every other collection in the listed order.
export function moveChoices(
  acted: readonly string[],
  activeId: string | null,
  nodes: readonly TreeNode[],
  listed: readonly Named[],
): MoveChoices {
  const excluded = moveExclusions(acted, activeId, nodes);
  const byId = new Map(nodes.map((n) => [n.id, n]));
  return {
    toRoot: acted.some((id) => byId.get(id)?.parentId),
    targets: listed.filter((c) => !excluded.has(c.id)).map((c) => ({ id: c.id, name: c.name })),
  };
}

export interface DialogText {
  title: string;
  message: string;
}

// The question before a move into `target`; `names` are the moved collections' names.
export function moveQuestion(names: readonly string[], target: string): DialogText {
  const many = names.length > 1;
  return {
    title: many ? 'Move Collections' : 'Move Collection',
    message: many
      ? `Move ${names.length} collections into ${quoted(target)}?`
      : `Move collection ${quoted(names[0])} into ${quoted(target)}?`,
  };
}

export function moveSuccessText(names: readonly string[], target: string): string {
  return names.length > 1
    ? `${names.length} collections moved to ${quoted(target)}`
    : `Collection ${quoted(names[0])} moved to ${quoted(target)}`;
}

export function rootQuestion(names: readonly string[]): DialogText {
  return {
    title: 'Move to Root',
    message:
      names.length > 1
        ? `Move ${names.length} collections to root level?`
        : `Move collection ${quoted(names[0])} to root level?`,
  };
}

export function deleteQuestion(count: number): DialogText {
  return count > 1
    ? {
        title: `Delete ${count} Collections`,
        message: `${count} collections will be permanently deleted. Assets in these collections will not be deleted.`,
      }
    : {
        title: 'Delete Collection',
        message: 'This collection will be permanently deleted. Assets in this collection will not be deleted.',
      };
}

export const deleteLabel = (count: number) => (count > 1 ? `Delete ${count} collections` : 'Delete');
