// The preview editor's state and rules: an asset's preview pictures (list, main one, adding,
// deleting) or a collection's cover. The view wires the page to `PreviewEditor`.
import { writable, type Readable } from 'svelte/store';
import { addedPicture } from '../../repo/previews';
import type { UploadFile } from '../../repo/uploads';

export type EditorMode = 'asset' | 'collection';

// The gallery's asset object as the editor reads it; `preview_path` and `preview_count` are
// written back so the card shows the change before the gallery reloads.
export interface EditedAsset {
  id: number;
  name?: string;
  preview_path?: string | null;
  preview_count?: number;
}

export interface EditorTarget {
  mode: EditorMode;
  asset: EditedAsset | null;
  collectionId: string | null;
  activeCoverPath: string | null;
}

export interface EditorState {
  previews: string[];
  selectedIndex: number;
  isLoading: boolean;
  error: string | null;
}

export interface ConfirmRequest {
  title: string;
  message: string;
  confirmLabel: string;
  onConfirm: () => unknown;
}

export interface PreviewEditorSources {
  getPreviews(assetId: number): Promise<string[]>;
  getStoredPreviewPath(assetId: number): Promise<string | null>;
  setPreview(assetId: number, path: string): Promise<void>;
  addPreview(assetId: number, imagePath: string): Promise<string[]>;
  addPreviewBytes(assetId: number, file: UploadFile): Promise<string[]>;
  deletePreview(assetId: number, path: string): Promise<void>;
  openFileDialog(): Promise<string | null>;
  saveCover(collectionId: string, imagePath: string): Promise<string>;
  saveCoverBytes(collectionId: string, file: UploadFile): Promise<string>;
  deleteCover(collectionId: string): Promise<void>;
  confirm(request: ConfirmRequest): void;
  alert(text: string): void;
  // The asset's new preview fields, for the cards showing it ("asset-optimistic-update").
  previewChanged(assetId: number, changes: { preview_path: string | null; preview_count: number }): void;
  onPreviewDeleted(): void;
  onCoverUpdated(path: string | null): void;
  // The collections store's copy of the cover (null: removed).
  setStoreCover(collectionId: string, path: string | null): void;
}

// Whether the dialog shows for these inputs.
export function isShown(isOpen: boolean, t: EditorTarget): boolean {
  if (!isOpen) return false;
  return t.mode === 'collection' ? t.collectionId !== null : t.asset !== null;
}

// The key a loaded list belongs to: the collection in mode "collection", else the asset.
export function targetKey(t: EditorTarget): string | null {
  if (t.mode === 'collection') return t.collectionId;
  return t.asset ? String(t.asset.id) : null;
}

// The header's name: "Collection Cover" or the asset's name.
export function editorTitle(t: EditorTarget): string {
  return t.mode === 'collection' ? 'Collection Cover' : (t.asset?.name ?? '');
}

// The preview shown first: the one that is the main preview (equal, or one path ending with
// the other, as the core may store it relative); else the first.
export function initialSelection(previews: readonly string[], mainPath: string | null | undefined): number {
  if (mainPath) {
    const i = previews.findIndex((p) => p === mainPath || p.endsWith(mainPath) || mainPath.endsWith(p));
    if (i >= 0) return i;
  }
  return 0;
}

// The selection once entry `deleted` is gone from a list now `remaining` long: a deleted
// selection moves to the entry that took its place (or the new last), a selection after the
// deleted entry moves one back so the same picture stays selected. Never below 0.
export function selectionAfterDelete(selected: number, deleted: number, remaining: number): number {
  let next = selected;
  if (deleted === selected) next = Math.min(selected, remaining - 1);
  else if (deleted < selected) next = selected - 1;
  return Math.max(0, next);
}

// Whether a key closes the editor: Escape, unless a dialog above it (the confirmation) has
// taken that press already.
export function escapeCloses(e: Pick<KeyboardEvent, 'key' | 'defaultPrevented'>): boolean {
  return e.key === 'Escape' && !e.defaultPrevented;
}

// The drag-over counter: enters raise it, leaves lower it (not below 0), a drop resets it.
export function nextDragDepth(depth: number, kind: 'enter' | 'leave' | 'drop'): number {
  if (kind === 'enter') return depth + 1;
  if (kind === 'leave') return Math.max(0, depth - 1);
  return 0;
}

interface TypedItem {
  readonly type: string;
}

// The first item whose type is a picture, or null (pastes and drops of other things).
export function firstImage<T extends TypedItem>(items: Iterable<T> | ArrayLike<T> | null | undefined): T | null {
  if (!items) return null;
  for (const item of Array.from(items))
    if (typeof item.type === 'string' && item.type.startsWith('image/')) return item;
  return null;
}

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

const EMPTY: EditorState = { previews: [], selectedIndex: 0, isLoading: false, error: null };

