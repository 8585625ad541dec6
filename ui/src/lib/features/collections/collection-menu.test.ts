import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TreeNode } from '../../stores/collections/tree';
import type { ConfirmOptions, DialogButton } from '../../stores/confirm-dialog';
import type { MenuItem } from '../../stores/context-menu';
import {
  actedOnIds,
  deleteQuestion,
  moveChoices,
  moveQuestion,
  moveSuccessText,
  rootQuestion,
} from '../../stores/collections/folder-moves';
import { createCollectionMenu, initialColor, type MenuSources } from './collection-menu';

const node = (id: string, parentId: string | null = null, orderIndex = 0): TreeNode => ({
  id,
  name: id.toUpperCase(),
  parentId,
  orderIndex,
  isSystem: false,
  level: 0,
  itemCount: 0,
  color: null,
});

// root a ─ a1 ─ a11; root b ─ b1; root c
const NODES = [node('a'), node('a1', 'a'), node('a11', 'a1'), node('b'), node('b1', 'b'), node('c')];
const LISTED = NODES.map((n) => ({ id: n.id, name: n.name, parentId: n.parentId, color: n.color }));

describe('the collections a menu acts on', () => {
  it.each([
    [['a', 'b'], 'b', ['a', 'b']],
    [['a', 'b'], 'c', ['c']],
    [[], 'c', ['c']],
  ])('selection %j, right-click on %s', (selected, clicked, expected) => {
    expect(actedOnIds(selected, clicked)).toEqual(expected);
  });
});

describe('"Move to Collection" choices', () => {
  it.each([
    // never itself, nor anything inside it
    [['a'], null, false, ['b', 'b1', 'c']],
    // nor the active collection
    [['c'], 'b1', false, ['a', 'a1', 'a11', 'b']],
    // a nested one may go to the top level
    [['a1'], null, true, ['a', 'b', 'b1', 'c']],
    // several: every subtree goes from the list; one nested among them offers the root
    [['b', 'a11'], 'c', true, ['a', 'a1']],
  ])('moving %j with %s active', (acted, active, toRoot, targets) => {
    const choices = moveChoices(acted, active, NODES, LISTED);
    expect(choices.toRoot).toBe(toRoot);
    expect(choices.targets.map((t) => t.id)).toEqual(targets);
  });

  it('keeps the order the store lists them in', () => {
    const listed = [...LISTED].reverse();
    expect(moveChoices(['a'], null, NODES, listed).targets.map((t) => t.id)).toEqual(['c', 'b1', 'b']);
  });
});

describe('dialog texts', () => {
  it.each([
    [
      ['One'],
      { title: 'Move Collection', message: 'Move collection "\u2068One\u2069" into "\u2068Dest\u2069"?' },
      'Collection "\u2068One\u2069" moved to "\u2068Dest\u2069"',
    ],
    [
      ['One', 'Two'],
      { title: 'Move Collections', message: 'Move 2 collections into "\u2068Dest\u2069"?' },
      '2 collections moved to "\u2068Dest\u2069"',
    ],
  ])('moving %j', (names, question, success) => {
    expect(moveQuestion(names, 'Dest')).toEqual(question);
    expect(moveSuccessText(names, 'Dest')).toBe(success);
  });

  it.each([
    [['One'], 'Move collection "\u2068One\u2069" to root level?'],
    [['One', 'Two', 'Three'], 'Move 3 collections to root level?'],
  ])('to the root %j', (names, message) => {
    expect(rootQuestion(names)).toEqual({ title: 'Move to Root', message });
  });

  it.each([
    [
      1,
      'Delete Collection',
      'This collection will be permanently deleted. Assets in this collection will not be deleted.',
    ],
    [
      2,
      'Delete 2 Collections',
      '2 collections will be permanently deleted. Assets in these collections will not be deleted.',
    ],
  ])('deleting %i', (count, title, message) => {
    expect(deleteQuestion(count)).toEqual({ title, message });
  });
});

