import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pageClock } from '../../../core/clock';
import { get } from 'svelte/store';
import type { ConfirmOptions } from '../../../stores/confirm-dialog';
import type { TreeNode } from '../../../stores/collections/tree';
import { FolderActions } from './folder-actions';
import { InlineEdit, type InlineEditSources } from './inline-edit';
import { folderMenu } from './menus';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function inline(overrides: Partial<InlineEditSources> = {}) {
  const log: unknown[][] = [];
  const rec =
    (name: string) =>
    async (...a: unknown[]) =>
      void log.push([name, ...a]);
  const src: InlineEditSources = {
    create: async (name, parent) => {
      log.push(['create', name, parent]);
      return { id: 'n1' };
    },
    rename: rec('rename'),
    remove: rec('remove'),
    load: rec('load'),
    isSystem: (id) => id.startsWith('system:'),
    reload: (r) => log.push(['reload', r]),
    focus: (id) => log.push(['focus', id]),
    clock: pageClock,
    ...overrides,
  };
  return { log, edit: new InlineEdit(src) };
}

describe('naming a collection in place', () => {
  it('creates "New Collection" under the active one, edits it empty and focuses its field 100 ms later', async () => {
    const { log, edit } = inline();
    await edit.startCreate('c1');
    expect(log).toEqual([['create', 'New Collection', 'c1'], ['load']]);
    expect(get(edit.state)).toEqual({ editingId: 'n1', text: '', pendingId: 'n1' });
    vi.advanceTimersByTime(99);
    expect(log).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(log.at(-1)).toEqual(['focus', 'n1']);
  });

  it('creates nothing in a system collection or while a creation is pending', async () => {
    const { log, edit } = inline();
    await edit.startCreate('system:trash');
    expect(log).toEqual([]);
    const first = edit.startCreate(null);
    await edit.startCreate(null);
    await first;
    expect(log.filter((l) => l[0] === 'create')).toEqual([['create', 'New Collection', null]]);
    await edit.startCreate(null);
    expect(log.filter((l) => l[0] === 'create')).toHaveLength(1);
  });

  it.each([
    ['a blank name deletes the pending collection', '   ', [['remove', 'n1'], ['load']]],
    ['a name renames it trimmed', '  Alpha ', [['rename', 'n1', 'Alpha'], ['load'], ['reload', 'collection-renamed']]],
  ])('%s', async (_name, text, expected) => {
    const { log, edit } = inline();
    await edit.startCreate(null);
    log.length = 0;
    await edit.saveEdit('n1', text);
    expect(log).toEqual(expected);
    expect(get(edit.state)).toEqual({ editingId: null, text: '', pendingId: null });
  });

  it('cancelling deletes a pending collection but never a renamed one', async () => {
    const { log, edit } = inline();
    await edit.startCreate(null);
    log.length = 0;
    await edit.cancelEdit('n1');
    expect(log).toEqual([['remove', 'n1'], ['load']]);
    edit.startRename('c5', 'Old');
    expect(get(edit.state)).toEqual({ editingId: 'c5', text: 'Old', pendingId: null });
    await edit.cancelEdit('c5');
    await edit.saveEdit('c5', ' ');
    expect(log).toEqual([['remove', 'n1'], ['load']]);
  });

  it('a failed creation leaves nothing pending, so the next one may start', async () => {
    let fail = true;
    const { log, edit } = inline({
      create: async () => {
        if (fail) throw new Error('locked');
        return { id: 'n2' };
      },
    });
    await edit.startCreate(null);
    expect(get(edit.state).pendingId).toBeNull();
    expect(console.error).toHaveBeenCalledWith('[AssetGrid] ❌ Failed to create collection:', expect.any(Error));
    fail = false;
    await edit.startCreate(null);
    expect(get(edit.state).pendingId).toBe('n2');
    expect(log).toEqual([['load']]);
  });
});

