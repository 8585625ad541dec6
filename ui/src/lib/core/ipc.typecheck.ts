// Calls the type check must refuse. Never imported: `tsc` (the first step of `npm run build`)
// checks this file, and a line below that stops failing fails the build as an unused
// expectation. It keeps the generated map honest about names, keys and types.
import { emit, invoke, listen } from './ipc';

export function refusedCalls(): void {
  // @ts-expect-error a command that is not declared
  void invoke('Greet', { name: 'Ann' });
  // @ts-expect-error a misspelt key
  void invoke('greet', { nmae: 'Ann' });
  // @ts-expect-error a required key missing
  void invoke('greet', {});
  // @ts-expect-error a value of the wrong type
  void invoke('restore_project', { projectId: '7' });
  // @ts-expect-error a key for a command that takes none
  void invoke('get_db_stats', { verbose: true });
  // @ts-expect-error an event the core does not send
  listen('projects-changed', () => {});
  // @ts-expect-error a payload of the wrong shape
  listen('export-batch-detected', (path: number) => void path);
  // @ts-expect-error an event the page does not send
  void emit('projects-changed-event', null);
}

export async function acceptedCalls(): Promise<void> {
  const greeting: string = await invoke('greet', { name: 'Ann' });
  const stats = await invoke('get_db_stats');
  const total: number = stats.totalAssets;
  await invoke('force_wal_checkpoint', { mode: null });
  void [greeting, total];
}
