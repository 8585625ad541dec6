import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ProjectItem } from '../../repo/project-list';
import type { ConfirmOptions } from '../../stores/confirm-dialog';
import { createProjectActions, type ProjectActionSources } from './project-actions';

const project = (id: number | undefined, name: string, isFavorite = false): ProjectItem => ({
  ...(id === undefined ? {} : { id }),
  name,
  path: `/h/${name}/${name}.uproject`,
  engineVersion: '5.3',
  hasOrlixLink: false,
  orlixAssetCount: 0,
  isFavorite,
});

let error: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function setup(answers: Record<string, (args: any) => unknown> = {}) {
  const calls: [string, unknown][] = [];
  const call = vi.fn(async (cmd: string, args?: unknown) => {
    calls.push([cmd, args]);
    return answers[cmd] ? answers[cmd](args) : null;
  });
  const projects = writable<ProjectItem[]>([
    project(1, 'Arena'),
    project(2, 'City', true),
    project(undefined, 'Loose'),
  ]);
  let question: ConfirmOptions | null = null;
  const sources: ProjectActionSources = {
    call: call as unknown as ProjectActionSources['call'],
    projects,
    confirm: (o) => (question = o),
    writeClipboard: vi.fn(async () => {}),
    createCollection: vi.fn(async (name: string) => ({ id: `made-${name}` })),
    addToCollection: vi.fn(async () => 1),
    removeFromCollection: vi.fn(async () => 1),
    reloadCollections: vi.fn(async () => {}),
    clearSelection: vi.fn(),
  };
  return { actions: createProjectActions(sources), sources, calls, projects, question: () => question };
}

describe('project actions', () => {
  it('writes the state the core answers for each toggled project, keeps the others on a refusal', async () => {
    const { actions, projects, calls } = setup({
      toggle_project_favorite: ({ projectId }) => {
        if (projectId === 2) throw 'locked';
        return true;
      },
    });
    const [arena, city, loose] = get(projects);
    await actions.toggleFavorites([arena, city, loose]);
    // A project outside the library has no id to toggle.
    expect(calls).toEqual([
      ['toggle_project_favorite', { projectId: 1 }],
      ['toggle_project_favorite', { projectId: 2 }],
    ]);
    expect(get(projects).map((p) => p.isFavorite)).toEqual([true, true, false]);
    expect(error.mock.calls.map((c: unknown[]) => c[0])).toEqual(['[Projects] Toggle favorite failed:']);
  });

  it('removes only after the question; a removed project leaves the list, a refused one stays', async () => {
    const { actions, projects, calls, question, sources } = setup({
      delete_project: ({ projectId }) => {
        if (projectId === 2) throw 'busy';
        return true;
      },
    });
    actions.askRemove(get(projects).slice(0, 2));
    expect(calls).toEqual([]);
    const q = question()!;
    expect([q.title, q.message, q.confirmLabel, q.variant]).toEqual([
      'Remove 2 Projects',
      'Remove 2 projects from the library? Their assets will also be removed.',
      'Remove',
      'danger',
    ]);
    q.onConfirm!();
    expect(sources.clearSelection).toHaveBeenCalledOnce();
    await flush();
    expect(calls).toEqual([
      ['delete_project', { projectId: 1 }],
      ['delete_project', { projectId: 2 }],
    ]);
    expect(get(projects).map((p) => p.name)).toEqual(['City', 'Loose']);
    expect(error.mock.calls.map((c: unknown[]) => c[0])).toEqual(['[Projects] Delete failed:']);
    expect(sources.reloadCollections).toHaveBeenCalledOnce();
  });

  it('asks nothing for projects the library does not hold', () => {
    const { actions, projects, question } = setup();
    actions.askRemove([get(projects)[2]]);
    expect(question()).toBeNull();
  });

  it('makes a collection named after the selection and adds the library projects to it', async () => {
    const { actions, projects, sources } = setup();
    await actions.newCollectionFrom(get(projects));
    expect(sources.createCollection).toHaveBeenCalledWith('3 Projects');
    expect(sources.addToCollection).toHaveBeenCalledWith([1, 2], 'made-3 Projects');
  });

  it('adds nothing when the collection could not be made', async () => {
    const { actions, projects, sources } = setup();
    vi.mocked(sources.createCollection).mockResolvedValueOnce(null);
    await actions.newCollectionFrom([get(projects)[0]]);
    expect(sources.createCollection).toHaveBeenCalledWith('Arena');
    expect(sources.addToCollection).not.toHaveBeenCalled();
  });

  it.each([
    ['reveal', 'reveal_path_in_explorer', '[Projects] Open failed:'],
    ['rescan', 'index_project', '[Projects] Rescan failed:'],
  ] as const)('%s sends the project and logs a refusal', async (name, cmd, line) => {
    const { actions, projects, calls } = setup({
      [cmd]: () => {
        throw 'refused';
      },
    });
    const arena = get(projects)[0];
    await (name === 'reveal' ? actions.reveal(arena.path) : actions.rescan(arena));
    expect(calls).toEqual([
      [cmd, name === 'reveal' ? { path: arena.path } : { projectPath: arena.path, projectName: 'Arena' }],
    ]);
    expect(error.mock.calls.map((c: unknown[]) => c[0])).toEqual([line]);
  });
});
