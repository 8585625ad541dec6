import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('../core/ipc', () => ({ invoke: (...a: unknown[]) => invoke(...a), assetUrl: (p: string) => p }));

const { CoreRepo } = await import('./core-repo');
const { coreImportDoor } = await import('./import-service');
type Repo = InstanceType<typeof CoreRepo>;

beforeEach(() => invoke.mockReset());

describe('import methods', () => {
  it.each([
    ['requestImport', (r: Repo) => r.requestImport('C:/T/T.uproject'), ['request_import', { targetProjectPath: 'C:/T/T.uproject' }], 'Failed to request import: '],
    [
      'checkImportConflicts',
      (r: Repo) => r.checkImportConflicts([3, 3], '/t/T.uproject'),
      ['check_import_conflicts', { assetIds: [3, 3], targetProjectPath: '/t/T.uproject' }],
      'Failed to check import conflicts: ',
    ],
    [
      'performImport',
      (r: Repo) => r.performImport([1], '/t/T.uproject', false),
      ['perform_import', { assetIds: [1], targetProjectPath: '/t/T.uproject', liveRefreshPreferred: false, overwriteExisting: true }],
      'Failed to perform import: ',
    ],
  ])('%s sends its command, answers the core\'s record and wraps a failure', async (_name, call, expected, prefix) => {
    invoke.mockResolvedValueOnce({ from: 'core' });
    await expect(call(new CoreRepo())).resolves.toEqual({ from: 'core' });
    expect(invoke.mock.calls).toEqual([expected]);
    invoke.mockRejectedValueOnce('Target project not found: /t/T.uproject');
    await expect(call(new CoreRepo())).rejects.toMatchObject({ name: 'RepoError', code: 'INTERNAL', message: `${prefix}Target project not found: /t/T.uproject` });
  });
});

describe('the import service\'s door', () => {
  it('reaches the core with each call\'s own command and arguments in order', async () => {
    invoke.mockResolvedValue([]);
    const door = coreImportDoor(new CoreRepo());
    await door.performImport([7], '/t/T.uproject', true, false);
    await door.openProjects();
    await door.upsertProject({ projectPath: '/p/P.uproject', projectName: 'P', engineVersion: null });
    expect(invoke.mock.calls).toEqual([
      ['perform_import', { assetIds: [7], targetProjectPath: '/t/T.uproject', liveRefreshPreferred: true, overwriteExisting: false }],
      ['get_open_unreal_projects', {}],
      ['upsert_project_in_db', { projectPath: '/p/P.uproject', projectName: 'P', engineVersion: null }],
    ]);
  });
});
