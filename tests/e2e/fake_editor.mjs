// A stand-in for a running Unreal editor: a copy of a long-running program named `UnrealEditor`
// whose arguments name a project file, so that the machine's process table shows the project
// as open. The process table is shared, so a test asserts only on its own projects.
import { spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

// Starts the fake editor on `projectFile` (a .uproject path); answers { pid, stop() }.
export async function startFakeEditor(projectFile) {
  const dir = mkdtempSync(path.join(tmpdir(), 'orlix-fake-editor-'));
  const exe = path.join(dir, 'UnrealEditor');
  // `tail -f` on the project file runs until stopped, reads nothing it could change and keeps
  // the project path among its arguments.
  copyFileSync('/usr/bin/tail', exe);
  const child = spawn(exe, ['-f', projectFile], { stdio: 'ignore' });
  await new Promise((resolve, reject) => {
    child.once('spawn', resolve);
    child.once('error', reject);
  });
  let stopped = false;
  return {
    pid: child.pid,
    async stop() {
      if (stopped) return;
      stopped = true;
      if (child.exitCode === null && child.signalCode === null) {
        const gone = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGKILL');
        await gone;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
