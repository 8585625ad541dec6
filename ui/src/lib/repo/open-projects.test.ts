import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import type { OpenEditorProject } from '../core/ipc';
import { createOpenProjectsPoller, isProjectRunning } from './open-projects';

const open = (path: string, pid = 1): OpenEditorProject => ({ pid, name: 'G', path, engineVersion: '5.3' });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('running marks', () => {
  it.each([
    ['C:\\P\\G.uproject', 'c:/p/g.uproject', true],
    ['\\\\nas\\p\\G.uproject', '\\\\NAS/P/G.UPROJECT', true],
    ['/h/Game/G.uproject', '/h/Game/G.uproject', true],
    ['/h/Game/G.uproject', '/h/game/G.uproject', false],
    ['/h/Game/G.uproject', '/h/Game/G.uproject/', false],
  ])('an editor open on %s marks %s: %s', async (openPath, projectPath, running) => {
    const poller = createOpenProjectsPoller({ getOpenProjects: async () => [open(openPath)] });
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(isProjectRunning(get(poller.openProjectPaths), projectPath)).toBe(running);
    poller.stop();
  });
});

describe('the open-projects poller', () => {
  it('polls at once and then every interval, once however often it is started, and keeps the list through a failed poll', async () => {
    const answers: Array<() => Promise<OpenEditorProject[]>> = [
      async () => [open('/h/A/A.uproject')],
      async () => {
        throw 'ps failed';
      },
      async () => [open('/h/B/B.uproject')],
    ];
    const getOpenProjects = vi.fn(() => answers.shift()!());
    const poller = createOpenProjectsPoller({ getOpenProjects });
    poller.start(5000);
    poller.start(5000);
    await vi.advanceTimersByTimeAsync(0);
    expect(getOpenProjects).toHaveBeenCalledTimes(1);
    expect(get(poller.openProjects).map((p) => p.path)).toEqual(['/h/A/A.uproject']);
    await vi.advanceTimersByTimeAsync(5000);
    expect(getOpenProjects).toHaveBeenCalledTimes(2);
    expect(get(poller.openProjects).map((p) => p.path)).toEqual(['/h/A/A.uproject']);
    await vi.advanceTimersByTimeAsync(5000);
    expect([...get(poller.openProjectPaths)]).toEqual(['/h/B/B.uproject']);

    poller.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(getOpenProjects).toHaveBeenCalledTimes(3);
  });

  it('polls every ten seconds unless told otherwise, and can start again after stopping', async () => {
    const getOpenProjects = vi.fn(async () => []);
    const poller = createOpenProjectsPoller({ getOpenProjects });
    poller.start();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(getOpenProjects).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(getOpenProjects).toHaveBeenCalledTimes(2);
    poller.stop();
    poller.start();
    expect(getOpenProjects).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(0);
    expect(getOpenProjects).toHaveBeenCalledTimes(3);
    poller.stop();
  });
});
