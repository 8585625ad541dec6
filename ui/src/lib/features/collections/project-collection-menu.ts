// The context menu of a user project collection: rename it, or delete it after a question.
// Deleting a project collection never touches the projects inside it.
import { RENAME_DELAY_MS } from '../../stores/collections/folder-moves';
import type { ConfirmOptions } from '../../stores/confirm-dialog';
import type { MenuItem } from '../../stores/context-menu';
import { quotedName } from '../../core/visible-name';
import { pageClock, type Clock } from '../../core/clock';

export function projectDeleteQuestion(name: string): { title: string; message: string } {
  return {
    title: 'Delete Collection',
    message: `Delete collection ${quotedName(name)}? Projects inside will not be deleted.`,
  };
}

export interface ProjectMenuSources {
  nameOf: (id: string) => string;
  startRename: (id: string) => void;
  // Answers false when the core refused (the store has logged it).
  deleteProjectCollection: (id: string) => Promise<boolean>;
  dialog: { confirmDelete(options: ConfirmOptions): void };
  // The page's clock unless given.
  clock?: Pick<Clock, 'setTimeout'>;
}

export function createProjectCollectionMenu(src: ProjectMenuSources) {
  const clock = src.clock ?? pageClock;

  function itemsFor(clickedId: string): MenuItem[] {
    return [
      { label: 'Rename', action: () => void clock.setTimeout(() => src.startRename(clickedId), RENAME_DELAY_MS) },
      {
        label: 'Delete',
        action: () =>
          src.dialog.confirmDelete({
            ...projectDeleteQuestion(src.nameOf(clickedId)),
            confirmLabel: 'Delete',
            onConfirm: () => src.deleteProjectCollection(clickedId),
          }),
      },
    ];
  }

  return { itemsFor };
}