describe('the colour the colour submenu starts from', () => {
  const records = [
    { id: 'x', name: 'x', color: null },
    { id: 'y', name: 'y', color: '#112233' },
    { id: 'z', name: 'z', color: '#445566' },
  ];
  it.each([
    [['x', 'z', 'y'], 'x', '#445566'],
    [['x'], 'x', '#9ca3af'],
    [['q'], 'y', '#112233'],
  ])('acting on %j (clicked %s)', (acted, clicked, expected) => {
    expect(initialColor(acted, clicked, records)).toBe(expected);
  });
});

// The menu against a recording page: dialogs are kept as opened, buttons pressed by label.
async function* batches(...list: MenuItem[][]) {
  yield* list;
}

function menuPage(over: Partial<MenuSources> = {}) {
  const dialogs: ConfirmOptions[] = [];
  const calls: string[] = [];
  let closed = 0;
  const src: MenuSources = {
    selected: () => [],
    activeId: () => null,
    nodes: () => NODES,
    listed: () => LISTED,
    updateCollectionHierarchy: vi.fn(async (id, parent, order) => void calls.push(`move ${id}→${parent}@${order}`)),
    createCollection: vi.fn(async (name) => {
      calls.push(`create ${name}`);
      return { id: 'new' };
    }),
    deleteCollection: vi.fn(async (id) => void calls.push(`delete ${id}`)),
    loadCollections: vi.fn(async () => void calls.push('load')),
    dialog: {
      open: (o) => void dialogs.push(o),
      confirmDelete: (o) =>
        void dialogs.push({
          ...o,
          buttons: [{ label: 'Cancel' }, { label: o.confirmLabel ?? 'Delete', action: o.onConfirm }],
        }),
      close: () => void closed++,
    },
    startRename: vi.fn(),
    projectSubmenu: (id) => () => batches([{ id: `target-for-${id}`, label: `into ${id}` }]),
    clock: { setTimeout: (fn) => fn() },
    ...over,
  };
  const menu = createCollectionMenu(src);
  const item = (items: MenuItem[], label: string) => items.find((i) => i.label === label)!;
  const press = async (label: string) => {
    const b = dialogs.at(-1)!.buttons!.find((x: DialogButton) => x.label === label)!;
    await b.action?.();
    return b;
  };
  return { src, menu, dialogs, calls, item, press, closed: () => closed };
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('the collection menu', () => {
  it('lists its entries; several acted on disable Rename and count in Delete', () => {
    const { menu } = menuPage({ selected: () => ['a', 'b'] });
    const shape = (items: MenuItem[]) =>
      items.map((i) => (i.isSeparator ? '-' : `${i.label}${i.disabled ? ' (off)' : ''}`));
    expect(shape(menu.itemsFor('c'))).toEqual([
      'Add Collection to Project',
      '-',
      'Move to Collection',
      '-',
      'Change Color',
      'Rename',
      'Delete',
    ]);
    expect(shape(menu.itemsFor('a'))).toEqual([
      'Add Collection to Project (off)',
      '-',
      'Move to Collection',
      '-',
      'Change Color',
      'Rename (off)',
      'Delete 2 collections',
    ]);
  });

  it('"Add Collection to Project" streams the targets for the clicked collection', async () => {
    const { menu, item } = menuPage({ selected: () => ['a', 'b'] });
    const shown: string[] = [];
    for await (const batch of item(menu.itemsFor('c'), 'Add Collection to Project').loadSubmenuStreaming!())
      shown.push(...batch.map((i) => i.id!));
    expect(shown).toEqual(['target-for-c']);
  });

  it('hands the colour submenu the acted-on ids and the starting colour', async () => {
    const listed = LISTED.map((c) => (c.id === 'b' ? { ...c, color: '#abcdef' } : c));
    const { menu, item } = menuPage({ selected: () => ['a', 'b'], listed: () => listed });
    const props = await item(menu.itemsFor('a'), 'Change Color').customSubmenu!.getProps();
    expect(props).toEqual({ collectionIds: ['a', 'b'], initialColor: '#abcdef' });
  });

  it('moves after the question, one call per collection, then reloads and reports success', async () => {
    const { menu, item, dialogs, press, calls } = menuPage({ selected: () => ['a', 'c'] });
    const sub = await item(menu.itemsFor('a'), 'Move to Collection').loadSubmenu!();
    expect(sub.map((i) => i.label)).toEqual(['B', 'B1']);
    sub[0].action!();
    expect(dialogs.at(-1)).toMatchObject({
      title: 'Move Collections',
      message: 'Move 2 collections into "\u2068B\u2069"?',
    });
    expect(calls).toEqual([]);
    const move = await press('Move');
    expect(move.autoClose).toBe(false);
    expect(calls).toEqual(['move a→b@9999', 'move c→b@9999', 'load']);
    expect(dialogs.at(-1)).toMatchObject({
      title: 'Success',
      message: '2 collections moved to "\u2068B\u2069"',
      buttons: [{ label: 'OK' }],
    });
  });

  it('a refused move shows why', async () => {
    const refuse = vi.fn(async () => {
      throw new Error('Failed to update collection hierarchy: cycle');
    });
    const { menu, item, dialogs, press } = menuPage({ updateCollectionHierarchy: refuse });
    const sub = await item(menu.itemsFor('a1'), 'Move to Collection').loadSubmenu!();
    sub.find((i) => i.label === 'B')!.action!();
    await press('Move');
    expect(dialogs.at(-1)).toMatchObject({
      title: 'Move Failed',
      message: 'Failed to move collection(s): Failed to update collection hierarchy: cycle',
    });
  });

  it('"Move to Root" moves to the top level without a success dialog', async () => {
    const { menu, item, dialogs, press, calls, closed } = menuPage();
    const sub = await item(menu.itemsFor('a11'), 'Move to Collection').loadSubmenu!();
    expect(sub[0]).toMatchObject({ id: '__root__', label: 'Move to Root' });
    sub[0].action!();
    expect(dialogs.at(-1)).toMatchObject({
      title: 'Move to Root',
      message: 'Move collection "\u2068A11\u2069" to root level?',
    });
    await press('Move');
    expect(calls).toEqual(['move a11→null@9999', 'load']);
    expect(dialogs).toHaveLength(1);
    expect(closed()).toBe(1);
  });

  it('creates from the search box and moves the acted-on collections into it', async () => {
    const { menu, item, calls } = menuPage({ selected: () => ['b', 'c'] });
    const move = item(menu.itemsFor('c'), 'Move to Collection');
    expect(move).toMatchObject({ canCreateNew: true, createButtonLabel: 'Create' });
    await move.onCreateNew!('Gamma');
    expect(calls).toEqual(['create Gamma', 'move b→new@9999', 'move c→new@9999', 'load']);
  });

  it('a failed create-and-move is passed on to the menu', async () => {
    const failing = vi.fn(async () => {
      throw new Error('nope');
    });
    const { menu, item } = menuPage({ createCollection: failing });
    await expect(item(menu.itemsFor('c'), 'Move to Collection').onCreateNew!('X')).rejects.toThrow('nope');
    expect(console.error).toHaveBeenCalledWith(
      '[CollectionsPanel] ❌ Failed to create collection and move folders:',
      expect.any(Error),
    );
  });

  it('deletes after the question, one after the other, and reloads even after a failure', async () => {
    const deleteCollection = vi.fn(async (id: string) => {
      if (id === 'b') throw new Error('locked');
    });
    const { menu, item, dialogs, press, src } = menuPage({ selected: () => ['a', 'b', 'c'], deleteCollection });
    item(menu.itemsFor('b'), 'Delete 3 collections').action!();
    expect(dialogs.at(-1)).toMatchObject({ title: 'Delete 3 Collections' });
    expect(deleteCollection).not.toHaveBeenCalled();
    await press('Delete');
    expect(deleteCollection.mock.calls.map((c) => c[0])).toEqual(['a', 'b']);
    expect(src.loadCollections).toHaveBeenCalledTimes(1);
    expect(console.error).toHaveBeenCalledWith('Failed to delete collections:', expect.any(Error));
  });

  it('Rename starts on the clicked collection after the delay', () => {
    const later = vi.fn();
    const { menu, item, src } = menuPage({ clock: { setTimeout: later } });
    item(menu.itemsFor('b1'), 'Rename').action!();
    expect(later).toHaveBeenCalledWith(expect.any(Function), 50);
    expect(src.startRename).not.toHaveBeenCalled();
    later.mock.calls[0][0]();
    expect(src.startRename).toHaveBeenCalledWith('b1');
  });
});
