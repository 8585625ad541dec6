import { describe, expect, it, vi } from 'vitest';
import type { ConfirmOptions } from '../../stores/confirm-dialog';
import { createProjectCollectionMenu, projectDeleteQuestion } from './project-collection-menu';

function menuFixture(deleted = true) {
  const timers: { fn: () => void; ms: number }[] = [];
  const asked: ConfirmOptions[] = [];
  const src = {
    nameOf: (id: string) => ({ 'pcol-1': 'Shooters', 'pcol-2': 'My "best" games' })[id] ?? id,
    startRename: vi.fn(),
    deleteProjectCollection: vi.fn(async () => deleted),
    dialog: { confirmDelete: (o: ConfirmOptions) => void asked.push(o) },
    clock: { setTimeout: (fn: () => void, ms: number) => timers.push({ fn, ms }) },
  };
  return { src, timers, asked, menu: createProjectCollectionMenu(src) };
}

describe('the project collection menu', () => {
  it('offers Rename and Delete, both enabled', () => {
    const { menu } = menuFixture();
    expect(menu.itemsFor('pcol-1').map((i) => [i.label, !!i.disabled])).toEqual([
      ['Rename', false],
      ['Delete', false],
    ]);
  });

  it('"Rename" starts renaming the clicked collection 50 ms later, not at once', () => {
    const { menu, src, timers } = menuFixture();
    menu.itemsFor('pcol-2')[0].action?.();
    expect(src.startRename).not.toHaveBeenCalled();
    expect(timers.map((t) => t.ms)).toEqual([50]);
    timers[0].fn();
    expect(src.startRename).toHaveBeenCalledWith('pcol-2');
  });

  it.each([
    ['Shooters', 'Delete collection "\u2068Shooters\u2069"? Projects inside will not be deleted.'],
    ['My "best" games', 'Delete collection "\u2068My "best" games\u2069"? Projects inside will not be deleted.'],
    ['evil\u202Egnp.exe', 'Delete collection "\u2068evil⟨RLO⟩gnp.exe\u2069"? Projects inside will not be deleted.'],
  ])('asks before deleting %s', (name, message) => {
    expect(projectDeleteQuestion(name)).toEqual({ title: 'Delete Collection', message });
  });

  it('"Delete" deletes only after the question is confirmed, and by id', async () => {
    const { menu, src, asked } = menuFixture();
    menu.itemsFor('pcol-1')[1].action?.();
    expect(asked).toHaveLength(1);
    expect(asked[0]).toMatchObject({
      title: 'Delete Collection',
      message: 'Delete collection "\u2068Shooters\u2069"? Projects inside will not be deleted.',
      confirmLabel: 'Delete',
    });
    expect(src.deleteProjectCollection).not.toHaveBeenCalled();
    await asked[0].onConfirm?.();
    expect(src.deleteProjectCollection).toHaveBeenCalledWith('pcol-1');
  });
});
