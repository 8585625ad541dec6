// What the main page starts beside its dock: the reload after a background indexing pass,
// and the development hooks.
import { listen } from '../core/ipc';

type ListenProjectIndexed = (event: 'project_indexed', cb: (payload: string) => void) => () => void;

// A project the core finished indexing in the background: its collections and the gallery
// load again. Answers the function that stops listening.
export function reloadOnProjectIndexed(
  reloadCollections: () => Promise<void>,
  requestAssetsReload: (target: string, reason: string) => void,
  subscribe: ListenProjectIndexed = listen,
): () => void {
  return subscribe('project_indexed', (payload) => {
    console.log(`[Layout] 📢 Auto-indexing finished for: ${payload}. Reloading collections...`);
    void reloadCollections();
    requestAssetsReload('gallery', 'auto-indexed-project');
  });
}

// Development builds put a hook on the window that fills the tree with a small hierarchy.
export function installDevHooks(createTestHierarchy: () => Promise<void>, dev: boolean = import.meta.env.DEV): void {
  if (dev) (globalThis as { __createTestHierarchy?: () => Promise<void> }).__createTestHierarchy = createTestHierarchy;
}
