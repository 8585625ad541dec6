// A folder card's own behaviour: a picture dropped on it becomes the collection's cover, and
// the keys of its inline name editor.
import { writable, type Readable } from 'svelte/store';
import { isImageFile, type UploadFile } from '../../../repo/uploads';

export interface CoverApi {
  saveCover(collectionId: string, file: UploadFile): Promise<string>;
  updateCover(collectionId: string, coverPath: string): void;
  alert(text: string): void;
}

// A drag the folder card takes for a cover: one carrying files.
export function carriesFiles(types: readonly string[]): boolean {
  return types.includes('Files');
}

const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export interface CoverDrop {
  dragDepth: Readable<number>;
  dragEnter(types: readonly string[]): boolean;
  dragLeave(types: readonly string[]): void;
  drop(collectionId: string, files: readonly UploadFile[]): Promise<void>;
}

export function createCoverDrop(api: CoverApi): CoverDrop {
  const depth = writable(0);
  return {
    dragDepth: { subscribe: depth.subscribe },
    dragEnter(types) {
      if (!carriesFiles(types)) return false;
      depth.update((n) => n + 1);
      return true;
    },
    dragLeave(types) {
      if (carriesFiles(types)) depth.update((n) => Math.max(0, n - 1));
    },
    async drop(collectionId, files) {
      depth.set(0);
      const file = files[0];
      if (!file || !isImageFile(file)) return;
      try {
        const path = await api.saveCover(collectionId, file);
        api.updateCover(collectionId, path);
      } catch (e) {
        console.error('Failed to upload cover:', e);
        api.alert(`Failed to upload cover: ${errorText(e)}`);
      }
    },
  };
}

export interface NameEditEnd {
  save(newName: string): void;
  cancel(): void;
}

// One editing of a folder's name: Enter saves, Escape cancels, leaving the field saves; once
// one of them has ended the editing, the field's removal (which blurs it) saves nothing more.
export function createNameEdit(end: NameEditEnd) {
  let ended = false;
  const finish = (run: () => void) => {
    if (ended) return;
    ended = true;
    run();
  };
  return {
    begin() {
      ended = false;
    },
    key(key: string, text: string) {
      if (key === 'Enter') finish(() => end.save(text));
      else if (key === 'Escape') finish(() => end.cancel());
    },
    blur(text: string) {
      finish(() => end.save(text));
    },
  };
}
