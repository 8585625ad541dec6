import { get } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import {
  PreviewEditor,
  escapeCloses,
  firstImage,
  initialSelection,
  isShown,
  nextDragDepth,
  selectionAfterDelete,
  type ConfirmRequest,
  type EditedAsset,
  type EditorTarget,
  type PreviewEditorSources,
} from './preview-editor';

const FIVE = ['/a/p0.png', '/a/p1.png', '/a/p2.png', '/a/p3.png', '/a/p4.png'];

describe('the selection after a deletion', () => {
  it.each([
    // selected, deleted, remaining, expected
    [2, 2, 4, 2, 'the selected third of five: the new third'],
    [2, 0, 4, 1, 'the first while the third is selected: the same picture, now second'],
    [2, 4, 4, 2, 'after the selection: unchanged'],
    [4, 4, 4, 3, 'the selected last: the new last'],
    [0, 0, 0, 0, 'the only one: none left, index stays 0'],
  ])('selected %i, deleted %i, %i left → %i (%s)', (selected, deleted, remaining, expected) => {
    expect(selectionAfterDelete(selected, deleted, remaining)).toBe(expected);
  });
});

describe('the first selection', () => {
  it.each([
    [FIVE, '/a/p3.png', 3, 'equal path'],
    [FIVE, 'p2.png', 2, 'the list entry ends with the stored path'],
    [['p1.png', 'p4.png'], '/a/p4.png', 1, 'the stored path ends with the entry'],
    [FIVE, '/elsewhere/x.png', 0, 'unknown: the first'],
    [FIVE, null, 0, 'none stored: the first'],
    [[], 'p1.png', 0, 'empty list'],
  ] as [string[], string | null, number, string][])('%j with %s → %i (%s)', (list, main, expected) => {
    expect(initialSelection(list, main)).toBe(expected);
  });
});

describe('small rules', () => {
  it('shows only when open with something to edit', () => {
    const t = (mode: 'asset' | 'collection', asset: EditedAsset | null, collectionId: string | null): EditorTarget => ({
      mode,
      asset,
      collectionId,
      activeCoverPath: null,
    });
    expect(isShown(true, t('asset', { id: 1 }, null))).toBe(true);
    expect(isShown(true, t('asset', null, 'c'))).toBe(false);
    expect(isShown(true, t('collection', null, 'c'))).toBe(true);
    expect(isShown(true, t('collection', { id: 1 }, null))).toBe(false);
    expect(isShown(false, t('asset', { id: 1 }, null))).toBe(false);
  });

  it.each([
    ['Escape', false, true],
    ['Escape', true, false],
    ['Enter', false, false],
    ['Esc', false, false],
  ] as [string, boolean, boolean][])(
    'key %s, taken by a dialog above: %s → closes %s',
    (key, defaultPrevented, closes) => {
      expect(escapeCloses({ key, defaultPrevented })).toBe(closes);
    },
  );

  it('counts drags without going below zero and resets on a drop', () => {
    let d = 0;
    for (const k of ['enter', 'enter', 'leave', 'leave', 'leave'] as const) d = nextDragDepth(d, k);
    expect(d).toBe(0);
    expect(nextDragDepth(nextDragDepth(0, 'enter'), 'drop')).toBe(0);
  });

  it('takes the first picture item only', () => {
    expect(firstImage([{ type: 'text/plain' }, { type: 'image/png', n: 1 }, { type: 'image/jpeg' }])).toEqual({
      type: 'image/png',
      n: 1,
    });
    expect(firstImage([{ type: 'text/plain' }])).toBeNull();
    expect(firstImage(null)).toBeNull();
  });
});

