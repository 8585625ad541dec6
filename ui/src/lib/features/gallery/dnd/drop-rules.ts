// What a drop of gallery cards does: the rules table that turns a drop request (the dragged
// assets and folders, the target, the view they came from and the modifier keys) into the
// core commands to run in order, the assets' change they make with its name, and the result the
// grid applies once they succeeded. Pure; `drop-run.ts` runs the plan.
import type { MembershipStep } from '../../../core/ipc';
import { ALL_ID, FAVORITES_ID, TRASH_ID, UNSORTED_ID } from '../../../repo/collection-ids';

export const FAVORITES = FAVORITES_ID;
export const UNSORTED = UNSORTED_ID;
export const ALL = ALL_ID;
export const TRASH = TRASH_ID;

const SYSTEM_IDS = new Set([FAVORITES, UNSORTED, ALL, TRASH]);

// Every id that is not one of the four system entries counts as a user collection (a
// project's root collection too).
export const isUserCollection = (id: string | null): id is string => id !== null && !SYSTEM_IDS.has(id);

export type TargetType = 'sidebar-collection' | 'gallery-folder' | 'asset-card' | 'tags-panel';
export type TargetZone = 'before' | 'after' | 'inside';

export interface DropRequest {
  draggedAssetIds: readonly number[];
  draggedFolderIds: readonly string[];
  targetId: string;
  targetType: TargetType;
  targetZone: TargetZone;
  // The active collection the cards were dragged from.
  sourceCollectionId: string | null;
  // The ids of every user collection (`userCollections`).
  userCollectionIds: readonly string[];
  modifiers: { shiftKey: boolean; altKey: boolean };
  // Onto Favorites without select-all, only loaded assets that are not favourites yet are
  // kept: answers the loaded record's mark, or undefined when the asset is not loaded.
  favoriteOf?: (assetId: number) => boolean | undefined;
}

export type DropCommand =
  | { op: 'restoreFromTrash'; assetIds: number[] }
  | { op: 'moveToTrash'; assetIds: number[] }
  | { op: 'toggleFavorites'; assetIds: number[]; on: true }
  | { op: 'removeFromAllUserCollections'; assetIds: number[] }
  | { op: 'addToCollection'; collectionId: string; assetIds: number[] }
  | { op: 'removeFromCollection'; collectionId: string; assetIds: number[] }
  | { op: 'moveNode'; folderId: string; targetId: string; zone: TargetZone }
  | { op: 'updateCollectionHierarchy'; folderId: string; parentId: string; orderIndex: number };

export type DropAction = 'none' | 'restored' | 'trashed' | 'copied' | 'moved' | 'removed';

export interface DropEvent {
  name: 'collectionsChanged';
  detail: { assetIds: number[]; collectionIds: string[]; action: 'removed' };
}

export interface DropResult {
  success: boolean;
  action: DropAction;
  affectedAssetIds: number[];
  affectedFolderIds?: string[];
  shouldReloadCollections: boolean;
  shouldReloadAssetsReason?: string;
  optimisticUpdates: { removeFromGrid?: number[]; addToFavorites?: number[]; removeFromFavorites?: number[] };
  eventsToDispatch?: DropEvent[];
}

// The assets' commands of a drop as the steps of one change of the core, with the name the
// action card and a waiting action show for it.
export interface DropChange {
  name: string;
  assetIds: number[];
  steps: MembershipStep[];
}

export interface DropPlan {
  commands: DropCommand[];
  // None when the drop moves folders only.
  change: DropChange | null;
  result: DropResult;
}

// A folder card dropped onto a folder card becomes its last child.
export const LAST_CHILD_ORDER = 9999;

const nothing = (): DropPlan => ({
  commands: [],
  change: null,
  result: {
    success: true,
    action: 'none',
    affectedAssetIds: [],
    shouldReloadCollections: false,
    optimisticUpdates: {},
  },
});

// The asset commands of a drop as the steps of one change, in order; they all name one list.
function membershipSteps(commands: readonly DropCommand[]): { assetIds: number[]; steps: MembershipStep[] } | null {
  const steps: MembershipStep[] = [];
  let assetIds: number[] | null = null;
  for (const c of commands) {
    let step: MembershipStep;
    switch (c.op) {
      case 'restoreFromTrash':
        step = { op: 'remove', collectionId: TRASH };
        break;
      case 'moveToTrash':
        step = { op: 'add', collectionId: TRASH };
        break;
      case 'toggleFavorites':
        step = { op: 'add', collectionId: FAVORITES };
        break;
      case 'removeFromAllUserCollections':
        step = { op: 'removeFromAllUserCollections' };
        break;
      case 'addToCollection':
        step = { op: 'add', collectionId: c.collectionId };
        break;
      case 'removeFromCollection':
        step = { op: 'remove', collectionId: c.collectionId };
        break;
      default:
        continue;
    }
    assetIds ??= c.assetIds;
    steps.push(step);
  }
  return assetIds && steps.length ? { assetIds, steps } : null;
}

