// A folder card's own behaviour: a picture dropped on it becomes the collection's cover, and
// the keys of its inline name editor.
import { readonly, writable, type Readable } from 'svelte/store';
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

export class CoverDrop {
  readonly #api: CoverApi;
  readonly #depth = writable(0);
  readonly dragDepth: Readable<number> = readonly(this.#depth);

  constructor(api: CoverApi) {
    this.#api = api;
  }

  // Answers whether the card takes the drag.
  dragEnter(types: readonly string[]): boolean {
    if (!carriesFiles(types)) return false;
    this.#depth.update((n) => n + 1);
    return true;
  }

  dragLeave(types: readonly string[]): void {
    if (carriesFiles(types)) this.#depth.update((n) => Math.max(0, n - 1));
  }

  async drop(collectionId: string, files: readonly UploadFile[]): Promise<void> {
    this.#depth.set(0);
    const file = files[0];
    if (!file || !isImageFile(file)) return;
    try {
      const path = await this.#api.saveCover(collectionId, file);
      this.#api.updateCover(collectionId, path);
    } catch (e) {
      console.error('Failed to upload cover:', e);
      this.#api.alert(`Failed to upload cover: ${errorText(e)}`);
    }
  }
}

export interface NameEditEnd {
  save(newName: string): void;
  cancel(): void;
}

// One editing of a folder's name: Enter saves, Escape cancels, leaving the field saves; once
// one of them has ended the editing, the field's removal (which blurs it) saves nothing more.
export class NameEdit {
  readonly #end: NameEditEnd;
  #ended = false;

  constructor(end: NameEditEnd) {
    this.#end = end;
  }

  #finish(run: () => void): void {
    if (this.#ended) return;
    this.#ended = true;
    run();
  }

  begin(): void {
    this.#ended = false;
  }

  key(key: string, text: string): void {
    if (key === 'Enter') this.#finish(() => this.#end.save(text));
    else if (key === 'Escape') this.#finish(() => this.#end.cancel());
  }

  blur(text: string): void {
    this.#finish(() => this.#end.save(text));
  }
}
