import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  clickEndsRename,
  NewCollectionRow,
  CollectionRename,
  f2Renames,
  pressClears,
  rowClickOutcome,
  selectionFromRow,
} from './collections-panel';

// An element as the rules see it: the selectors it (or an ancestor) matches, whether it is
// still in the document.
function el(matches: string[] = [], connected = true) {
  const self = {
    isConnected: connected,
    isContentEditable: false,
    closest: (selector: string) => (selector.split(',').some((s) => matches.includes(s.trim())) ? self : null),
  };
  return self as unknown as Element;
}

describe('a press on the panel', () => {
  it.each([
    ['empty space, something selected', el(), 1, null, true],
    ['empty space, only an active one', el(), 0, 'c1', true],
    ['empty space, nothing to clear', el(), 0, null, false],
    ['a tree row', el(['[role="treeitem"]']), 2, 'c1', false],
    ['a system entry', el(['[data-node-id]']), 2, 'c1', false],
    ['a button', el(['button']), 2, 'c1', false],
    ['the new-collection box', el(['input']), 2, 'c1', false],
    ['a text area', el(['textarea']), 2, 'c1', false],
    ['an editable element', el(['[contenteditable="true"]']), 2, 'c1', false],
    ['something marked interactive', el(['[data-sidebar-interactive]']), 2, 'c1', false],
  ])('on %s', (_what, target, selected, active, clears) => {
    expect(pressClears(target, selected, active)).toBe(clears);
  });
});

describe('F2', () => {
  const base = { newRowOpen: false, renaming: false, gridHasSelection: false, selected: ['c1'] };
  it.each([
    ['one user collection selected', base, 'c1'],
    ['two selected', { ...base, selected: ['c1', 'c2'] }, null],
    ['none selected', { ...base, selected: [] }, null],
    ['a system entry selected', { ...base, selected: ['system:trash'] }, null],
    ['cards selected in the grid', { ...base, gridHasSelection: true }, null],
    ['the new-collection row open', { ...base, newRowOpen: true }, null],
    ['a rename already open', { ...base, renaming: true }, null],
  ])('with %s', (_what, gate, expected) => {
    expect(f2Renames(gate)).toBe(expected);
  });
});

describe('a row choice from the tree', () => {
  it('becomes a selection with its modifiers and the user rows in view', () => {
    const modifiers = { ctrlKey: true, metaKey: false, shiftKey: true };
    const node = { id: 'b', parentId: null, orderIndex: 0 };
    expect(selectionFromRow({ nodeId: 'b', node, modifiers, visibleOrder: ['a', 'system:all', 'b'] })).toEqual({
      nodeId: 'b',
      isSystem: false,
      modifiers,
      visibleOrder: ['a', 'b'],
    });
    expect(selectionFromRow({ nodeId: 'b', node, modifiers, visibleOrder: [], forceSingle: true })).toMatchObject({
      forceSingle: true,
    });
  });

  it('is ignored without a node id', () => {
    const modifiers = { ctrlKey: false, metaKey: false, shiftKey: false };
    expect(
      selectionFromRow({ nodeId: '', node: { id: '', parentId: null, orderIndex: 0 }, modifiers, visibleOrder: [] }),
    ).toBeNull();
    expect(selectionFromRow(null)).toBeNull();
  });
});

