// The page's own announcements to the core. Calls live in TypeScript modules, never in
// components, so that the type check of the build sees every one of them.
import { emit } from './ipc';

export function announceReady(): Promise<void> {
  return emit('app-ready', null);
}
