import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { confirmDialog } from '../../stores/confirm-dialog';
import { ButtonPress } from '../../widgets/dialog';
import { askToEmptyTrash, emptyTrashFailureText, offersEmptyTrash, type EmptyTrashSources } from './empty-trash';

// The real dialog store, pressed as the dialog presses its buttons.
const { press } = new ButtonPress(() => confirmDialog.close());
const pressLabel = async (label: string) => {
  const button = get(confirmDialog).buttons.find((b) => b.label === label);
  expect(button, label).toBeDefined();
  await press(button!);
};

function sources(emptyTrash: () => Promise<number>) {
  const order: string[] = [];
  const s: EmptyTrashSources = {
    repo: { emptyTrash: vi.fn(emptyTrash) },
    dialog: confirmDialog,
    reloadCollections: vi.fn(async () => void order.push('reload collections')),
    requestAssetsReload: vi.fn((target: string, reason: string) => void order.push(`assets ${target} ${reason}`)),
  };
  return { s, order };
}

afterEach(() => {
  confirmDialog.close();
  vi.restoreAllMocks();
});

describe('emptying the trash', () => {
  it('asks first; Cancel deletes nothing', async () => {
    const { s } = sources(async () => 2);
    askToEmptyTrash(s);
    const d = get(confirmDialog);
    expect([d.title, d.message]).toEqual([
      'Empty Trash',
      'All items in Trash will be permanently deleted. This action cannot be undone.',
    ]);
    expect(d.buttons.map((b) => [b.label, b.variant])).toEqual([
      ['Cancel', 'secondary'],
      ['Empty Trash', 'danger'],
    ]);
    await pressLabel('Cancel');
    expect(get(confirmDialog).isOpen).toBe(false);
    expect(s.repo.emptyTrash).not.toHaveBeenCalled();
  });

  it('confirmed: the core empties, the log counts, the collections and then the gallery reload', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const { s, order } = sources(async () => 3);
    askToEmptyTrash(s);
    await pressLabel('Empty Trash');
    expect(s.repo.emptyTrash).toHaveBeenCalledTimes(1);
    expect(log).toHaveBeenCalledWith('[CollectionsPanel] ✅ Emptied trash: 3 items deleted');
    expect(order).toEqual(['reload collections', 'assets gallery trash-emptied']);
    expect(get(confirmDialog).isOpen).toBe(false);
  });

  it('partly refused: the notice says how many stayed and why, and both lists load again', async () => {
    const told =
      'Failed to empty trash: 2 of 5 items could not be deleted and stay in the trash: 2 whose files could not be removed (3 deleted)';
    const { s, order } = sources(async () => {
      throw new Error(told);
    });
    askToEmptyTrash(s);
    await pressLabel('Empty Trash');
    const d = get(confirmDialog);
    expect([d.isOpen, d.title, d.message]).toEqual([true, 'Empty Trash Failed', told]);
    expect(d.buttons.map((b) => b.label)).toEqual(['OK']);
    expect(order).toEqual(['reload collections', 'assets gallery trash-emptied']);
    await pressLabel('OK');
    expect(get(confirmDialog).isOpen).toBe(false);
  });

  it.each([
    [new Error('Failed to empty trash: locked'), 'Failed to empty trash: locked'],
    [new Error('locked'), 'Failed to empty trash: locked'],
    ['busy', 'Failed to empty trash: busy'],
  ])('the failure %o reads %j', (e, text) => {
    expect(emptyTrashFailureText(e)).toBe(text);
  });

  it.each([
    [{ id: 'system:trash', itemCount: 1 }, true],
    [{ id: 'system:trash', itemCount: 0 }, false],
    [{ id: 'system:trash' }, false],
    [{ id: 'system:all', itemCount: 5 }, false],
  ])('%o offers "Empty Trash": %s', (entry, offered) => {
    expect(offersEmptyTrash(entry)).toBe(offered);
  });
});