describe('the folder menu', () => {
  const node = (id: string, parentId: string | null = null): TreeNode =>
    ({ id, name: id.toUpperCase(), parentId, orderIndex: 0 }) as TreeNode;
  const nodes = [node('a'), node('a1', 'a'), node('b'), node('c')];

  function folders(active: string | null = null) {
    const log: unknown[][] = [];
    const dialogs: ConfirmOptions[] = [];
    const actions = new FolderActions({
      activeId: () => active,
      nodes: () => nodes,
      listed: () => nodes,
      moveInside: async (id, t) => void log.push(['moveInside', id, t]),
      updateCollectionHierarchy: async (id, p, o) => void log.push(['hierarchy', id, p, o]),
      create: async (name) => {
        log.push(['create', name]);
        return { id: 'made' };
      },
      remove: async (id) => void log.push(['remove', id]),
      load: async () => void log.push(['load']),
      clearFolders: () => log.push(['clearFolders']),
      reload: (r) => log.push(['reload', r]),
      dialog: { open: (o) => dialogs.push(o), confirmDelete: (o) => dialogs.push(o), close: () => log.push(['close']) },
    });
    return { log, dialogs, actions };
  }

  it('offers "Move to Root" for a nested folder and never the moved ones, their children or the active one', () => {
    const { actions } = folders('c');
    expect(actions.moveTargets(['a']).map((t) => t.label)).toEqual(['B']);
    expect(actions.moveTargets(['a1']).map((t) => [t.id, t.label])).toEqual([
      ['__root__', 'Move to Root'],
      ['a', 'A'],
      ['b', 'B'],
    ]);
  });

  it('a move asks, moves each folder inside the target in turn and says "Move Successful"', async () => {
    const { actions, dialogs, log } = folders();
    actions
      .moveTargets(['a', 'c'])
      .find((t) => t.id === 'b')!
      .action();
    expect(dialogs[0]).toMatchObject({
      title: 'Move Collections',
      message: 'Move 2 collections into "\u2068B\u2069"?',
    });
    await dialogs[0].buttons!.find((b) => b.label === 'Move')!.action!();
    expect(log).toEqual([['moveInside', 'a', 'b'], ['moveInside', 'c', 'b'], ['load'], ['reload', 'collection-moved']]);
    expect(dialogs[1]).toMatchObject({ title: 'Move Successful', message: '2 collections moved to "\u2068B\u2069"' });
  });

  it('deleting asks first and reloads the grid only when the active collection went', async () => {
    for (const [active, reloads] of [
      ['a', true],
      ['b', false],
    ] as const) {
      const { actions, dialogs, log } = folders(active);
      actions.askDelete(['a']);
      expect(dialogs[0]).toMatchObject({
        title: 'Delete Collection',
        message: 'This collection will be permanently deleted. Assets in this collection will not be deleted.',
        confirmLabel: 'Delete',
      });
      dialogs[0].onConfirm!();
      await vi.runAllTimersAsync();
      expect(log).toEqual([
        ['remove', 'a'],
        ['clearFolders'],
        ['load'],
        ...(reloads ? [['reload', 'collection-deleted']] : []),
      ]);
    }
  });

  it('lists its entries with rename and delete enabled by the rules', () => {
    const { actions } = folders();
    const deps = {
      folders: actions,
      projects: { loadProjectSubmenu: vi.fn(), importAssetsToProject: vi.fn(), collectionProjectSubmenu: vi.fn() },
      editCover: vi.fn(),
      startRename: vi.fn(),
    };
    const two = folderMenu('a', ['a', 'b'], { count: 2, clickedIsSystem: false, singleIsSystem: false }, deps);
    expect(two.map((i) => (i.isSeparator ? '-' : `${i.label}${i.disabled ? ' (off)' : ''}`))).toEqual([
      'Add Collection to Project',
      '-',
      'Move to Collection',
      '-',
      'Rename (off)',
      'Delete 2 collections',
    ]);
    const one = folderMenu('a', ['a'], { count: 1, clickedIsSystem: false, singleIsSystem: false }, deps);
    one.find((i) => i.label === 'Edit Preview')!.action!();
    expect(deps.editCover).toHaveBeenCalledWith('a');
  });
});