function harness(
  previews: string[],
  asset: EditedAsset = { id: 7, name: 'Rock', preview_path: previews[0] ?? '', preview_count: previews.length },
) {
  let confirmation: ConfirmRequest | null = null;
  const src = {
    getPreviews: vi.fn(async () => [...previews]),
    getStoredPreviewPath: vi.fn(async (): Promise<string | null> => null),
    setPreview: vi.fn(async () => {}),
    addPreview: vi.fn(async (): Promise<string[]> => []),
    addPreviewBytes: vi.fn(async (): Promise<string[]> => []),
    deletePreview: vi.fn(async (_id: number, path: string) => {
      previews = previews.filter((p) => p !== path);
    }),
    openFileDialog: vi.fn(async (): Promise<string | null> => null),
    saveCover: vi.fn(async () => '/covers/c.webp'),
    saveCoverBytes: vi.fn(async () => '/covers/c.webp'),
    deleteCover: vi.fn(async () => {}),
    confirm: vi.fn((r: ConfirmRequest) => {
      confirmation = r;
    }),
    alert: vi.fn(),
    previewChanged: vi.fn(),
    onPreviewDeleted: vi.fn(),
    onCoverUpdated: vi.fn(),
    setStoreCover: vi.fn(),
  } satisfies PreviewEditorSources;
  const editor = new PreviewEditor(src);
  const target: EditorTarget = { mode: 'asset', asset, collectionId: null, activeCoverPath: null };
  return {
    src,
    editor,
    asset,
    target,
    state: () => get(editor),
    async confirm() {
      const c = confirmation!;
      confirmation = null;
      await c.onConfirm();
    },
  };
}

describe('deleting previews', () => {
  it('deletes the selected third of five and selects the new third, telling the cards', async () => {
    const h = harness([...FIVE]);
    await h.editor.show(true, h.target);
    await h.editor.select(2);
    h.editor.remove(2);
    expect(h.src.confirm.mock.calls[0]![0]).toMatchObject({ title: 'Delete Preview', confirmLabel: 'Delete' });
    await h.confirm();
    expect(h.src.deletePreview).toHaveBeenCalledWith(7, '/a/p2.png');
    expect(h.state()).toMatchObject({
      previews: ['/a/p0.png', '/a/p1.png', '/a/p3.png', '/a/p4.png'],
      selectedIndex: 2,
      isLoading: false,
    });
    expect(h.asset).toMatchObject({ preview_path: '/a/p3.png', preview_count: 4 });
    expect(h.src.previewChanged).toHaveBeenCalledWith(7, { preview_path: '/a/p3.png', preview_count: 4 });
    expect(h.src.onPreviewDeleted).toHaveBeenCalledTimes(1);
  });

  it('deleting the last leaves an empty list and an empty preview path', async () => {
    const h = harness(['/a/only.png']);
    await h.editor.show(true, h.target);
    h.editor.remove(0);
    await h.confirm();
    expect(h.state().previews).toEqual([]);
    expect(h.asset.preview_path).toBe('');
    expect(h.asset.preview_count).toBe(0);
  });

  it('a refused deletion logs, keeps the picture and loads the list again', async () => {
    const h = harness([...FIVE]);
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    h.src.deletePreview.mockRejectedValueOnce('Preview file does not belong to asset 7');
    await h.editor.show(true, h.target);
    h.editor.remove(1);
    await h.confirm();
    expect(err).toHaveBeenCalledWith(
      '[EditPreviewModal] ❌ Failed to delete preview:',
      'Preview file does not belong to asset 7',
    );
    expect(h.src.getPreviews).toHaveBeenCalledTimes(2);
    expect(h.state()).toMatchObject({ previews: FIVE, isLoading: false });
    expect(h.src.onPreviewDeleted).not.toHaveBeenCalled();
    err.mockRestore();
  });

  it('deletes the picture asked about though an upload moved it before confirming', async () => {
    const h = harness(['/a/p0.png', '/a/p1.png']);
    h.src.addPreviewBytes.mockResolvedValue(['/a/p0.png', '/a/p0_new.png', '/a/p1.png']);
    await h.editor.show(true, h.target);
    h.editor.remove(1);
    await h.editor.addFile({ type: 'image/png', size: 1, arrayBuffer: async () => new ArrayBuffer(1) }, false);
    await h.confirm();
    expect(h.src.deletePreview).toHaveBeenCalledWith(7, '/a/p1.png');
    expect(h.state().previews).toEqual(['/a/p0.png', '/a/p0_new.png']);
  });

  it('ignores an index outside the list and never asks', async () => {
    const h = harness([...FIVE]);
    await h.editor.show(true, h.target);
    h.editor.remove(5);
    h.editor.remove(-1);
    expect(h.src.confirm).not.toHaveBeenCalled();
  });
});

