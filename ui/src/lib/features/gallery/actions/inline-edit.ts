// A collection named in place on its folder card: created as "New Collection" and named at once
// (from the background menu or the New Collection card), or renamed from the folder menu. A
// created collection stays pending until its name is saved (a blank name deletes it) or the
// editing is cancelled (which deletes it too).
import { writable, type Readable } from 'svelte/store';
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
  later(fn: () => void, ms: number): void;
}

const RESTING: InlineEditState = { editingId: null, text: '', pendingId: null };

export function createInlineEdit(src: InlineEditSources) {
  const state = writable<InlineEditState>({ ...RESTING });
  let current: InlineEditState = { ...RESTING };
  const set = (next: InlineEditState) => state.set((current = next));
  // A creation under way counts as pending before the core has answered.
  let creating = false;

  // Makes a child of `activeId` (or a top-level collection) and opens its name for editing.
  async function startCreate(activeId: string | null): Promise<void> {
    if (creating || current.pendingId) {
      console.log('[AssetGrid] ⏭️ Already creating, skipping');
      return;
    }
    if (activeId && src.isSystem(activeId)) {
      console.log('[AssetGrid] Cannot create child collection in system collection');
      return;
    }
    creating = true;
    try {
      const created = await src.create('New Collection', activeId);
      set({ ...current, pendingId: created.id });
      await src.load();
      set({ ...current, editingId: created.id, text: '' });
      src.later(() => src.focus(created.id), FOCUS_NEW_NAME_MS);
    } catch (e) {
      console.error('[AssetGrid] ❌ Failed to create collection:', e);
      set({ ...current, pendingId: null });
    } finally {
      creating = false;
    }
  }

  function startRename(id: string, name: string): void {
    set({ ...current, editingId: id, text: name });
  }

  async function saveEdit(id: string, text: string): Promise<void> {
    const name = text.trim();
    const pending = current.pendingId === id;
    set({ editingId: current.editingId === id ? null : current.editingId, text: '', pendingId: pending ? null : current.pendingId });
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

  async function cancelEdit(id: string): Promise<void> {
    const pending = current.pendingId === id;
    set({ editingId: current.editingId === id ? null : current.editingId, text: '', pendingId: pending ? null : current.pendingId });
    if (!pending) return;
    try {
      await src.remove(id);
      await src.load();
    } catch {
      // printed by the collections store
    }
  }

  return { state: { subscribe: state.subscribe } as Readable<InlineEditState>, startCreate, startRename, saveEdit, cancelEdit };
}

export type InlineEdit = ReturnType<typeof createInlineEdit>;
