// The workspaces of the sidebar's switcher and the current one, kept in local storage under
// "orlix-current-workspace" as the plain id.
import { derived, get, writable } from 'svelte/store';
import { searchQuery } from './search';

export interface Workspace {
  id: string;
  name: string;
  icon: string;
  enabled: boolean;
  description: string;
}

export const WORKSPACES: readonly Workspace[] = [
  { id: 'ue-lib', name: 'UE Library', icon: '📚', enabled: true, description: 'Бібліотека асетів Unreal Engine' },
  { id: 'projects', name: 'Projects', icon: '🎮', enabled: true, description: 'Unreal Engine проекти' },
  { id: 'fab', name: 'Fab', icon: '🛒', enabled: false, description: 'Fab Marketplace (coming soon)' },
];

export const WORKSPACE_KEY = 'orlix-current-workspace';
const DEFAULT_ID = 'ue-lib';

// The stored id when it names an enabled workspace, else the default.
export function initialWorkspaceId(storage: Pick<Storage, 'getItem'> | undefined = globalThis.localStorage): string {
  try {
    const saved = storage?.getItem(WORKSPACE_KEY);
    if (saved && WORKSPACES.some((w) => w.id === saved && w.enabled)) return saved;
  } catch (e) {
    console.warn('[workspace] Failed to load saved workspace:', e);
  }
  return DEFAULT_ID;
}

export const currentWorkspaceId = writable(initialWorkspaceId());

currentWorkspaceId.subscribe((id) => {
  try {
    globalThis.localStorage?.setItem(WORKSPACE_KEY, id);
  } catch (e) {
    console.warn('[workspace] Failed to save workspace:', e);
  }
});

export const currentWorkspace = derived(
  currentWorkspaceId,
  (id) => WORKSPACES.find((w) => w.id === id) ?? WORKSPACES[0],
);

// Switches to an enabled workspace and clears the search; false for an unknown or disabled id.
export function switchWorkspace(id: string): boolean {
  const ws = WORKSPACES.find((w) => w.id === id);
  if (!ws) {
    console.warn('[workspace] Unknown workspace: ' + id);
    return false;
  }
  if (!ws.enabled) {
    console.warn('[workspace] Workspace ' + id + ' is not enabled');
    return false;
  }
  searchQuery.set('');
  currentWorkspaceId.set(id);
  console.log('[workspace] Switched to: ' + get(currentWorkspace).name);
  return true;
}