describe('loading', () => {
  it('selects the stored main preview and loads again only after closing', async () => {
    const h = harness([...FIVE]);
    h.src.getStoredPreviewPath.mockResolvedValue('p3.png');
    await h.editor.show(true, h.target);
    expect(h.state().selectedIndex).toBe(3);
    expect(h.asset.preview_path).toBe('p3.png');
    await h.editor.show(true, h.target);
    expect(h.src.getPreviews).toHaveBeenCalledTimes(1);
    h.editor.closed();
    await h.editor.show(true, h.target);
    expect(h.src.getPreviews).toHaveBeenCalledTimes(2);
  });

  // A list or an upload that answers after the editor closed and opened on another asset
  // belongs to the first asset: it must not replace what the second one shows.
  it.each([
    ['the listing', 'list'],
    ['an upload', 'upload'],
  ])('%s answering after the editor moved on to another asset changes nothing', async (_label, what) => {
    const h = harness([...FIVE]);
    const other: EditorTarget = {
      ...h.target,
      asset: { id: 8, name: 'Log', preview_path: '/b/q0.png', preview_count: 1 },
    };
    let answer: (list: string[]) => void = () => {};
    const late = new Promise<string[]>((r) => (answer = r));
    if (what === 'list') h.src.getPreviews.mockReturnValueOnce(late);
    const first = h.editor.show(true, h.target);
    if (what === 'upload') {
      await first;
      h.src.addPreviewBytes.mockReturnValueOnce(late);
    }
    const upload =
      what === 'upload'
        ? h.editor.addFile({ type: 'image/png', size: 3, arrayBuffer: async () => new ArrayBuffer(3) }, true)
        : null;
    h.editor.closed();
    h.src.getPreviews.mockResolvedValueOnce(['/b/q0.png']);
    await h.editor.show(true, other);
    answer(['/a/p0.png', '/a/p9.png']);
    await first;
    await upload;
    expect(h.state()).toMatchObject({ previews: ['/b/q0.png'], selectedIndex: 0, isLoading: false, error: null });
    expect(h.src.setPreview).not.toHaveBeenCalled();
  });

  it("a cover saved after the dialog closed still reaches the store, not the next opening's list", async () => {
    const h = harness([]);
    const box: EditorTarget = { mode: 'collection', asset: null, collectionId: 'box', activeCoverPath: null };
    const shelf: EditorTarget = { ...box, collectionId: 'shelf', activeCoverPath: '/covers/s.webp' };
    let answer: (path: string) => void = () => {};
    h.src.saveCoverBytes.mockReturnValueOnce(new Promise<string>((r) => (answer = r)));
    await h.editor.show(true, box);
    const saving = h.editor.addFile({ type: 'image/png', size: 3, arrayBuffer: async () => new ArrayBuffer(3) }, true);
    h.editor.closed();
    await h.editor.show(true, shelf);
    answer('/covers/b.webp');
    await saving;
    expect(h.src.setStoreCover).toHaveBeenCalledWith('box', '/covers/b.webp');
    expect(h.state()).toMatchObject({ previews: ['/covers/s.webp'], isLoading: false });
  });

  it('shows a listing failure as the error with no previews', async () => {
    const h = harness([...FIVE]);
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    h.src.getPreviews.mockRejectedValueOnce('Asset not found: 7');
    await h.editor.show(true, h.target);
    expect(h.state()).toMatchObject({ previews: [], error: 'Asset not found: 7', isLoading: false });
    err.mockRestore();
  });
});

