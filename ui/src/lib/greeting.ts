// The start page's calls to the core. Calls live in TypeScript modules, never in components,
// so that the type check of the build sees every one of them.
import { emit, invoke, listen } from './ipc';

export function greet(name: string): Promise<string> {
  return invoke('greet', { name });
}

export function announceReady(): Promise<void> {
  return emit('app-ready', null);
}

export function onProjectsChanged(cb: () => void): () => void {
  return listen('projects-changed-event', cb);
}