describe('a click while the new-collection row is open', () => {
  const row = { contains: (n: unknown) => n === inside } as unknown as Element;
  const inside = el();
  it.each([
    ['inside the row', inside, 'Alpha', 'none'],
    ['outside with text', el(), 'Alpha', 'commit'],
    ['outside, blank', el(), '   ', 'cancel'],
    ['on the create button', el(['[aria-label="Create new collection"]']), '', 'none'],
    ['on the link that opened it', el(['[data-new-collection]']), '', 'none'],
    ['on the context menu', el(['.cm-card']), 'Alpha', 'none'],
    ['on an element already gone', el([], false), 'Alpha', 'none'],
  ])('%s', (_what, target, text, outcome) => {
    expect(rowClickOutcome(target, row, text)).toBe(outcome);
  });

  it.each([
    [el(['input']), false],
    [el(['textarea']), false],
    [el(['button']), true],
    [el(), true],
  ])('a rename ends on a click outside a text box (%#)', (target, ends) => {
    expect(clickEndsRename(target)).toBe(ends);
  });
});

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe('the new-collection row', () => {
  function row(create = vi.fn(async (name: string) => ({ id: `id-${name}` }))) {
    const selectAlone = vi.fn();
    return { r: new NewCollectionRow({ createCollection: create, selectAlone }), create, selectAlone };
  }

  it('creates with the trimmed name, closes and selects the new one alone', async () => {
    const { r, create, selectAlone } = row();
    r.open();
    r.setText('  Alpha ');
    await r.commit();
    expect(create).toHaveBeenCalledWith('Alpha');
    expect(get(r)).toEqual({ open: false, text: '' });
    expect(selectAlone).toHaveBeenCalledWith('id-Alpha');
  });

  it('a blank name closes the row and creates nothing', async () => {
    const { r, create } = row();
    r.open();
    r.setText(' \t ');
    await r.commit();
    expect(create).not.toHaveBeenCalled();
    expect(get(r).open).toBe(false);
  });

  it('commits once while a creation runs (Enter then the box losing focus)', async () => {
    let finish!: (v: { id: string }) => void;
    const create = vi.fn(() => new Promise<{ id: string }>((res) => (finish = res)));
    const { r } = row(create);
    r.open();
    r.setText('Alpha');
    const first = r.commit();
    void r.commit();
    finish({ id: 'x' });
    await first;
    await r.commit();
    expect(create).toHaveBeenCalledTimes(1);
  });

  it('a refused creation keeps the row open with its text', async () => {
    const { r, selectAlone } = row(
      vi.fn(async () => {
        throw new Error('disk full');
      }),
    );
    r.open();
    r.setText('Alpha');
    await r.commit();
    expect(get(r)).toEqual({ open: true, text: 'Alpha' });
    expect(selectAlone).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenCalledWith('Failed to create collection:', expect.any(Error));
  });
});

describe('the rename', () => {
  it.each([
    ['a new name', ' Beta ', [['c1', 'Beta']], null],
    ['a blank name', '   ', [], null],
  ])('with %s', async (_what, text, calls, after) => {
    const rename = vi.fn(async () => {});
    const r = new CollectionRename({ rename });
    r.start('c1', 'Alpha');
    await r.commit('c1', text);
    expect(rename.mock.calls).toEqual(calls);
    expect(get(r)).toBe(after);
  });

  it('commits once: a second hand-back of the same box changes nothing', async () => {
    const rename = vi.fn(async () => {});
    const r = new CollectionRename({ rename });
    r.start('c1', 'Alpha');
    await Promise.all([r.commit('c1', 'Beta'), r.commit('c1', 'Beta')]);
    await r.commit('c1', 'Gamma');
    expect(rename).toHaveBeenCalledTimes(1);
  });

  it('a refused rename keeps the box open', async () => {
    const r = new CollectionRename({
      rename: async () => {
        throw new Error('taken');
      },
    });
    r.start('c1', 'Alpha');
    await r.commit('c1', 'Beta');
    expect(get(r)).toEqual({ id: 'c1', name: 'Alpha' });
    expect(console.error).toHaveBeenCalledWith('Failed to rename collection:', expect.any(Error));
  });

  it('a hand-back for another row is ignored', async () => {
    const rename = vi.fn(async () => {});
    const r = new CollectionRename({ rename });
    r.start('c1', 'Alpha');
    await r.commit('c2', 'Beta');
    expect(rename).not.toHaveBeenCalled();
    expect(get(r)?.id).toBe('c1');
  });
});
