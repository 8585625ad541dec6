// A collection named in place on its folder card: created as "New Collection" and named at once
// (from the background menu or the New Collection card), or renamed from the folder menu. A
// created collection stays pending until its name is saved (a blank name deletes it) or the
// editing is cancelled (which deletes it too).
import { readonly, writable, type Readable } from 'svelte/store';
import type { Clock } from '../../../core/clock';
import { FOCUS_NEW_NAME_MS } from './menu-rules';

export interface InlineEditState {
  editingId: string | null;
  text: string;
  // The collection created inline and not yet named.
  pendingId: string | null;
}

export interface InlineEditSources {
  create(name: string, parentId: string | null): Promise<{ id: string }>;
  rename(id: string, name: string): Promise<void>;
  remove(id: string): Promise<void>;
  load(): Promise<void>;
  isSystem(id: string): boolean;
  reload(reason: string): void;
  // Gives the name field of the folder card `id` the focus with its text selected.
  focus(id: string): void;
  clock: Pick<Clock, 'setTimeout'>;
}

const RESTING: InlineEditState = { editingId: null, text: '', pendingId: null };

export class InlineEdit {
  readonly #src: InlineEditSources;
  readonly #state = writable<InlineEditState>({ ...RESTING });
  readonly state: Readable<InlineEditState> = readonly(this.#state);
  #current: InlineEditState = { ...RESTING };
  // A creation under way counts as pending before the core has answered.
  #creating = false;

  constructor(src: InlineEditSources) {
    this.#src = src;
  }

  #set(next: InlineEditState): void {
    this.#state.set((this.#current = next));
  }

  // Makes a child of `activeId` (or a top-level collection) and opens its name for editing.
  async startCreate(activeId: string | null): Promise<void> {
    const src = this.#src;
    if (this.#creating || this.#current.pendingId) {
      console.log('[AssetGrid] ⏭️ Already creating, skipping');
      return;
    }
    if (activeId && src.isSystem(activeId)) {
      console.log('[AssetGrid] Cannot create child collection in system collection');
      return;
    }
    this.#creating = true;
    try {
      const created = await src.create('New Collection', activeId);
      this.#set({ ...this.#current, pendingId: created.id });
      await src.load();
      this.#set({ ...this.#current, editingId: created.id, text: '' });
      src.clock.setTimeout(() => src.focus(created.id), FOCUS_NEW_NAME_MS);
    } catch (e) {
      console.error('[AssetGrid] ❌ Failed to create collection:', e);
      this.#set({ ...this.#current, pendingId: null });
    } finally {
      this.#creating = false;
    }
  }

  startRename(id: string, name: string): void {
    this.#set({ ...this.#current, editingId: id, text: name });
  }

  async saveEdit(id: string, text: string): Promise<void> {
    const src = this.#src;
    const current = this.#current;
    const name = text.trim();
    const pending = current.pendingId === id;
    this.#set({
      editingId: current.editingId === id ? null : current.editingId,
      text: '',
      pendingId: pending ? null : current.pendingId,
    });
    try {
      if (pending && !name) {
        await src.remove(id);
        await src.load();
        return;
      }
      if (!name) return;
      await src.rename(id, name);
      if (pending) await src.load();
      src.reload('collection-renamed');
    } catch {
      // The collections store has printed the failure.
    }
  }

  async cancelEdit(id: string): Promise<void> {
    const src = this.#src;
    const current = this.#current;
    const pending = current.pendingId === id;
    this.#set({
      editingId: current.editingId === id ? null : current.editingId,
      text: '',
      pendingId: pending ? null : current.pendingId,
    });
    if (!pending) return;
    try {
      await src.remove(id);
      await src.load();
    } catch {
      // printed by the collections store
    }
  }
}
