import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { invoke } from '../core/ipc';
import { ProjectTags } from './project-tags';

// A core with live and deleted project tags and assignments, recording each command.
function fakeCore(failing: string[] = []) {
  const calls: string[] = [];
  const tags = [
    { id: 1, name: 'alpha', createdAt: 1, projectCount: 2, deleted: false },
    { id: 2, name: 'old', createdAt: 2, projectCount: 0, deleted: true },
  ];
  const links = new Set(['7:1']);
  const call = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    calls.push(cmd);
    if (failing.includes(cmd)) throw new Error('refused');
    const count = (id: number) => [...links].filter((l) => l.endsWith(`:${id}`)).length;
    const view = (t: (typeof tags)[number]) => ({
      id: t.id,
      name: t.name,
      createdAt: t.createdAt,
      projectCount: count(t.id),
    });
    switch (cmd) {
      case 'get_all_project_tags':
        return tags.filter((t) => t.deleted === args.includeDeleted).map(view);
      case 'create_project_tag': {
        const t = { id: tags.length + 1, name: String(args.name), createdAt: 9, projectCount: 0, deleted: false };
        tags.push(t);
        return view(t);
      }
      case 'add_tags_to_projects':
        for (const p of args.projectIds as number[]) for (const t of args.tagIds as number[]) links.add(`${p}:${t}`);
        return null;
      case 'remove_tags_from_projects':
        for (const p of args.projectIds as number[]) for (const t of args.tagIds as number[]) links.delete(`${p}:${t}`);
        return null;
      case 'get_project_tag_ids':
        return [...links].filter((l) => l.startsWith(`${args.projectId}:`)).map((l) => Number(l.split(':')[1]));
    }
    throw new Error(`unexpected ${cmd}`);
  });
  return { call: call as unknown as typeof invoke, calls };
}

afterEach(() => vi.restoreAllMocks());

describe('the project tags', () => {
  it('loads the live tags and, apart, every tag including the deleted', async () => {
    const { call } = fakeCore();
    const s = new ProjectTags(call);
    const seen: boolean[] = [];
    s.loading.subscribe((v) => seen.push(v));
    await s.load();
    expect(get(s.projectTags).map((t) => t.name)).toEqual(['alpha']);
    expect(get(s.allProjectTags).map((t) => t.name)).toEqual(['alpha', 'old']);
    expect(seen).toEqual([false, true, false]);
  });

  it('create, add and remove each load again, so counts follow', async () => {
    const { call, calls } = fakeCore();
    const s = new ProjectTags(call);
    const made = await s.create('beta');
    expect(made?.name).toBe('beta');
    expect(get(s.projectTags).map((t) => t.name)).toEqual(['alpha', 'beta']);
    expect(await s.add([7, 8], [made!.id])).toBe(true);
    expect(get(s.projectTags).find((t) => t.name === 'beta')?.projectCount).toBe(2);
    expect(await s.idsOf(7)).toEqual([1, made!.id]);
    expect(await s.remove([7], [1])).toBe(true);
    expect(get(s.projectTags).find((t) => t.name === 'alpha')?.projectCount).toBe(0);
    expect(calls.filter((c) => c === 'get_all_project_tags')).toHaveLength(6);
  });

  it.each([
    ['create_project_tag', (s: ProjectTags) => s.create('x'), null, '[ProjectTags] Failed to create:'],
    ['add_tags_to_projects', (s: ProjectTags) => s.add([1], [1]), false, '[ProjectTags] Failed to add tags:'],
    [
      'remove_tags_from_projects',
      (s: ProjectTags) => s.remove([1], [1]),
      false,
      '[ProjectTags] Failed to remove tags:',
    ],
    ['get_project_tag_ids', (s: ProjectTags) => s.idsOf(7), [], '[ProjectTags] Failed to get tag ids:'],
    ['get_all_project_tags', (s: ProjectTags) => s.load(), undefined, '[ProjectTags] Failed to load:'],
  ])('a refused %s answers its neutral value and logs', async (cmd, run, neutral, line) => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const s = new ProjectTags(fakeCore([cmd]).call);
    expect(await run(s)).toEqual(neutral);
    expect(err).toHaveBeenCalledWith(line, expect.any(Error));
    expect(get(s.loading)).toBe(false);
  });
});
