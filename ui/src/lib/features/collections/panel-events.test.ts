import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dispatch } from '../../core/window-events';
import { NewCollectionRow, CollectionRename } from './collections-panel';
import { listenToPanel, pressOnPanel, type PanelSources } from './panel-events';

const key = (k: string) => Object.assign(new Event('keydown', { cancelable: true }), { key: k });
const target = (matches: string[] = []) => {
  const self = {
    isConnected: true,
    isContentEditable: false,
    closest: (s: string) => (s.split(',').some((x) => matches.includes(x.trim())) ? self : null),
  };
  return self;
};
// An event whose target is `t`, as the document would hand it on.
const at = (type: string, t: unknown) => {
  const e = new Event(type);
  Object.defineProperty(e, 'target', { value: t });
  return e;
};

function panel(over: Partial<PanelSources> = {}) {
  const doc = new EventTarget();
  const newRow = new NewCollectionRow({
    createCollection: vi.fn(async (name) => ({ id: name })),
    selectAlone: vi.fn(),
  });
  const rename = new CollectionRename({ rename: vi.fn(async () => {}) });
  const src: PanelSources = {
    doc,
    newRowElement: () => null,
    newRow,
    rename,
    renameText: () => 'Typed',
    selected: () => ['c1'],
    activeId: () => 'c1',
    nameOf: (id) => `name of ${id}`,
    applySelection: vi.fn(),
    clearSelection: vi.fn(),
    endSearch: vi.fn(),
    setSort: vi.fn(),
    ...over,
  };
  const stop = listenToPanel(src);
  return { src, doc, newRow, rename, stop };
}

let stops: (() => void)[] = [];
beforeEach(() => vi.spyOn(console, 'log').mockImplementation(() => {}));
afterEach(() => {
  stops.forEach((s) => s());
  stops = [];
  vi.restoreAllMocks();
});
const mounted = (over: Partial<PanelSources> = {}) => {
  const p = panel(over);
  stops.push(p.stop);
  return p;
};

describe('the panel while mounted', () => {
  it('F2 renames the selected collection until the grid reports a selection', () => {
    const { doc, rename } = mounted();
    dispatch('assetGridSelectionChanged', { hasSelection: true, folderCount: 0, assetCount: 2 });
    const ignored = key('F2');
    doc.dispatchEvent(ignored);
    expect(get(rename)).toBeNull();
    expect(ignored.defaultPrevented).toBe(false);

    dispatch('assetGridSelectionChanged', { hasSelection: false, folderCount: 0, assetCount: 0 });
    const taken = key('F2');
    doc.dispatchEvent(taken);
    expect(get(rename)).toEqual({ id: 'c1', name: 'name of c1' });
    expect(taken.defaultPrevented).toBe(true);
  });

  it('Escape ends the rename first, then the new-collection row', () => {
    const { doc, rename, newRow } = mounted();
    newRow.open();
    rename.start('c1', 'x');
    doc.dispatchEvent(key('Escape'));
    expect(get(rename)).toBeNull();
    expect(get(newRow).open).toBe(true);
    doc.dispatchEvent(key('Escape'));
    expect(get(newRow).open).toBe(false);
  });

  it('a click outside a text box commits the rename with the typed text', async () => {
    const commit = vi.fn(async () => {});
    const rename = { ...new CollectionRename({ rename: async () => {} }), commit };
    const { doc } = mounted({ rename });
    rename.start('c1', 'Old');
    doc.dispatchEvent(at('click', target(['input'])));
    expect(commit).not.toHaveBeenCalled();
    doc.dispatchEvent(at('click', target()));
    expect(commit).toHaveBeenCalledWith('c1', 'Typed');
  });

  it('a row choice ends a search and applies the selection; the sort choice is kept and logged', () => {
    const { src } = mounted();
    const modifiers = { ctrlKey: false, metaKey: false, shiftKey: true };
    dispatch('select', {
      nodeId: 'c2',
      node: { id: 'c2', parentId: null, orderIndex: 0 },
      modifiers,
      visibleOrder: ['c1', 'c2'],
    });
    expect(src.endSearch).toHaveBeenCalled();
    expect(src.applySelection).toHaveBeenCalledWith({
      nodeId: 'c2',
      isSystem: false,
      modifiers,
      visibleOrder: ['c1', 'c2'],
    });
    dispatch('sortCollections', { sortBy: 'az', sortDirection: 'asc' });
    expect(src.setSort).toHaveBeenCalledWith({ sortBy: 'az', sortDirection: 'asc' });
    expect(console.log).toHaveBeenCalledWith('[CollectionsPanel] 📝 Оновлено collectionSortState', {
      sortBy: 'az',
      sortDirection: 'asc',
    });
  });

  it('a press on empty space clears; on a row it does not', () => {
    const clearSelection = vi.fn();
    const press = pressOnPanel({ selected: () => [], activeId: () => 'c1', clearSelection });
    press(at('pointerdown', target(['[role="treeitem"]'])));
    expect(clearSelection).not.toHaveBeenCalled();
    press(at('pointerdown', target()));
    expect(clearSelection).toHaveBeenCalledTimes(1);
  });

  it('hears nothing once stopped', () => {
    const { doc, rename, newRow, stop } = panel();
    stop();
    dispatch('createCollection');
    doc.dispatchEvent(key('F2'));
    expect(get(newRow).open).toBe(false);
    expect(get(rename)).toBeNull();
  });
});
