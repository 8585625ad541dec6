import { describe, expect, it } from 'vitest';
import { get, writable } from 'svelte/store';
import type { ProjectRecord } from '../core/ipc';
import { createProjectsStore, type ProjectItem } from './projects';

const project = (id: number, path: string): ProjectRecord => ({
  id,
  name: `P${id}`,
  path,
  engineVersion: null,
  indexedAt: null,
  assetCount: 0,
  initialCollectionCreated: true,
  previewPath: null,
  isFavorite: false,
});

describe('projects store', () => {
  it('takes the core list on reload and keeps the old list when the core refuses', async () => {
    let answer: () => Promise<ProjectRecord[]> = async () => [project(1, '/a/A.uproject'), project(2, '/b/B.uproject')];
    const store = createProjectsStore(() => answer());
    expect(get(store)).toEqual([]);
    await store.reloadFromDb();
    expect(get(store).map((p) => p.path)).toEqual(['/a/A.uproject', '/b/B.uproject']);
    answer = async () => {
      throw new Error('database is locked');
    };
    await expect(store.reloadFromDb()).rejects.toThrow('database is locked');
    expect(get(store).map((p) => p.id)).toEqual([1, 2]);
  });

  it('reads the library records as project items, one per project file', async () => {
    const store = createProjectsStore(async () => [
      { ...project(1, '/h/Game/G.uproject'), assetCount: 4 },
      project(2, '/h/game/G.uproject'),
      project(3, 'C:\\P\\G.uproject'),
      project(4, 'c:/p/g.uproject'),
    ]);
    await store.reloadFromDb();
    expect(get(store).map((p) => [p.id, p.path, p.hasOrlixLink, p.orlixAssetCount])).toEqual([
      [1, '/h/Game/G.uproject', true, 4],
      [2, '/h/game/G.uproject', false, 0],
      [4, 'c:/p/g.uproject', false, 0],
    ]);
  });

  it('adds a project only when it holds no record of that project file', () => {
    const list = writable<ProjectItem[]>([]);
    const store = createProjectsStore(async () => [], list);
    const item = (path: string): ProjectItem => ({
      name: 'G',
      path,
      engineVersion: null,
      hasOrlixLink: false,
      orlixAssetCount: 0,
    });
    for (const path of [
      'C:\\P\\G.uproject',
      'c:/p/G.UPROJECT',
      '/h/Game/G.uproject',
      '/h/game/G.uproject',
      '/h/Game/G.uproject',
    ]) {
      store.addProject(item(path));
    }
    expect(get(list).map((p) => p.path)).toEqual(['C:\\P\\G.uproject', '/h/Game/G.uproject', '/h/game/G.uproject']);
  });
});
