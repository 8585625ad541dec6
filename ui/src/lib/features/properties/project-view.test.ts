import { get, writable } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import type { ProjectTagRecord } from '../../core/ipc';
import type { ProjectItem } from '../../repo/project-list';
import { ProjectTagsView, projectFacts, type ProjectTagSources } from './project-view';

const project: ProjectItem = {
  id: 4,
  name: 'Arena',
  path: '/h/Arena/Arena.uproject',
  engineVersion: '5.3',
  hasOrlixLink: true,
  orlixAssetCount: 1234,
  isFavorite: true,
};
const grouped = (n: number) => n.toLocaleString('en-US');

describe('the project fields', () => {
  it.each([
    [
      'open in the editor, with exports',
      project,
      new Set(['/h/Arena/Arena.uproject']),
      { running: true, status: 'Running in UE', engine: 'Unreal Engine 5.3', assets: '1,234 assets', favorite: 'Yes' },
    ],
    [
      'at rest, nothing exported, no version',
      { ...project, engineVersion: null, orlixAssetCount: 0, isFavorite: false },
      new Set<string>(),
      { running: false, status: 'Not running', engine: null, assets: 'No indexed assets', favorite: 'No' },
    ],
    // A POSIX path is compared exactly: another project's open folder differing in case is not this one.
    [
      'another project open in a folder differing in case',
      project,
      new Set(['/h/arena/Arena.uproject']),
      { running: false, status: 'Not running', engine: 'Unreal Engine 5.3', assets: '1,234 assets', favorite: 'Yes' },
    ],
    [
      'a Windows path open in another case and separator',
      { ...project, path: 'C:\\P\\Arena.uproject' },
      new Set(['c:\\p\\arena.uproject']),
      { running: true, status: 'Running in UE', engine: 'Unreal Engine 5.3', assets: '1,234 assets', favorite: 'Yes' },
    ],
  ])('%s', (_name, p, open, facts) => {
    expect(projectFacts(p, open, grouped)).toEqual(facts);
  });
});

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function setup() {
  const tags = writable<ProjectTagRecord[]>([]);
  const ids = new Map<number, number[]>([
    [4, [1]],
    [5, [2]],
  ]);
  const pending = new Map<number, (v: number[]) => void>();
  const s: ProjectTagSources = {
    tags,
    idsOf: vi.fn((id: number) => new Promise<number[]>((resolve) => pending.set(id, resolve))),
    load: vi.fn(async () => tags.set([tag(1, 'hero'), tag(2, 'old'), tag(3, 'boss')])),
    create: vi.fn(async (name: string) => tag(3, name)),
    add: vi.fn(async (_p: number[], t: number[]) => {
      ids.set(4, [...(ids.get(4) ?? []), ...t]);
      return true;
    }),
    remove: vi.fn(async () => true),
  };
  const answer = (id: number) => pending.get(id)?.(ids.get(id) ?? []);
  return { view: new ProjectTagsView(s), s, answer };
}
const tag = (id: number, name: string): ProjectTagRecord => ({ id, name, createdAt: 0, projectCount: 0 });

describe('the project tags', () => {
  it('shows the tags of the project selected last; an earlier answer counts for nothing', async () => {
    const { view, answer } = setup();
    view.select(4);
    view.select(5);
    await flush();
    answer(5);
    answer(4);
    await flush();
    expect(get(view.shown).map((t) => t.name)).toEqual(['old']);
  });

  it('Enter adds the trimmed name to the project and closes the input; a blank one adds nothing', async () => {
    const { view, s, answer } = setup();
    view.select(4);
    await flush();
    answer(4);
    await view.openInput();
    view.setText('   ');
    await view.confirm();
    expect(s.create).not.toHaveBeenCalled();
    expect(get(view.state).inputOpen).toBe(false);

    await view.openInput();
    view.setText('  boss ');
    const done = view.confirm();
    await flush();
    answer(4);
    await done;
    expect(s.create).toHaveBeenCalledWith('boss');
    expect(s.add).toHaveBeenCalledWith([4], [3]);
    expect(get(view.shown).map((t) => t.name)).toEqual(['hero', 'boss']);
    expect(get(view.state)).toMatchObject({ inputOpen: false, text: '' });
  });

  it('leaving the input closes it only when it is empty; the remove button removes and reads the ids again', async () => {
    const { view, s } = setup();
    view.select(4);
    await view.openInput();
    view.setText('he');
    view.blur();
    expect(get(view.state).inputOpen).toBe(true);
    view.setText('');
    view.blur();
    expect(get(view.state).inputOpen).toBe(false);
    void view.remove(1);
    await flush();
    expect(s.remove).toHaveBeenCalledWith([4], [1]);
    expect(s.idsOf).toHaveBeenCalledTimes(2);
  });
});
