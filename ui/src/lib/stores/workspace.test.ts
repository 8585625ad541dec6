import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { searchQuery } from './search';
import { WORKSPACE_KEY, currentWorkspace, initialWorkspaceId, switchWorkspace } from './workspace';

describe('workspaces', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    [null, 'ue-lib'],
    ['projects', 'projects'],
    ['fab', 'ue-lib'], // not enabled yet
    ['nonsense', 'ue-lib'],
  ])('stored %j starts in %j', (stored, expected) => {
    expect(initialWorkspaceId({ getItem: (k) => (k === WORKSPACE_KEY ? stored : null) })).toBe(expected);
  });

  it('a storage that throws starts in the default', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(
      initialWorkspaceId({
        getItem: () => {
          throw new Error('denied');
        },
      }),
    ).toBe('ue-lib');
  });

  it('switching to an enabled workspace clears the search; an unknown or disabled one changes nothing', () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    searchQuery.set('chair');
    expect(switchWorkspace('fab')).toBe(false);
    expect(switchWorkspace('nope')).toBe(false);
    expect([get(currentWorkspace).id, get(searchQuery)]).toEqual(['ue-lib', 'chair']);
    expect(switchWorkspace('projects')).toBe(true);
    expect([get(currentWorkspace).name, get(searchQuery)]).toEqual(['Projects', '']);
    switchWorkspace('ue-lib');
  });
});
