// The root view's decisions.

// The browser's own menu shows only inside elements that ask for it.
export function allowsNativeMenu(target: EventTarget | null): boolean {
  return !!(target as Element | null)?.closest?.('[data-native-context="true"]');
}
