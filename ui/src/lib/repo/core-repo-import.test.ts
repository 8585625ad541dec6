import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('../core/ipc', () => ({ invoke: (...a: unknown[]) => invoke(...a), assetUrl: (p: string) => p }));

const { CoreRepo, RepoError } = await import('./core-repo');
const { coreImportDoor } = await import('./import-service');

beforeEach(() => {
  invoke.mockReset();
});

describe('import methods', () => {
  const target = 'C:\\Projects\\Shooter\\Shooter.uproject';

  it.each([
    [
      'requestImport',
      (r: InstanceType<typeof CoreRepo>) => r.requestImport(target),
      ['request_import', { targetProjectPath: target }],
    ],
    [
      'checkImportConflicts',
      (r: InstanceType<typeof CoreRepo>) => r.checkImportConflicts(['12', 7, '12'], target),
      ['check_import_conflicts', { assetIds: [12, 7, 12], targetProjectPath: target }],
    ],
    [
      'performImport overwrites unless told otherwise',
      (r: InstanceType<typeof CoreRepo>) => r.performImport(['3'], target, true),
      [
        'perform_import',
        { assetIds: [3], targetProjectPath: target, liveRefreshPreferred: true, overwriteExisting: true },
      ],
    ],
    [
      'performImport keeping existing files',
      (r: InstanceType<typeof CoreRepo>) => r.performImport(['3'], target, false, false),
      [
        'perform_import',
        { assetIds: [3], targetProjectPath: target, liveRefreshPreferred: false, overwriteExisting: false },
      ],
    ],
  ])('%s sends its command and answers the core record', async (_name, call, expected) => {
    const answer = { status: 'ready', existingFiles: [], totalFiles: 1 };
    invoke.mockResolvedValueOnce(answer);
    expect(await call(new CoreRepo())).toBe(answer);
    expect(invoke.mock.calls).toEqual([expected]);
  });

  it.each([
    ['requestImport', (r: InstanceType<typeof CoreRepo>) => r.requestImport(target), 'Failed to request import: '],
    [
      'checkImportConflicts',
      (r: InstanceType<typeof CoreRepo>) => r.checkImportConflicts(['1'], target),
      'Failed to check import conflicts: ',
    ],
    [
      'performImport',
      (r: InstanceType<typeof CoreRepo>) => r.performImport(['1'], target, false),
      'Failed to perform import: ',
    ],
  ])('%s wraps the core refusal with its prefix', async (_name, call, prefix) => {
    invoke.mockRejectedValueOnce(`Target project not found: ${target}`);
    const err = await call(new CoreRepo()).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(RepoError);
    expect(err).toMatchObject({ code: 'INTERNAL', message: `${prefix}Target project not found: ${target}` });
  });

  it('refuses an id without a number before anything is copied', async () => {
    const r = new CoreRepo();
    await expect(r.performImport(['4', 'abc'], target, false)).rejects.toThrow(
      'Invalid asset ID: abc (expected number)',
    );
    await expect(r.checkImportConflicts(['abc'], target)).rejects.toThrow('Invalid asset ID: abc');
    expect(invoke).not.toHaveBeenCalled();
  });
});

describe("the import service's door", () => {
  it("reaches the core with each call's own command and arguments in order", async () => {
    invoke.mockResolvedValue([]);
    const door = coreImportDoor(new CoreRepo());
    await door.performImport([7], '/t/T.uproject', true, false);
    await door.openProjects();
    await door.upsertProject({ projectPath: '/p/P.uproject', projectName: 'P', engineVersion: null });
    expect(invoke.mock.calls).toEqual([
      [
        'perform_import',
        { assetIds: [7], targetProjectPath: '/t/T.uproject', liveRefreshPreferred: true, overwriteExisting: false },
      ],
      ['get_open_unreal_projects', {}],
      ['upsert_project_in_db', { projectPath: '/p/P.uproject', projectName: 'P', engineVersion: null }],
    ]);
  });
});
