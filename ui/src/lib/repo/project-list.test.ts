import { describe, expect, it } from 'vitest';
import {
  dedupeProjects,
  fromLibraryRecord,
  fromScanCandidate,
  projectPathKey,
  sameProjectPath,
  withProject,
} from './project-list';

describe('project path comparison', () => {
  it.each([
    ['C:\\P\\G.uproject', 'c:/p/g.uproject', true],
    ['D:/Work/Game/Game.uproject', 'd:\\work\\game\\GAME.uproject', true],
    ['\\\\nas\\share\\Game\\Game.uproject', '\\\\NAS\\Share/game/game.uproject', true],
    ['C:\\P\\G.uproject', 'D:\\P\\G.uproject', false],
    ['C:\\P\\G.uproject', 'C:\\P\\G2.uproject', false],
    ['/h/Game/G.uproject', '/h/game/G.uproject', false],
    ['/h/Game/G.uproject', '/h/Game/G.uproject', true],
    ['/h/Game/G.uproject', '/h/Game/g.uproject', false],
    // A backslash is an ordinary character in a POSIX name.
    ['/h/a\\b/G.uproject', '/h/a/b/G.uproject', false],
    // Only a drive letter followed by a separator (or nothing) makes a Windows path.
    ['c:game/G.uproject', 'C:GAME/G.uproject', false],
    // Case rules of another locale do not apply: the dotted capital I lowers to i only in Turkish.
    ['C:\\İ\\G.uproject', 'c:\\i̇\\g.uproject', true],
    ['C:\\I\\G.uproject', 'c:\\ı\\g.uproject', false],
  ])('%s and %s are the same project: %s', (a, b, same) => {
    expect(sameProjectPath(a, b)).toBe(same);
    expect(sameProjectPath(b, a)).toBe(same);
  });

  it('keeps a POSIX path exactly as it is', () => {
    expect(projectPathKey('/h/Game/G.uproject')).toBe('/h/Game/G.uproject');
    expect(projectPathKey('')).toBe('');
  });
});

describe('one record per project file', () => {
  const p = (path: string, name: string) => ({ path, name });

  it.each([
    {
      case: 'Windows paths differing in case and separator: first position, last record',
      input: [p('C:\\P\\G.uproject', 'old'), p('D:\\X\\X.uproject', 'x'), p('c:/p/g.uproject', 'new')],
      expected: [p('c:/p/g.uproject', 'new'), p('D:\\X\\X.uproject', 'x')],
    },
    {
      case: 'three copies keep the first position and the last data',
      input: [
        p('/a/A.uproject', 'a'),
        p('C:\\G.uproject', '1'),
        p('c:\\g.uproject', '2'),
        p('/b/B.uproject', 'b'),
        p('C:/G.UPROJECT', '3'),
      ],
      expected: [p('/a/A.uproject', 'a'), p('C:/G.UPROJECT', '3'), p('/b/B.uproject', 'b')],
    },
    {
      case: 'POSIX paths differing in case stay two projects',
      input: [p('/h/Game/G.uproject', 'upper'), p('/h/game/G.uproject', 'lower')],
      expected: [p('/h/Game/G.uproject', 'upper'), p('/h/game/G.uproject', 'lower')],
    },
    {
      case: 'exact POSIX repeats collapse',
      input: [p('/a/A.uproject', '1'), p('/a/A.uproject', '2')],
      expected: [p('/a/A.uproject', '2')],
    },
    { case: 'an empty list', input: [], expected: [] },
  ])('$case', ({ input, expected }) => {
    expect(dedupeProjects(input)).toEqual(expected);
  });

  it('appends a project only when the list lacks its file', () => {
    const list = [p('C:\\P\\G.uproject', 'G'), p('/h/Game/G.uproject', 'G')];
    expect(withProject(list, p('c:/P/g.UPROJECT', 'dup'))).toBe(list);
    expect(withProject(list, p('/h/game/G.uproject', 'g')).map((x) => x.path)).toEqual([
      'C:\\P\\G.uproject',
      '/h/Game/G.uproject',
      '/h/game/G.uproject',
    ]);
  });
});

describe('project records', () => {
  it('reads the library record: exported assets mean a link, the id and favourite kept', () => {
    const base = {
      id: 4,
      name: 'G',
      path: '/h/G/G.uproject',
      engineVersion: '5.3',
      indexedAt: null,
      initialCollectionCreated: true,
      previewPath: '/h/G/p.png',
      isFavorite: true,
    };
    expect(fromLibraryRecord({ ...base, assetCount: 12 })).toEqual({
      id: 4,
      name: 'G',
      path: '/h/G/G.uproject',
      engineVersion: '5.3',
      hasOrlixLink: true,
      orlixAssetCount: 12,
      previewPath: '/h/G/p.png',
      isFavorite: true,
    });
    expect(fromLibraryRecord({ ...base, assetCount: 0 })).toMatchObject({ hasOrlixLink: false, orlixAssetCount: 0 });
  });

  it('reads a scan find without an id', () => {
    const item = fromScanCandidate({
      name: 'G',
      path: 'C:\\G\\G.uproject',
      engineVersion: null,
      hasOrlixLink: true,
      orlixAssetCount: 3,
      source: 'hint',
    });
    expect(item).toEqual({
      name: 'G',
      path: 'C:\\G\\G.uproject',
      engineVersion: null,
      hasOrlixLink: true,
      orlixAssetCount: 3,
    });
  });
});