// The editor's view-model: what the dialog shows is read through the editor itself, a
// readable store; the target, the key of the loaded list and the opening stay private.
export class PreviewEditor {
  readonly #src: PreviewEditorSources;
  readonly #store = writable<EditorState>({ ...EMPTY });
  #s: EditorState = { ...EMPTY };

  readonly subscribe: Readable<EditorState>['subscribe'] = this.#store.subscribe;

  #target: EditorTarget = { mode: 'asset', asset: null, collectionId: null, activeCoverPath: null };
  #loadedKey: string | null = null;
  // One opening of the dialog: an answer that arrives after it closed belongs to another
  // asset's list and is dropped.
  #session = 0;

  constructor(src: PreviewEditorSources) {
    this.#src = src;
    this.#store.subscribe((v) => (this.#s = v));
  }

  #update(patch: Partial<EditorState>): void {
    this.#store.set({ ...this.#s, ...patch });
  }

  // Runs `work` with the loading mark on. An answer that comes after the dialog was opened
  // again leaves that opening's mark alone; `work` gets its opening to check the same.
  async #whileLoading(clearError: boolean, work: (opened: number) => Promise<void>): Promise<void> {
    const opened = this.#session;
    this.#update(clearError ? { isLoading: true, error: null } : { isLoading: true });
    try {
      await work(opened);
    } finally {
      if (opened === this.#session) this.#update({ isLoading: false });
    }
  }

  async #loadPreviews(): Promise<void> {
    const asset = this.#target.asset;
    if (!asset || this.#s.isLoading) {
      console.log('[EditPreviewModal] ⏭️ loadPreviews skipped:', { hasAsset: !!asset, isLoading: this.#s.isLoading });
      return;
    }
    await this.#whileLoading(true, async (opened) => {
      try {
        const previews = await this.#src.getPreviews(asset.id);
        let main = asset.preview_path ?? null;
        try {
          const stored = await this.#src.getStoredPreviewPath(asset.id);
          if (opened !== this.#session) return;
          if (stored) {
            main = stored;
            asset.preview_path = stored;
          }
        } catch (e) {
          console.warn('[EditPreviewModal] ⚠️ Failed to get current preview_path from DB:', e);
        }
        if (opened !== this.#session) return;
        this.#update({ previews, selectedIndex: initialSelection(previews, main) });
      } catch (e) {
        console.error('[EditPreviewModal] ❌ Failed to load previews:', e);
        if (opened === this.#session) this.#update({ previews: [], error: message(e) });
      }
    });
  }

  // Takes the dialog's inputs; loads when open for a key not loaded yet.
  show(isOpen: boolean, t: EditorTarget): Promise<void> {
    this.#target = t;
    const key = targetKey(t);
    if (!isOpen || key === null || key === this.#loadedKey || this.#s.isLoading) return Promise.resolve();
    this.#loadedKey = key;
    this.#update({ previews: [] });
    if (t.mode === 'collection') {
      this.#update({ previews: t.activeCoverPath ? [t.activeCoverPath] : [], selectedIndex: 0 });
      return Promise.resolve();
    }
    return this.#loadPreviews();
  }

  // The dialog closed: the next opening loads again.
  closed(): void {
    this.#session++;
    this.#loadedKey = null;
    this.#store.set({ ...EMPTY });
  }

  async select(index: number): Promise<void> {
    const asset = this.#target.asset;
    if (!asset || index < 0 || index >= this.#s.previews.length) return;
    this.#update({ selectedIndex: index });
    try {
      await this.#src.setPreview(asset.id, this.#s.previews[index]!);
    } catch (e) {
      console.error('[EditPreviewModal] Failed to set preview:', e);
    }
  }

  // The store and the callback learn of a saved cover even when the dialog closed meanwhile;
  // the list shown is the cover's only while the same opening lasts.
  #coverSaved(collectionId: string, path: string, opened: number): void {
    if (opened === this.#session) this.#update({ previews: [path], selectedIndex: 0 });
    this.#src.onCoverUpdated(path);
    this.#src.setStoreCover(collectionId, path);
  }

  // Selects the picture an upload added (else the last entry), optionally making it main.
  async #takeList(before: readonly string[], after: string[], makeMain: boolean): Promise<void> {
    const added = addedOrLast(before, after);
    const index = added === null ? 0 : after.indexOf(added);
    this.#update({ previews: after, selectedIndex: Math.max(0, index) });
    if (makeMain && added !== null) await this.select(index);
  }

  // A picture chosen in the system's file dialog: a cover is saved; a preview is added and
  // selected without becoming main.
  async addFromPath(path: string): Promise<void> {
    const target = this.#target;
    if (target.mode === 'collection') {
      const id = target.collectionId;
      if (id === null) return;
      await this.#whileLoading(false, async (opened) => {
        try {
          this.#coverSaved(id, await this.#src.saveCover(id, path), opened);
        } catch (e) {
          console.error('Failed to save collection cover:', e);
          this.#src.alert('Failed to save cover image: ' + message(e));
        }
      });
      return;
    }
    const asset = target.asset;
    if (!asset) return;
    await this.#whileLoading(false, async (opened) => {
      try {
        const before = this.#s.previews;
        const after = await this.#src.addPreview(asset.id, path);
        if (opened === this.#session) await this.#takeList(before, after, false);
      } catch (e) {
        console.error('[EditPreviewModal] Failed to add preview:', e);
      }
    });
  }

  async addFromDialog(): Promise<void> {
    let path: string | null;
    try {
      path = await this.#src.openFileDialog();
    } catch (e) {
      console.error('[EditPreviewModal] Failed to open file dialog:', e);
      return;
    }
    if (path !== null) await this.addFromPath(path);
  }

  // A picture file sent as its bytes. Dropped or pasted (`makeMain`): a new preview becomes
  // main; chosen in the page's file input it is only selected, as from the system's dialog.
  async addFile(file: UploadFile, makeMain: boolean): Promise<void> {
    const target = this.#target;
    if (target.mode === 'collection') {
      const id = target.collectionId;
      if (id === null) return;
      await this.#whileLoading(true, async (opened) => {
        try {
          this.#coverSaved(id, await this.#src.saveCoverBytes(id, file), opened);
        } catch (e) {
          console.error('[EditPreviewModal] Failed to upload collection cover:', e);
          if (opened === this.#session) this.#update({ error: message(e) });
        }
      });
      return;
    }
    const asset = target.asset;
    if (!asset) return;
    await this.#whileLoading(true, async (opened) => {
      try {
        const before = this.#s.previews;
        const after = await this.#src.addPreviewBytes(asset.id, file);
        if (opened === this.#session) await this.#takeList(before, after, makeMain);
      } catch (e) {
        console.error('[EditPreviewModal] Failed to upload image:', e);
        if (opened === this.#session) this.#update({ error: message(e) });
      }
    });
  }

  // The picture asked about is found again on confirming: the list may have changed meanwhile.
  async #deletePreviewNow(asset: EditedAsset, path: string): Promise<void> {
    const index = this.#s.previews.indexOf(path);
    if (index < 0) return;
    this.#update({ isLoading: true });
    try {
      await this.#src.deletePreview(asset.id, path);
      const previews = this.#s.previews.filter((_, i) => i !== index);
      if ((asset.preview_count ?? 0) > 0) asset.preview_count = previews.length;
      const selectedIndex = selectionAfterDelete(this.#s.selectedIndex, index, previews.length);
      asset.preview_path = previews[selectedIndex] ?? '';
      this.#update({ previews, selectedIndex });
      this.#src.previewChanged(asset.id, {
        preview_path: asset.preview_path,
        preview_count: asset.preview_count ?? previews.length,
      });
      this.#src.onPreviewDeleted();
    } catch (e) {
      console.error('[EditPreviewModal] ❌ Failed to delete preview:', e);
      this.#update({ isLoading: false });
      await this.#loadPreviews();
    } finally {
      this.#update({ isLoading: false });
    }
  }

  async #deleteCoverNow(collectionId: string): Promise<void> {
    try {
      await this.#src.deleteCover(collectionId);
      this.#update({ previews: [], selectedIndex: 0 });
      this.#src.onCoverUpdated(null);
      this.#src.setStoreCover(collectionId, null);
    } catch (e) {
      console.error('Failed to delete collection cover:', e);
    }
  }

  // Asks first, then deletes the preview at `index` (or the cover in mode "collection").
  remove(index: number): void {
    const target = this.#target;
    if (target.mode === 'collection') {
      const id = target.collectionId;
      if (id === null) {
        console.error('[EditPreviewModal] Cannot delete cover: collectionId is null');
        return;
      }
      this.#src.confirm({
        title: 'Remove Cover Image',
        message: 'Are you sure you want to remove this cover image?',
        confirmLabel: 'Remove',
        onConfirm: () => this.#deleteCoverNow(id),
      });
      return;
    }
    const asset = target.asset;
    if (!asset || index < 0 || index >= this.#s.previews.length) return;
    const path = this.#s.previews[index]!;
    this.#src.confirm({
      title: 'Delete Preview',
      message: 'Are you sure you want to delete this preview image?',
      confirmLabel: 'Delete',
      onConfirm: () => this.#deletePreviewNow(asset, path),
    });
  }
}

// The new picture of an upload: what the answer adds to the list shown before; the last entry
// when the answer adds nothing recognisable; null for an empty answer.
export function addedOrLast(before: readonly string[], after: readonly string[]): string | null {
  return addedPicture(before, after) ?? after.at(-1) ?? null;
}
