import { describe, expect, it } from 'vitest';
import type { GridSelection } from '../grid-selection';
import type { CardRecord } from '../paging';
import {
  actedText,
  assetEntries,
  backgroundEntries,
  buttonActsOnSelection,
  byProject,
  countedLabel,
  createdAndActedText,
  deleteAssetsText,
  favoriteChange,
  folderRules,
  moveAssetsQuestion,
  menuIds,
  type BackgroundState,
} from './menu-rules';
import { exportMenuPoint } from './menus';

const sel = (assets: number[], extra: Partial<GridSelection> = {}): GridSelection => ({
  folders: new Set(),
  assets: new Set(assets),
  selectAll: false,
  deselected: new Set(),
  anchor: null,
  ...extra,
});
const card = (id: number, isFavorite = false, project_id = 1): CardRecord => ({
  id,
  name: `a${id}`,
  preview_path: null,
  asset_type: '',
  project_id,
  isFavorite,
});

describe('the background menu', () => {
  const base: BackgroundState = { inSystem: false, activeId: null, folderCount: 0, assetCount: 0, scrolled: false };
  it.each<[string, Partial<BackgroundState>, string[]]>([
    ['an empty root', {}, ['create']],
    ['an empty trash', { inSystem: true, activeId: 'system:trash' }, ['move-back']],
    [
      'all, scrolled',
      { inSystem: true, activeId: 'system:all', assetCount: 9, scrolled: true },
      ['select-all', 'separator', 'scroll-top', 'move-back'],
    ],
    [
      'a user collection with folders and assets',
      { activeId: 'c1', folderCount: 2, assetCount: 3 },
      ['create', 'separator', 'select-all', 'select-folders', 'select-assets', 'separator', 'move-back'],
    ],
    ['the root with folders only', { folderCount: 2 }, ['create', 'separator', 'select-all']],
    ['a system view with nothing and no scroll', { inSystem: true, activeId: null }, []],
  ])('%s', (_name, s, expected) => {
    expect(backgroundEntries({ ...base, ...s })).toEqual(expected);
  });
});

describe('the asset menu', () => {
  it.each<[number, boolean, string[]]>([
    [
      1,
      false,
      ['add-to-project', 'ai-tag', 'edit-preview', 'reveal', 'separator', 'move-to', 'add-to', 'separator', 'trash'],
    ],
    [3, false, ['add-to-project', 'ai-tag', 'reveal', 'separator', 'move-to', 'add-to', 'separator', 'trash']],
    [1, true, ['add-to-project', 'ai-tag', 'edit-preview', 'reveal', 'separator', 'restore']],
    [2, true, ['add-to-project', 'ai-tag', 'reveal', 'separator', 'restore']],
  ])('n = %i, in the trash: %s', (n, inTrash, expected) => {
    expect(assetEntries(n, inTrash)).toEqual(expected);
  });

  it.each<[number, string, string]>([
    [1, 'Move to Trash ', 'Restore from Trash '],
    [0, 'Move to Trash ', 'Restore from Trash '],
    [1199, 'Move to Trash (1199 assets)', 'Restore from Trash (1199 assets)'],
  ])('labels for %i', (n, trash, restore) => {
    expect(countedLabel('Move to Trash', n)).toBe(trash);
    expect(countedLabel('Restore from Trash', n)).toBe(restore);
  });

  it('acts on the explicit selection holding the card, else the card alone', () => {
    expect(menuIds(sel([1, 2, 3]), 2)).toEqual([1, 2, 3]);
    expect(menuIds(sel([1, 2, 3]), 9)).toEqual([9]);
    expect(menuIds(sel([1, 2, 3], { selectAll: true, deselected: new Set([3]) }), 1)).toEqual([1, 2]);
    expect(menuIds(sel([1, 2, 3], { selectAll: true, deselected: new Set([3]) }), 3)).toEqual([3]);
  });
});

