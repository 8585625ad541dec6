import { writable } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { clearTagDrag, startTagDrag } from '../../../core/tag-drag';
import type { ActionQueue } from '../../../stores/action-queue.svelte';
import type { GalleryGrid } from '../gallery-grid.svelte';
import { emptySelection } from '../grid-selection';
import { VIEW_CHANGED_TITLE, ViewChangedError } from '../selection-resolve';
import { GalleryDnd } from './gallery-dnd';
import { TAG_DROP_ACTION } from './tag-drop';

afterEach(() => {
  clearTagDrag();
  vi.unstubAllGlobals();
});

// An asset card (id 7) under the pointer, the window the drag listens on, and a grid whose
// select-all of two assets no longer holds when its check runs.
function setup() {
  const card = {
    closest: (s: string) => (s === '.card[data-asset-id]' ? card : null),
    getAttribute: (name: string) => (name === 'data-asset-id' ? '7' : null),
    getBoundingClientRect: () => ({ top: 0, height: 100 }),
    classList: { toggle: () => true },
  };
  const page = new EventTarget();
  vi.stubGlobal('window', page);
  vi.stubGlobal('document', { elementFromPoint: () => card, body: { classList: { toggle: () => true } } });
  const grid = {
    selector: {
      current: { ...emptySelection(), selectAll: true },
      resolve: async () => ({
        ids: [7, 8],
        check: async () => {
          throw new ViewChangedError(2, 1);
        },
      }),
      clearIfStill: vi.fn(),
    },
  };
  const dialog = { open: vi.fn() };
  const reload = vi.fn();
  const runs: [string, number][] = [];
  const queue: Pick<ActionQueue, 'run'> = {
    run: (name, count, work) => {
      runs.push([name, count]);
      return work('change-1');
    },
  };
  const dnd = new GalleryDnd(grid as unknown as GalleryGrid, {
    enabled: () => true,
    region: () => undefined,
    collections: {
      userCollections: writable([]),
      loadCollections: async () => {},
      setDragOver: () => {},
      expandNode: () => {},
    },
    dialog,
    selectedCount: writable(2),
    reload,
    queue,
    runner: { changeMemberships: vi.fn(), moveNode: vi.fn(), updateCollectionHierarchy: vi.fn() },
  });
  const release = () =>
    page.dispatchEvent(
      Object.assign(new Event('pointerup'), { clientX: 10, clientY: 10, shiftKey: false, altKey: false }),
    );
  return { dnd, grid, dialog, reload, runs, release };
}

describe('the gallery drop on the page it is handed', () => {
  it('runs a tag drop in the queue it was given and says a refusal in the dialog it was given', async () => {
    const f = setup();
    const stop = f.dnd.listen();
    startTagDrag([3]);
    f.release();
    await vi.waitFor(() => expect(f.dialog.open).toHaveBeenCalledTimes(1));
    expect(f.runs).toEqual([[TAG_DROP_ACTION, 2]]);
    expect(f.dialog.open.mock.calls[0][0]).toMatchObject({
      title: VIEW_CHANGED_TITLE,
      message: new ViewChangedError(2, 1).message,
    });
    expect(f.grid.selector.clearIfStill).toHaveBeenCalledWith(f.grid.selector.current);
    expect(f.reload).toHaveBeenCalledWith('view-changed');
    stop();
  });
});