describe('adding previews', () => {
  // The core lists byte-wise: the new picture sorts before older ones.
  const AFTER = ['/a/p0.png', '/a/p0_x9Q.png', '/a/p1.png'];

  it.each([
    ['a dropped or pasted file', true],
    ['a file chosen in the page', false],
  ])('%s: the added path is selected; main only when dropped (%s)', async (_label, makeMain) => {
    const h = harness(['/a/p0.png', '/a/p1.png']);
    h.src.addPreviewBytes.mockResolvedValue(AFTER);
    await h.editor.show(true, h.target);
    await h.editor.addFile({ type: 'image/png', size: 1, arrayBuffer: async () => new ArrayBuffer(1) }, makeMain);
    expect(h.state()).toMatchObject({ previews: AFTER, selectedIndex: 1, isLoading: false });
    expect(h.src.setPreview.mock.calls).toEqual(makeMain ? [[7, '/a/p0_x9Q.png']] : []);
  });

  it('from the system dialog: selected, not main; a cancel does nothing', async () => {
    const h = harness(['/a/p0.png', '/a/p1.png']);
    await h.editor.show(true, h.target);
    await h.editor.addFromDialog();
    expect(h.src.addPreview).not.toHaveBeenCalled();
    h.src.openFileDialog.mockResolvedValue('/home/u/new.png');
    h.src.addPreview.mockResolvedValue(AFTER);
    await h.editor.addFromDialog();
    expect(h.src.addPreview).toHaveBeenCalledWith(7, '/home/u/new.png');
    expect(h.state().selectedIndex).toBe(1);
    expect(h.src.setPreview).not.toHaveBeenCalled();
  });

  it('shows an upload refusal as the error', async () => {
    const h = harness(['/a/p0.png']);
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    h.src.addPreviewBytes.mockRejectedValue(new Error('Image is too large (limit 50 MB)'));
    await h.editor.show(true, h.target);
    await h.editor.addFile({ type: 'image/png', size: 1, arrayBuffer: async () => new ArrayBuffer(1) }, true);
    expect(h.state()).toMatchObject({
      previews: ['/a/p0.png'],
      error: 'Image is too large (limit 50 MB)',
      isLoading: false,
    });
    err.mockRestore();
  });
});

describe('the collection cover', () => {
  const cover = (h: ReturnType<typeof harness>, activeCoverPath: string | null): EditorTarget => ({
    ...h.target,
    mode: 'collection',
    asset: null,
    collectionId: 'c1',
    activeCoverPath,
  });

  it('lists the active cover, replaces it and removes it after asking', async () => {
    const h = harness([]);
    await h.editor.show(true, cover(h, '/covers/old.webp'));
    expect(h.state().previews).toEqual(['/covers/old.webp']);
    await h.editor.addFile({ type: 'image/png', size: 1, arrayBuffer: async () => new ArrayBuffer(1) }, true);
    expect(h.state().previews).toEqual(['/covers/c.webp']);
    expect(h.src.onCoverUpdated).toHaveBeenLastCalledWith('/covers/c.webp');
    expect(h.src.setStoreCover).toHaveBeenLastCalledWith('c1', '/covers/c.webp');
    h.editor.remove(0);
    expect(h.src.confirm.mock.calls[0]![0]).toMatchObject({ title: 'Remove Cover Image', confirmLabel: 'Remove' });
    await h.confirm();
    expect(h.src.deleteCover).toHaveBeenCalledWith('c1');
    expect(h.state().previews).toEqual([]);
    expect(h.src.onCoverUpdated).toHaveBeenLastCalledWith(null);
    expect(h.src.setStoreCover).toHaveBeenLastCalledWith('c1', null);
  });

  it('a cover from the system dialog that cannot be saved is reported by an alert', async () => {
    const h = harness([]);
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    h.src.openFileDialog.mockResolvedValue('/home/u/c.png');
    h.src.saveCover.mockRejectedValue('Unsupported image format');
    await h.editor.show(true, cover(h, null));
    await h.editor.addFromDialog();
    expect(h.src.alert).toHaveBeenCalledWith('Failed to save cover image: Unsupported image format');
    expect(h.state()).toMatchObject({ previews: [], isLoading: false });
    err.mockRestore();
  });
});
