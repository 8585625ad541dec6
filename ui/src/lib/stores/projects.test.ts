import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import type { ProjectRecord } from '../core/ipc';
import { createProjectsStore } from './projects';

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
});
