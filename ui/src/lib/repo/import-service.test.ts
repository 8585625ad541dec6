import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pageClock } from '../core/clock';
import { confirmDialog } from '../stores/confirm-dialog';
import { plainText } from '../core/visible-name';
import type { ImportResult, OpenEditorProject } from '../core/ipc';
import {
  askThrough,
  conflictMessage,
  ImportService,
  engineVersionNumber,
  importCaption,
  importComplete,
  importOutcome,
  RESET_ID,
  SCAN_DEBOUNCE_MS,
  type Ask,
  type SubmenuItem,
  type TargetProject,
} from './import-service';

const done = (over: Partial<ImportResult> = {}): ImportResult => ({
  totalFilesAttempted: 3,
  totalFilesCopied: 3,
  totalFilesSkipped: 0,
  totalFilesNotFound: 0,
  failedFiles: [],
  errorMessages: [],
  ...over,
});

type Asset = { id: string; projectEngineVersion?: unknown };

interface Setup {
  known?: TargetProject[];
  open?: OpenEditorProject[];
  found?: TargetProject[];
  pages?: Asset[][];
  answer?: string | null;
  tree?: string[];
}

function setup(o: Setup = {}) {
  const log = { log: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const questions: Array<{ title: string; message: string; buttons: string[] }> = [];
  const ask = vi.fn<Ask>(async (q) => {
    questions.push({ title: q.title, message: q.message, buttons: q.buttons.map((b) => `${b.label}:${b.variant}`) });
    return q.title === 'Files Already Exist' ? (o.answer ?? null) : 'OK';
  });
  const pages = o.pages ?? [[]];
  const door = {
    requestImport: vi.fn(async (_path: string) => ({ status: 'ready' })),
    checkImportConflicts: vi.fn(async (_ids: number[], _path: string) => ({
      existingFiles: [] as string[],
      totalFiles: 3,
    })),
    performImport: vi.fn(async (_ids: number[], _path: string, _live: boolean, _overwrite: boolean) => done()),
    page: vi.fn(async (req: { cursor?: string | null }) => {
      const i = req.cursor ? Number(req.cursor) : 0;
      return { items: pages[i], cursorNext: i + 1 < pages.length ? String(i + 1) : null };
    }),
    openProjects: vi.fn(async () => o.open ?? []),
    upsertProject: vi.fn(async () => 1),
  };
  let active: { scanId: string } | null = null;
  const projects = {
    getCachedOrLoad: vi.fn(async () => o.known ?? []),
    getActiveScan: vi.fn(() => active),
    startStreamingScan: vi.fn(async (onUpdate: (p: TargetProject) => void) => {
      for (const p of o.found ?? []) onUpdate(p);
      return o.found ?? [];
    }),
  };
  const tree = vi.fn((id: string) => o.tree ?? [id]);
  const sources = {
    projects,
    door,
    ask,
    collectionTree: tree,
    log,
    clock: { ...pageClock, now: () => 1700 },
    random: () => 0.123456789,
  };
  const service = new ImportService(sources);
  return {
    service,
    sources,
    door,
    projects,
    log,
    ask,
    questions,
    tree,
    setActive: (s: { scanId: string } | null) => (active = s),
  };
}

const flush = async () => {
  for (let i = 0; i < 50; i++) await Promise.resolve();
};

// Reads a streamed submenu to its end, letting the scan's debounce run out.
async function drain(stream: AsyncIterable<SubmenuItem[]>): Promise<SubmenuItem[][]> {
  const batches: SubmenuItem[][] = [];
  const reading = (async () => {
    for await (const b of stream) batches.push(b);
  })();
  await flush();
  await vi.advanceTimersByTimeAsync(SCAN_DEBOUNCE_MS);
  await reading;
  return batches;
}

// A batch as the menu would show it: labels as drawn, separators as "—", groups with their children.
const shown = (batch: SubmenuItem[]) =>
  batch.map((i) =>
    i.id === RESET_ID
      ? 'RESET'
      : i.inlineChildren
        ? `${plainText(i.label)} [${i.inlineChildren.map((c) => plainText(c.label)).join(', ')}]`
        : plainText(i.label) || '—',
  );

const logged = (log: { log: ReturnType<typeof vi.fn> }, text: string) =>
  log.log.mock.calls.filter((c) => String(c[1]).includes(text)).length;

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('engineVersionNumber', () => {
  it.each([
    ['5.3', 5.03],
    ['4.27', 4.27],
    ['5.3.2', 5.0302],
    ['5', 5],
    ['5.10', 5.1],
    ['5.x.1', 5.0001],
    ['', 0],
    ['UE5', 0],
    ['{8E3F2A1B-GUID}', 0],
    [null, 0],
  ])('%s is %d', (text, n) => {
    expect(engineVersionNumber(text)).toBeCloseTo(n, 8);
  });

  it('orders patch releases below the next minor', () => {
    expect(engineVersionNumber('5.3.99')).toBeLessThan(engineVersionNumber('5.4'));
    expect(engineVersionNumber('4.27.2')).toBeLessThan(engineVersionNumber('5.0'));
  });
});

describe('conflictMessage', () => {
  const files = (n: number) => Array.from({ length: n }, (_, i) => `Content/A/F${i + 1}.uasset`);
  // Each file isolated, so that no file's name can reorder the list around it.
  const listed = (n: number) => files(n).map((f) => `• \u2068${f}\u2069`);
  it.each([
    [5, listed(5)],
    [7, [...listed(5), '... and 2 more']],
  ])('%d existing files', (n, lines) => {
    expect(conflictMessage({ existingFiles: files(n), totalFiles: 9 })).toBe(
      `${n} of 9 files already exist in the target project:\n\n${lines.join('\n')}\n\nDo you want to overwrite them?`,
    );
  });
});

describe('the submenu of target projects', () => {
  const mine = { name: 'Mine', path: 'C:\\P\\Mine\\Mine.uproject', engineVersion: '5.3' };
  const known: TargetProject[] = [
    { name: 'Beta', path: 'C:\\P\\Beta\\Beta.uproject', engineVersion: '5.4' },
    { name: 'Old', path: 'C:\\P\\Old\\Old.uproject', engineVersion: '5.1' },
    { name: 'Alpha', path: 'C:\\P\\Alpha\\Alpha.uproject', engineVersion: null },
    mine,
  ];

  it('for a 5.3 asset lists newer and versionless projects on top, older ones grouped, its own project nowhere', async () => {
    const open = [{ pid: 7, name: 'Zed', path: 'D:/Z/Zed.uproject', engineVersion: '5.5' }];
    const found = [
      { name: 'Fresh', path: 'E:\\F\\Fresh.uproject', engineVersion: '5.3' },
      { name: 'Ancient', path: 'E:\\A\\Ancient.uproject', engineVersion: '4.27' },
      { name: 'Beta again', path: 'c:/p/beta/beta.uproject', engineVersion: '5.4' },
      { name: 'Mine', path: 'c:/p/mine/mine.uproject', engineVersion: '5.3' },
    ];
    const { service, door } = setup({ known, open, found });
    const chosen: string[] = [];
    const batches = await drain(service.loadProjectSubmenu((p) => chosen.push(p), '5.3', mine.path));
    expect(batches.map(shown)).toEqual([
      ['Alpha', 'Beta (UE 5.4)', '—', 'Older Versions [Old (UE 5.1)]'],
      ['RESET'],
      ['🟢 Zed (UE 5.5)', 'Alpha', 'Beta (UE 5.4)', '—', 'Older Versions [Old (UE 5.1)]'],
      ['—', 'Fresh (UE 5.3)'],
      ['—', 'Other Older Versions (1) [Ancient (UE 4.27)]'],
    ]);
    expect(batches[2][0].id).toBe('open-d:/z/zed.uproject');
    expect(batches[3].map((i) => i.id)).toEqual(['sep-scanned-new', 'new-e:\\f\\fresh.uproject']);
    // Only projects the list did not know are registered; the asset's own project, known by
    // another spelling of its path, is neither registered nor listed.
    expect(door.upsertProject.mock.calls).toEqual([
      [{ projectPath: 'E:\\F\\Fresh.uproject', projectName: 'Fresh', engineVersion: '5.3' }],
      [{ projectPath: 'E:\\A\\Ancient.uproject', projectName: 'Ancient', engineVersion: '4.27' }],
    ]);
    batches[2][0].action?.();
    batches[2][4].inlineChildren?.[0].action?.();
    expect(chosen).toEqual(['D:/Z/Zed.uproject', 'C:\\P\\Old\\Old.uproject']);
  });

  it("takes the editor's version of a known project and marks it open", async () => {
    const open = [{ pid: 3, name: 'Old', path: 'c:/p/old/old.uproject', engineVersion: '5.4' }];
    const { service } = setup({ known, open });
    const batches = await drain(service.loadProjectSubmenu(() => {}, '5.3'));
    expect(shown(batches[2])).toEqual(['🟢 Old (UE 5.4)', 'Alpha', 'Beta (UE 5.4)', 'Mine (UE 5.3)']);
  });

  it('sends no reset when nothing is open, and says so when there is nothing to list', async () => {
    const { service } = setup({ known: [mine] });
    expect((await drain(service.loadProjectSubmenu(() => {}, null, mine.path))).map(shown)).toEqual([
      ['No Unreal projects found'],
    ]);
  });

  it('keeps two POSIX projects that differ only in case apart', async () => {
    const { service } = setup({
      known: [
        { name: 'Game', path: '/h/Game/G.uproject', engineVersion: '5.3' },
        { name: 'game', path: '/h/game/G.uproject', engineVersion: '5.3' },
      ],
      open: [{ pid: 1, name: 'game', path: '/h/game/G.uproject', engineVersion: '5.3' }],
    });
    const batches = await drain(service.loadProjectSubmenu(() => {}, undefined, '/h/GAME/G.uproject'));
    expect(shown(batches[0])).toEqual(['game (UE 5.3)', 'Game (UE 5.3)']);
    expect(shown(batches[2])).toEqual(['🟢 game (UE 5.3)', 'Game (UE 5.3)']);
    expect(new Set(batches[2].map((i) => i.id)).size).toBe(2);
  });

  it('goes on without the open projects when the editor list fails', async () => {
    const { service, door, log } = setup({
      known,
      found: [{ name: 'Fresh', path: 'E:\\F.uproject', engineVersion: '5.5' }],
    });
    door.openProjects.mockRejectedValueOnce(new Error('ps failed'));
    const batches = await drain(service.loadProjectSubmenu(() => {}));
    expect(batches.map((b) => b[0].id)).toEqual(['cached-c:\\p\\alpha\\alpha.uproject', 'sep-scanned-new']);
    expect(log.warn).toHaveBeenCalledWith(
      '[ProjectImportService]',
      'Failed to check open projects:',
      expect.any(Error),
    );
  });

  it('shows one disabled error item when the project list fails', async () => {
    const s = setup({ known });
    s.projects.getCachedOrLoad.mockRejectedValueOnce(new Error('db gone'));
    const batches = await drain(s.service.loadProjectSubmenu(() => {}));
    expect(batches).toEqual([
      [
        {
          id: `error-projects-1700-${(0.123456789).toString(36).substring(2, 11)}`,
          label: 'Error loading projects',
          disabled: true,
        },
      ],
    ]);
    expect(s.log.error).toHaveBeenCalledWith(
      '[ProjectImportService]',
      '❌ Failed to load projects submenu:',
      expect.any(Error),
    );
  });

  it('keeps what it listed when the scan fails, and registers nothing', async () => {
    const s = setup({ known });
    s.projects.startStreamingScan.mockRejectedValueOnce(new Error('scan broke'));
    const batches = await drain(s.service.loadProjectSubmenu(() => {}));
    expect(batches.map(shown)).toEqual([['Alpha', 'Beta (UE 5.4)', 'Mine (UE 5.3)', 'Old (UE 5.1)']]);
    expect(s.log.warn).toHaveBeenCalledWith('[ProjectImportService]', '⚠️ Streaming scan error:', expect.any(Error));
    expect(s.door.upsertProject).not.toHaveBeenCalled();
  });

  it('logs a registration that fails and still lists the project', async () => {
    const s = setup({ found: [{ name: 'Fresh', path: '/p/Fresh.uproject', engineVersion: null }] });
    s.door.upsertProject.mockRejectedValueOnce(new Error('not a project'));
    const batches = await drain(s.service.loadProjectSubmenu(() => {}));
    expect(batches.map(shown)).toEqual([['No Unreal projects found'], ['—', 'Fresh']]);
    await flush();
    expect(s.log.warn).toHaveBeenCalledWith(
      '[ProjectImportService]',
      '⚠️ Failed to persist project:',
      expect.any(Error),
    );
  });
});

describe('scans asked for by several submenus', () => {
  it('three submenus within 2 s start one scan, driven by the last; the first two end quietly', async () => {
    const found = [{ name: 'Fresh', path: '/p/Fresh.uproject', engineVersion: '5.3' }];
    const s = setup({ found });
    const reads = [0, 1, 2].map(() => {
      const batches: SubmenuItem[][] = [];
      const reading = (async () => {
        for await (const b of s.service.loadProjectSubmenu(() => {})) batches.push(b);
      })();
      return { batches, reading };
    });
    await flush();
    await vi.advanceTimersByTimeAsync(SCAN_DEBOUNCE_MS - 1);
    expect(s.projects.startStreamingScan).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await Promise.all(reads.map((r) => r.reading));
    expect(s.projects.startStreamingScan).toHaveBeenCalledTimes(1);
    expect(reads.map((r) => r.batches.map(shown))).toEqual([
      [['No Unreal projects found']],
      [['No Unreal projects found']],
      [['No Unreal projects found'], ['—', 'Fresh (UE 5.3)']],
    ]);
    expect(logged(s.log, 'Scan call was superseded by newer call (debounced)')).toBe(2);
  });

  it('a submenu opened while a scan runs joins it at once', async () => {
    const s = setup({ found: [{ name: 'Fresh', path: '/p/Fresh.uproject' }] });
    s.setActive({ scanId: 'scan-1' });
    const batches: SubmenuItem[][] = [];
    for await (const b of s.service.loadProjectSubmenu(() => {})) batches.push(b);
    expect(batches.map(shown)).toEqual([['No Unreal projects found'], ['—', 'Fresh']]);
    expect(s.log.log).toHaveBeenCalledWith(
      '[ProjectImportService]',
      '⏭️ Active scan found, reusing (bypassing debounce):',
      'scan-1',
    );
  });

  it('waiting submenus all join a scan that started meanwhile', async () => {
    const s = setup({ found: [{ name: 'Fresh', path: '/p/Fresh.uproject' }] });
    const a = drain(s.service.loadProjectSubmenu(() => {}));
    const b = drain(s.service.loadProjectSubmenu(() => {}));
    await flush();
    s.setActive({ scanId: 'scan-9' });
    const [ba, bb] = await Promise.all([a, b]);
    expect(s.projects.startStreamingScan).toHaveBeenCalledTimes(2);
    expect([ba, bb].map((x) => x.map(shown))).toEqual([
      [['No Unreal projects found'], ['—', 'Fresh']],
      [['No Unreal projects found'], ['—', 'Fresh']],
    ]);
    expect(logged(s.log, 'superseded')).toBe(0);
  });
});

describe('importing assets', () => {
  const seven = Array.from({ length: 7 }, (_, i) => `C:/T/Content/F${i}.uasset`);

  it.each([
    ['Skip Existing', [[[4, 5], 'C:/T/T.uproject', true, false]]],
    ['Overwrite All', [[[4, 5], 'C:/T/T.uproject', true, true]]],
    ['Cancel', []],
    [null, []],
  ])('answered %s, the question sends %j', async (answer, sent) => {
    const s = setup({ answer });
    s.door.checkImportConflicts.mockResolvedValueOnce({ existingFiles: seven, totalFiles: 9 });
    await s.service.importAssetsToProject('C:/T/T.uproject', [4, 5]);
    expect(s.questions.map((q) => [q.title, q.buttons])).toEqual([
      ['Files Already Exist', ['Cancel:secondary', 'Skip Existing:secondary', 'Overwrite All:primary']],
    ]);
    expect(s.questions[0].message).toContain('7 of 9 files');
    expect(s.door.performImport.mock.calls).toEqual(sent);
    expect(logged(s.log, 'Import cancelled by user')).toBe(sent.length ? 0 : 1);
  });

  it.each([
    ['ready', true],
    ['plugin_not_running', false],
    ['', false],
  ])('readiness %j sends live refresh %s, overwriting without a question when nothing exists', async (status, live) => {
    const s = setup();
    s.door.requestImport.mockResolvedValueOnce({ status });
    await s.service.importAssetsToProject('/t/T.uproject', [1]);
    expect(s.door.performImport.mock.calls).toEqual([[[1], '/t/T.uproject', live, true]]);
    expect(s.questions).toEqual([]);
  });

  it('sends nothing for no assets', async () => {
    const s = setup();
    await s.service.importAssetsToProject('/t/T.uproject', []);
    expect(s.door.requestImport).not.toHaveBeenCalled();
  });

  it.each([
    ['the readiness check', 'requestImport'],
    ['the conflict check', 'checkImportConflicts'],
    ['the copy', 'performImport'],
  ] as const)('a failure of %s ends in "Import Failed"', async (_name, method) => {
    const s = setup();
    (s.door[method] as ReturnType<typeof vi.fn>).mockRejectedValueOnce(
      new Error('Failed to perform import: Target project not found: /t/T.uproject'),
    );
    await s.service.importAssetsToProject('/t/T.uproject', [1]);
    expect(s.questions).toEqual([
      { title: 'Import Failed', message: 'Failed to import assets. See console for details.', buttons: ['OK:primary'] },
    ]);
    expect(s.log.error).toHaveBeenCalledWith('[ProjectImportService]', '❌ Failed to import assets', expect.any(Error));
    if (method !== 'performImport') expect(s.door.performImport).not.toHaveBeenCalled();
  });

  it('files the core refused end in "Import Completed with Errors"; a clean copy logs its counts', async () => {
    const s = setup();
    s.door.performImport.mockResolvedValueOnce(
      done({ totalFilesCopied: 1, failedFiles: ['../../etc/x.uasset', 'B.uasset'] }),
    );
    await s.service.importAssetsToProject('/t/T.uproject', [1, 2]);
    expect(s.questions).toEqual([
      {
        title: 'Import Completed with Errors',
        message: 'Import finished with 2 errors. Check console for details.',
        buttons: ['OK:primary'],
      },
    ]);
    s.door.performImport.mockResolvedValueOnce(done({ totalFilesCopied: 2, totalFilesSkipped: 1 }));
    await s.service.importAssetsToProject('/t/T.uproject', [1, 2]);
    expect(s.questions).toHaveLength(1);
    expect(logged(s.log, '✅ Import finished: 2 copied, 1 skipped of 3')).toBe(1);
  });

  it.each([
    // attempted, copied, skipped, not found, failed → complete, caption
    [4, 1, 0, 3, 0, false, '1 copied, 3 not found'],
    [4, 0, 4, 0, 0, true, '0 copied, 4 skipped'],
    [1, 0, 0, 1, 0, false, '0 copied, 1 not found'],
    [3, 3, 0, 0, 0, true, '3 copied'],
    [5, 1, 1, 1, 2, false, '1 copied, 1 skipped, 1 not found, 2 failed'],
  ])(
    '%i attempted, %i copied, %i skipped, %i not found, %i failed: complete %s, "%s"',
    async (attempted, copied, skipped, notFound, failed, complete, caption) => {
      const s = setup();
      const outcomes: unknown[] = [];
      const service = new ImportService({ ...s.sources, reportOutcome: (o) => outcomes.push(o) });
      const result = done({
        totalFilesAttempted: attempted,
        totalFilesCopied: copied,
        totalFilesSkipped: skipped,
        totalFilesNotFound: notFound,
        failedFiles: Array.from({ length: failed }, (_, i) => `F${i}`),
      });
      s.door.performImport.mockResolvedValueOnce(result);
      await service.importAssetsToProject('/t/T.uproject', [1]);
      const outcome = importOutcome(result);
      expect(outcomes).toEqual([outcome]);
      expect(importComplete(outcome)).toBe(complete);
      expect(importCaption(outcome)).toBe(caption);
      expect(s.questions.map((q) => q.title)).toEqual(complete ? [] : ['Import Completed with Errors']);
      expect(s.log.log.mock.calls.flat().some((l) => String(l).includes('successfully'))).toBe(false);
    },
  );
});

describe('importing a collection', () => {
  it('imports every asset of the tree, page by page', async () => {
    const s = setup({
      tree: ['c1', 'c2'],
      pages: [
        [{ id: '10' }, { id: '11' }],
        [{ id: 'x' }, { id: '12' }],
      ],
    });
    await s.service.importCollectionToProject('c1', '/t/T.uproject');
    expect(s.door.page.mock.calls.map((c) => c[0])).toEqual([
      { filter: { collectionIdsAny: ['c1', 'c2'] }, sort: { key: 'name', dir: 'asc' }, limit: 500, cursor: null },
      { filter: { collectionIdsAny: ['c1', 'c2'] }, sort: { key: 'name', dir: 'asc' }, limit: 500, cursor: '1' },
    ]);
    expect(s.door.performImport.mock.calls).toEqual([[[10, 11, 12], '/t/T.uproject', true, true]]);
  });

  it('an empty collection says "Collection Empty" and asks the core nothing about importing', async () => {
    const s = setup({ pages: [[]] });
    await s.service.importCollectionToProject('c1', '/t/T.uproject');
    expect(s.questions).toEqual([
      { title: 'Collection Empty', message: 'This collection has no assets to import.', buttons: ['OK:primary'] },
    ]);
    expect(
      [s.door.requestImport, s.door.checkImportConflicts, s.door.performImport].map((f) => f.mock.calls.length),
    ).toEqual([0, 0, 0]);
  });

  it('a listing that fails ends in "Import Failed" with its reason', async () => {
    const s = setup();
    s.door.page.mockRejectedValueOnce(new Error('Failed to load paginated assets: busy'));
    await s.service.importCollectionToProject('c1', '/t/T.uproject');
    expect(s.questions).toEqual([
      {
        title: 'Import Failed',
        message: 'Failed to import collection: Failed to load paginated assets: busy',
        buttons: ['OK:primary'],
      },
    ]);
  });

  it.each([
    ['no asset has a version', [[{ id: '1' }, { id: '2', projectEngineVersion: '' }]], null],
    [
      '4.27 and 5.1 assets',
      [
        [{ id: '1', projectEngineVersion: '5.1' }],
        [
          { id: '2', projectEngineVersion: '4.27' },
          { id: '3', projectEngineVersion: '5.0' },
        ],
      ],
      '4.27',
    ],
    [
      'equal numbers keep the first',
      [
        [
          { id: '1', projectEngineVersion: '5.3.0' },
          { id: '2', projectEngineVersion: '5.3' },
        ],
      ],
      '5.3.0',
    ],
  ])('the minimum engine version when %s', async (_name, pages, min) => {
    const s = setup({ pages });
    expect(await s.service.findMinEngineVersion('c1')).toBe(min);
    expect(s.door.page.mock.calls[0][0]).toMatchObject({ limit: 100 });
  });

  it("the collection submenu narrows to the oldest asset's version and scans once", async () => {
    const known = [
      { name: 'New', path: '/p/New.uproject', engineVersion: '5.4' },
      { name: 'Old', path: '/p/Old.uproject', engineVersion: '4.26' },
    ];
    const s = setup({
      known,
      pages: [
        [
          { id: '1', projectEngineVersion: '5.1' },
          { id: '2', projectEngineVersion: '4.27' },
        ],
      ],
    });
    const batches = await drain(s.service.collectionProjectSubmenu('c1')());
    expect(batches.map(shown)).toEqual([
      ['New (UE 5.4)', 'Old (UE 4.26)'],
      ['RESET'],
      ['New (UE 5.4)', '—', 'Older Versions [Old (UE 4.26)]'],
    ]);
    expect(s.projects.startStreamingScan).toHaveBeenCalledTimes(1);
    // Choosing a project imports the whole tree into it.
    batches[2][0].action?.();
    await flush();
    expect(s.door.performImport.mock.calls).toEqual([[[1, 2], '/p/New.uproject', true, true]]);
  });

  it('without a minimum the collection submenu goes on with its first list', async () => {
    const s = setup({
      known: [{ name: 'Old', path: '/p/Old.uproject', engineVersion: '4.26' }],
      open: [{ pid: 1, name: 'Old', path: '/p/Old.uproject', engineVersion: null }],
    });
    const batches = await drain(s.service.collectionProjectSubmenu('c1')());
    expect(batches.map(shown)).toEqual([['Old (UE 4.26)'], ['RESET'], ['🟢 Old (UE 4.26)']]);
  });
});

describe('askThrough the page dialog', () => {
  afterEach(() => confirmDialog.close());
  const question = {
    title: 'Files Already Exist',
    message: 'm',
    buttons: [
      { label: 'Cancel', variant: 'secondary' as const },
      { label: 'Overwrite All', variant: 'primary' as const },
    ],
  };

  it('answers the pressed button', async () => {
    const answer = askThrough(confirmDialog)(question);
    const state = get(confirmDialog);
    expect(state.buttons.map((b) => [b.label, b.variant])).toEqual([
      ['Cancel', 'secondary'],
      ['Overwrite All', 'primary'],
    ]);
    await state.buttons[1].action?.();
    confirmDialog.close();
    expect(await answer).toBe('Overwrite All');
  });

  it.each([
    ['closed by Escape or a click beside it', () => confirmDialog.close()],
    ['replaced by another question', () => confirmDialog.open({ title: 'Other' })],
  ])('answers null when %s', async (_name, dismiss) => {
    const answer = askThrough(confirmDialog)(question);
    dismiss();
    expect(await answer).toBeNull();
  });
});