describe('which assets a card button changes', () => {
  it.each<[string, GridSelection, number, boolean]>([
    ['the card explicitly selected', sel([4, 5]), 5, true],
    ['another card selected', sel([4]), 5, false],
    ['nothing selected', sel([]), 5, false],
    ['select-all on, the card not loaded into the set', sel([], { selectAll: true }), 5, true],
    ['select-all on, the card deselected', sel([5], { selectAll: true, deselected: new Set([5]) }), 5, false],
  ])('%s', (_name, s, id, expected) => {
    expect(buttonActsOnSelection(s, id)).toBe(expected);
  });

  it("a favourite toggle changes the selected assets in the card's old state only", () => {
    const loaded = new Map([card(1, false), card(2, true), card(3, false), card(4, false)].map((c) => [c.id, c]));
    expect(favoriteChange(sel([1, 2, 3]), loaded.get(1)!, loaded)).toEqual({ on: true, ids: [1, 3] });
    expect(favoriteChange(sel([1, 2, 3]), loaded.get(2)!, loaded)).toEqual({ on: false, ids: [2] });
    expect(favoriteChange(sel([1, 2, 3]), loaded.get(4)!, loaded)).toEqual({ on: true, ids: [4] });
  });

  it('groups assets by the project of their loaded record, leaving out unknown ones', () => {
    const loaded = new Map(
      [card(1, false, 7), card(2, false, 8), card(3, false, 7), card(4, false, 0)].map((c) => [c.id, c]),
    );
    expect([...byProject([1, 2, 3, 4, 99], loaded)]).toEqual([
      [7, [1, 3]],
      [8, [2]],
    ]);
  });
});

describe('texts', () => {
  it('of moving and adding assets', () => {
    expect(moveAssetsQuestion(3, 'A', 'B')).toEqual({
      title: 'Move Assets',
      message: 'Move 3 assets from "\u2068A\u2069" to "\u2068B\u2069"?',
    });
    expect(moveAssetsQuestion(1, null, 'B').message).toBe(
      'Move 1 asset from "\u2068current collection\u2069" to "\u2068B\u2069"?',
    );
    expect(actedText('Move', 3, 'B')).toEqual({
      title: 'Move Successful',
      message: '3 assets moved to "\u2068B\u2069"',
    });
    expect(actedText('Add', 1, 'B')).toEqual({ title: 'Add Successful', message: '1 asset added to "\u2068B\u2069"' });
    expect(createdAndActedText('Add', 'New', 2).message).toBe(
      'Collection "\u2068New\u2069" created and 2 assets added to it.',
    );
  });

  it('of deleting from the trash', () => {
    expect(deleteAssetsText(1)).toEqual({
      title: 'Delete Asset Permanently',
      message: 'This asset will be permanently deleted. This action cannot be undone.',
    });
    expect(deleteAssetsText(4)).toEqual({
      title: 'Delete Assets Permanently',
      message: '4 assets will be permanently deleted. This action cannot be undone.',
    });
  });
});

describe('the folder menu rules', () => {
  it.each([
    [
      { count: 1, clickedIsSystem: false, singleIsSystem: false },
      { editPreview: true, renameEnabled: true, deleteEnabled: true, deleteLabel: 'Delete collection' },
    ],
    [
      { count: 3, clickedIsSystem: false, singleIsSystem: false },
      { editPreview: false, renameEnabled: false, deleteEnabled: true, deleteLabel: 'Delete 3 collections' },
    ],
    [
      { count: 1, clickedIsSystem: true, singleIsSystem: true },
      { editPreview: true, renameEnabled: false, deleteEnabled: false, deleteLabel: 'Delete collection' },
    ],
  ])('%j', (state, expected) => {
    expect(folderRules(state)).toEqual(expected);
  });
});

describe('where the "Export to project" menu opens', () => {
  const viewport = { width: 1000, height: 600 };
  it.each([
    ['a pointer click', { detail: 1, clientX: 40, clientY: 50 }, { right: 300, top: 20 }, { x: 40, y: 50 }],
    ['a key press', { detail: 0, clientX: 0, clientY: 0 }, { right: 300, top: 20 }, { x: 300, y: 20 }],
    ['a key press without a button', { detail: 0, clientX: 0, clientY: 0 }, null, { x: 500, y: 300 }],
  ])('%s', (_name, e, button, expected) => {
    expect(exportMenuPoint(e, button, viewport)).toEqual(expected);
  });
});