// One "removed" event per user collection the assets were taken out of.
function removedEvents(assetIds: number[], collections: readonly string[], except: string | null): DropEvent[] {
  return collections
    .filter((id) => id !== except)
    .map((id) => ({
      name: 'collectionsChanged' as const,
      detail: { assetIds, collectionIds: [id], action: 'removed' as const },
    }));
}

// The commands and the result of a drop. A drop that changes nothing answers action "none"
// and no commands.
export function planDrop(r: DropRequest): DropPlan {
  const target = r.targetId;
  const source = r.sourceCollectionId;
  if (r.draggedFolderIds.includes(target)) return nothing();
  if (r.targetType !== 'sidebar-collection' && r.targetType !== 'gallery-folder') return nothing();
  let ids = [...r.draggedAssetIds];
  const folders = r.draggedFolderIds;
  // Cards dropped on the entry of their own view: they are there already.
  if (target === source && !folders.length) return nothing();

  if (target === FAVORITES && r.favoriteOf) {
    const favoriteOf = r.favoriteOf;
    ids = ids.filter((id) => favoriteOf(id) === false);
    if (!ids.length) return nothing();
  }
  const withAssets = ids.length > 0;
  const events: DropEvent[] = [];
  const commands: DropCommand[] = [];
  const removeFromAll = (except: string | null) => {
    commands.push({ op: 'removeFromAllUserCollections', assetIds: ids });
    events.push(...removedEvents(ids, r.userCollectionIds, except));
  };
  // `name`: the action's, for the assets' change.
  const done = (
    action: DropAction,
    name: string,
    reason: string | undefined,
    updates: DropResult['optimisticUpdates'],
    movedFolders: string[] = [],
  ): DropPlan => {
    const change = membershipSteps(commands);
    return {
      commands,
      change: change && { name, ...change },
      result: {
        success: true,
        action,
        affectedAssetIds: ids,
        ...(movedFolders.length ? { affectedFolderIds: movedFolders } : {}),
        shouldReloadCollections: true,
        ...(reason ? { shouldReloadAssetsReason: reason } : {}),
        optimisticUpdates: updates,
        ...(events.length ? { eventsToDispatch: events } : {}),
      },
    };
  };

  if (source === TRASH && target !== TRASH) {
    if (!withAssets) return nothing();
    commands.push({ op: 'restoreFromTrash', assetIds: ids });
    if (target === FAVORITES) {
      removeFromAll(null);
      commands.push({ op: 'toggleFavorites', assetIds: ids, on: true });
    } else if (target === UNSORTED || target === ALL) removeFromAll(null);
    else commands.push({ op: 'addToCollection', collectionId: target, assetIds: ids });
    return done('restored', 'Restore from Trash', 'restored-from-trash', {
      removeFromGrid: ids,
      ...(target === FAVORITES ? { addToFavorites: ids } : {}),
    });
  }
  if (target === FAVORITES) {
    if (!withAssets) return nothing();
    commands.push({ op: 'toggleFavorites', assetIds: ids, on: true });
    return done('copied', 'Add to Favorites', undefined, { addToFavorites: ids });
  }
  if (target === UNSORTED || target === ALL) {
    if (!withAssets) return nothing();
    removeFromAll(null);
    return done(
      'removed',
      'Remove from Collections',
      'moved-to-unsorted',
      source === ALL ? {} : { removeFromGrid: ids },
    );
  }
  if (target === TRASH) {
    if (!withAssets) return nothing();
    commands.push({ op: 'moveToTrash', assetIds: ids });
    return done('trashed', 'Move to Trash', 'moved-to-trash', { removeFromGrid: ids, removeFromFavorites: ids });
  }

  // A user collection.
  const { shiftKey: shift, altKey: alt } = r.modifiers;
  // A change that takes the assets out of another list is a move, else an addition.
  let name = 'Add to Collection';
  if (withAssets) {
    commands.push({ op: 'addToCollection', collectionId: target, assetIds: ids });
    if (alt) {
      removeFromAll(target);
      commands.push({ op: 'addToCollection', collectionId: target, assetIds: ids });
      name = 'Move to Collection';
    } else if (!shift && isUserCollection(source) && source !== target) {
      commands.push({ op: 'removeFromCollection', collectionId: source, assetIds: ids });
      name = 'Move to Collection';
    }
  }
  const movedFolders = folders.filter((f) => f !== target);
  for (const folderId of movedFolders) {
    if (r.targetType === 'sidebar-collection')
      commands.push({ op: 'moveNode', folderId, targetId: target, zone: r.targetZone });
    else commands.push({ op: 'updateCollectionHierarchy', folderId, parentId: target, orderIndex: LAST_CHILD_ORDER });
  }
  if (!commands.length) return nothing();
  // The cards leave the view they were dragged from when that view no longer holds them: a
  // move out of another user collection, or any drop out of the Unsorted view.
  const leaves =
    withAssets && source !== target && ((isUserCollection(source) && (alt || !shift)) || source === UNSORTED);
  const copy = shift && !alt;
  return done(
    copy ? 'copied' : 'moved',
    name,
    copy ? 'collection-copy' : 'collection-move',
    leaves ? { removeFromGrid: ids } : {},
    movedFolders,
  );
}
