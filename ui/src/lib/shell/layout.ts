// The root view's decisions.

// The browser's own menu shows only inside elements that ask for it.
export function allowsNativeMenu(target: EventTarget | null): boolean {
  return !!(target as Element | null)?.closest?.('[data-native-context="true"]');
}

// What the start of the page asks of the project scanner.
export interface ProjectStartServices {
  initializeFileWatcher: (callback?: () => void) => void;
  getCachedOrLoad: () => Promise<unknown>;
  stopFileWatcher: () => void;
}

// Start steps 3 and 4: the scanner follows the core's project change reports, and the project
// list is loaded (or scanned) without being awaited. Each fails alone with its log line. The
// answered function stops following the reports.
export function startProjectServices(scanner: ProjectStartServices): () => void {
  try {
    scanner.initializeFileWatcher(() => {});
  } catch (e) {
    console.error('[Layout] ❌ FSW initialization failed:', e);
  }
  Promise.resolve()
    .then(() => scanner.getCachedOrLoad())
    .catch((e: unknown) => console.error('[Layout] ❌ Initial project load failed:', e));
  return () => scanner.stopFileWatcher();
}
