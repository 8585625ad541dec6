import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConfirmOptions, DialogButton } from '../../../stores/confirm-dialog';
import type { GridSelection } from '../grid-selection';
import type { CardRecord } from '../paging';
import { AssetActions, type AssetActionSources } from './asset-actions';
import { ViewChangedError, viewChangedText, type ViewCheck } from '../selection-resolve';

const card = (id: number, project_id = 1, isFavorite = false): CardRecord => ({
  id,
  name: `a${id}`,
  preview_path: null,
  asset_type: '',
  project_id,
  isFavorite,
});

// A stand-in page: a grid of loaded cards, a recording repository and dialog.
function page(
  opts: {
    active?: string | null;
    selected?: number[];
    selectAll?: boolean;
    resolved?: number[] | null;
    check?: ViewCheck;
    cards?: CardRecord[];
  } = {},
) {
  const log: unknown[][] = [];
  const cards = new Map((opts.cards ?? [card(1), card(2), card(3)]).map((c) => [c.id, c]));
  let selection: GridSelection = {
    folders: new Set(),
    assets: new Set(opts.selected ?? []),
    selectAll: opts.selectAll ?? false,
    deselected: new Set(),
    anchor: null,
  };
  const dialogs: ConfirmOptions[] = [];
  // A recording stand-in for any method (typed to fit wherever it is put). A view check passed
  // last runs first, as the queue runs it when the action starts, and is not recorded.
  const record = (name: string, answer: unknown = undefined): never =>
    (async (...args: unknown[]) => {
      while (args.length && (args.at(-1) === undefined || typeof args.at(-1) === 'function')) {
        const last = args.pop();
        if (typeof last === 'function') await (last as ViewCheck)();
      }
      log.push([name, ...args]);
      return answer;
    }) as never;
  const src: AssetActionSources = {
    grid: {
      selection: () => selection,
      loaded: () => cards,
      activeId: () => opts.active ?? 'c1',
      resolve: vi.fn(async () => {
        const ids = opts.resolved !== undefined ? opts.resolved : [...selection.assets];
        return ids && { ids, check: opts.check };
      }),
      viewRequest: (limit) => ({ filter: { collectionIdsAny: ['c1'] }, limit }),
      clearIfStill: (chosen) => {
        if (chosen !== selection) return void log.push(['kept']);
        log.push(['clear']);
        selection = { ...selection, assets: new Set(), selectAll: false };
      },
      remove: (ids) => {
        log.push(['remove', [...ids]]);
        for (const id of ids) cards.delete(id);
      },
      update: (id, changes) => {
        const c = cards.get(id);
        if (c) cards.set(id, { ...c, ...changes });
      },
    },
    repo: {
      moveToTrash: record('moveToTrash'),
      restoreFromTrash: record('restoreFromTrash'),
      deleteAssetsFromTrash: record('deleteAssetsFromTrash', 2),
      toggleFavorites: record('toggleFavorites'),
      addToCollection: record('addToCollection'),
      removeFromCollection: record('removeFromCollection'),
      changeMemberships: record('changeMemberships'),
      aiTagByFilter: record('aiTagByFilter', 7),
    },
    commands: {
      reveal: record('reveal'),
      reindex: record('reindex', 1),
    },
    collections: {
      load: record('load'),
      create: vi.fn(async (name: string, parentId: string | null) => {
        log.push(['create', name, parentId]);
        return { id: 'new', name };
      }),
      listed: () => [
        { id: 'c1', name: 'A' },
        { id: 'c2', name: 'B' },
      ],
      nameOf: (id) => ({ c1: 'A', c2: 'B', 'system:all': 'All' })[id] ?? null,
      isSystem: (id) => id.startsWith('system:'),
    },
    dialog: {
      open: (o) => dialogs.push(o),
      confirmDelete: (o) => dialogs.push({ ...o, title: `confirmDelete: ${o.title}` }),
      close: () => log.push(['close']),
    },
    alert: (text) => log.push(['alert', text]),
    reload: (reason) => log.push(['reload', reason]),
  };
  const press = async (label: string) => {
    const d = dialogs.at(-1)!;
    const button: DialogButton | undefined = d.buttons?.find((b) => b.label === label);
    if (button) await button.action?.();
    else if (label === d.confirmLabel) await d.onConfirm?.();
    await new Promise((r) => setTimeout(r, 0));
  };
  // The user's own change of the selection.
  const select = (ids: number[]) => (selection = { ...selection, assets: new Set(ids), selectAll: false });
  return { src, log, dialogs, cards, press, actions: new AssetActions(src), selection: () => selection, select };
}

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('trash actions', () => {
  it('a select-all replaces the given ids with the resolved selection', async () => {
    const p = page({ selectAll: true, resolved: [5, 6, 7] });
    await p.actions.moveToTrash([1]);
    expect(p.log).toEqual([['moveToTrash', [5, 6, 7]], ['clear'], ['load'], ['reload', 'moved-to-trash']]);
  });

  it('an action that ends after the user chose another selection keeps that one', async () => {
    const p = page({ selected: [1, 2] });
    let done!: () => void;
    p.src.repo.moveToTrash = () => new Promise<void>((r) => (done = r));
    const moving = p.actions.moveToTrash([1, 2]);
    await Promise.resolve();
    p.select([3]);
    done();
    await moving;
    expect(p.log).toEqual([['kept'], ['load'], ['reload', 'moved-to-trash']]);
    expect([...p.selection().assets]).toEqual([3]);
  });

  it('does nothing for an empty list or a selection too large to resolve', async () => {
    const p = page({ selectAll: true, resolved: null });
    await p.actions.moveToTrash([1]);
    await page().actions.moveToTrash([]);
    expect(p.log).toEqual([]);
  });

  it('a refused move alerts with the error and keeps the selection', async () => {
    const p = page({ selected: [1] });
    p.src.repo.moveToTrash = async () => {
      throw new Error('database is locked');
    };
    await p.actions.moveToTrash([1]);
    expect(p.log).toEqual([['alert', 'Failed to move to trash: database is locked']]);
    expect([...p.selection().assets]).toEqual([1]);
  });

  it("the card's restore button restores the selection holding it and takes the cards out at once", async () => {
    const p = page({ active: 'system:trash', selected: [1, 2] });
    await p.actions.restoreCard(card(2));
    expect(p.log).toEqual([
      ['restoreFromTrash', [1, 2]],
      ['clear'],
      ['load'],
      ['reload', 'restored-from-trash'],
      ['remove', [1, 2]],
    ]);
    const q = page({ active: 'system:trash', selected: [1] });
    await q.actions.restoreCard(card(3));
    expect(q.log[0]).toEqual(['restoreFromTrash', [3]]);
  });

  it('"Delete permanently" asks, then deletes and takes the cards out; a refusal shows "Delete Failed"', async () => {
    const p = page({ active: 'system:trash' });
    await p.actions.deleteCard(card(3));
    expect(p.dialogs[0]).toMatchObject({
      title: 'confirmDelete: Delete Asset Permanently',
      message: 'This asset will be permanently deleted. This action cannot be undone.',
      confirmLabel: 'Delete',
    });
    expect(p.log).toEqual([]);
    await p.press('Delete');
    expect(p.log).toEqual([
      ['deleteAssetsFromTrash', [3]],
      ['clear'],
      ['load'],
      ['remove', [3]],
      ['reload', 'deleted-from-trash'],
    ]);

    const q = page({ active: 'system:trash', selected: [1, 2] });
    q.src.repo.deleteAssetsFromTrash = async () => {
      throw new Error('Failed to delete assets from trash: locked');
    };
    await q.actions.deleteCard(card(1));
    expect(q.dialogs[0].title).toBe('confirmDelete: Delete Assets Permanently');
    expect(q.dialogs[0].message).toBe('2 assets will be permanently deleted. This action cannot be undone.');
    await q.press('Delete');
    expect(q.dialogs[1]).toMatchObject({
      title: 'Delete Failed',
      message: 'Failed to delete from trash: Failed to delete assets from trash: locked',
    });
    expect(q.dialogs[1].buttons?.map((b) => b.label)).toEqual(['OK']);
    expect(q.log).toEqual([]);
  });
});

describe('the favourite button', () => {
  it('changes the cards at once, and puts the star back when the core refuses', async () => {
    const p = page({ selected: [1, 2] });
    let during: boolean[] = [];
    p.src.repo.toggleFavorites = async () => {
      during = [1, 2, 3].map((id) => p.cards.get(id)!.isFavorite);
      throw new Error('refused');
    };
    await p.actions.toggleFavorite(p.cards.get(1)!);
    expect(during).toEqual([true, true, false]);
    expect([1, 2, 3].map((id) => p.cards.get(id)!.isFavorite)).toEqual([false, false, false]);
    expect(errors).toHaveBeenCalledWith('[AssetGrid] Failed to toggle favorite:', expect.any(Error));
  });

  it('in the Favorites view an unfavourited card leaves the grid', async () => {
    const p = page({ active: 'system:favorites', cards: [card(1, 1, true), card(2, 1, true)] });
    await p.actions.toggleFavorite(p.cards.get(2)!);
    expect(p.log).toEqual([['toggleFavorites', [2], false], ['load'], ['remove', [2]]]);
  });
});

describe('AI Auto-Tag', () => {
  it("a select-all sends the view's request with the 500,000 limit and resolves nothing", async () => {
    const p = page({ selectAll: true });
    await p.actions.aiTag();
    expect(p.log).toEqual([['aiTagByFilter', { filter: { collectionIdsAny: ['c1'] }, limit: 500000 }]]);
    expect(p.src.grid.resolve).not.toHaveBeenCalled();
  });

  it("queues each project's assets, going on past a refused project", async () => {
    const p = page({ selected: [1, 2, 3], cards: [card(1, 7), card(2, 8), card(3, 7)] });
    const calls: unknown[] = [];
    p.src.commands.reindex = async (ids, project) => {
      calls.push([ids, project]);
      if (project === 7) throw new Error('AI module is disabled or model files are missing');
      return 1;
    };
    await p.actions.aiTag();
    expect(calls).toEqual([
      [[1, 3], 7],
      [[2], 8],
    ]);
    expect(errors).toHaveBeenCalledWith('[AssetGrid] Failed to trigger AI tagging for project ', 7, expect.any(Error));
    expect(p.dialogs.map((d) => [d.title, d.message])).toEqual([
      ['AI Auto-Tag Failed', 'AI tagging could not start: AI module is disabled or model files are missing'],
    ]);
  });

  it.each([
    ['every project refused', true, ['AI Auto-Tag Failed']],
    ['a select-all refused', false, ['AI Auto-Tag Failed']],
  ])('tells the user once when %s', async (_what, perProject, titles) => {
    const refuse = async () => {
      throw 'AI module is disabled or model files are missing';
    };
    const p = perProject ? page({ selected: [1, 2], cards: [card(1, 7), card(2, 8)] }) : page({ selectAll: true });
    p.src.commands.reindex = refuse;
    p.src.repo.aiTagByFilter = refuse;
    await p.actions.aiTag();
    expect(p.dialogs.map((d) => d.title)).toEqual(titles);
    expect(p.dialogs[0].message).toBe('AI tagging could not start: AI module is disabled or model files are missing');
  });

  it('stops when no loaded record names a project', async () => {
    const p = page({ selected: [9] });
    await p.actions.aiTag();
    expect(p.log).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith(
      '[AssetGrid] No valid project IDs found for selected assets (ensure assets are loaded)',
    );
  });
});

describe('moving and adding to collections', () => {
  it('offers every user collection but the active one', () => {
    expect(page({ active: 'c1' }).actions.targets()).toEqual([{ id: 'c2', label: 'B' }]);
  });

  it('a move asks, then takes the assets out of the shown collection and into the target as one change, and reports', async () => {
    const p = page({ active: 'c1', selected: [1, 2, 3] });
    await p.actions.toCollection('Move', 'c2');
    expect(p.dialogs[0]).toMatchObject({
      title: 'Move Assets',
      message: 'Move 3 assets from "\u2068A\u2069" to "\u2068B\u2069"?',
    });
    expect(p.dialogs[0].buttons?.map((b) => [b.label, b.variant])).toEqual([
      ['Cancel', 'secondary'],
      ['Move', 'primary'],
    ]);
    expect(p.log).toEqual([]);
    await p.press('Move');
    expect(p.log).toEqual([
      [
        'changeMemberships',
        'Move to Collection',
        [1, 2, 3],
        [
          { op: 'remove', collectionId: 'c1' },
          { op: 'add', collectionId: 'c2' },
        ],
      ],
      ['load'],
      ['reload', 'collection-move'],
      ['clear'],
    ]);
    expect(p.dialogs[1]).toMatchObject({ title: 'Move Successful', message: '3 assets moved to "\u2068B\u2069"' });
  });

  it.each([
    [
      'All',
      'system:all',
      [
        [
          'changeMemberships',
          'Move to Collection',
          [1],
          [{ op: 'removeFromAllUserCollections' }, { op: 'add', collectionId: 'c2' }],
        ],
        ['load'],
        ['reload', 'collection-move'],
      ],
    ],
    [
      'Favorites',
      'system:favorites',
      [
        ['changeMemberships', 'Move to Collection', [1], [{ op: 'add', collectionId: 'c2' }]],
        ['load'],
        ['reload', 'collection-move'],
        ['clear'],
      ],
    ],
  ])('a move from %s', async (_name, active, expected) => {
    const p = page({ active, selected: [1] });
    await p.actions.toCollection('Move', 'c2');
    await p.press('Move');
    expect(p.log).toEqual(expected);
  });

  // A core that keeps memberships and applies each call whole or not at all; it refuses anything
  // that would put an asset into `full`.
  function membershipCore(p: ReturnType<typeof page>, members: Map<string, Set<number>>, full: string) {
    const apply = (state: Map<string, Set<number>>, op: string, id: string | undefined, ids: readonly number[]) => {
      if (op === 'add' && id === full) throw new Error(`Collection ${full} is full`);
      for (const [c, set] of state)
        if ((op === 'remove' && c === id) || (op === 'removeFromAllUserCollections' && !c.startsWith('system:')))
          ids.forEach((a) => set.delete(a));
      if (op === 'add') ids.forEach((a) => state.get(id!)!.add(a));
    };
    const commit = (run: (copy: Map<string, Set<number>>) => void) => {
      const copy = new Map([...members].map(([c, set]) => [c, new Set(set)]));
      run(copy);
      for (const [c, set] of copy) members.set(c, set);
    };
    p.src.repo.addToCollection = async (id, ids) => commit((m) => apply(m, 'add', id, ids));
    p.src.repo.removeFromCollection = async (id, ids) => commit((m) => apply(m, 'remove', id, ids));
    p.src.repo.changeMemberships = async (_name, ids, steps) =>
      commit((m) => steps.forEach((s) => apply(m, s.op, s.collectionId, ids)));
  }
  const shown = (members: Map<string, Set<number>>) =>
    Object.fromEntries([...members].map(([c, set]) => [c, [...set].sort()]));

  it.each([
    ['A', 'c1'],
    ['All', 'system:all'],
  ])('a move from %s that the core refuses leaves every membership as it was and says so', async (_name, active) => {
    const p = page({ active, selected: [1, 2] });
    const members = new Map([
      ['c1', new Set([1, 2])],
      ['c2', new Set<number>()],
      ['c3', new Set([2])],
      ['system:favorites', new Set([1])],
    ]);
    const before = shown(members);
    membershipCore(p, members, 'c2');
    await p.actions.toCollection('Move', 'c2');
    await p.press('Move');
    expect(shown(members)).toEqual(before);
    expect(p.dialogs[1]).toMatchObject({
      title: 'Move Failed',
      message: 'Failed to move assets: Collection c2 is full',
    });
    expect(p.log).toEqual([]);
  });

  it('an add asks nothing; a refusal shows "Add Failed"', async () => {
    const p = page({ active: 'c1', selected: [2] });
    p.src.repo.addToCollection = async () => {
      throw new Error('locked');
    };
    await p.actions.toCollection('Add', 'c2');
    expect(p.dialogs).toHaveLength(1);
    expect(p.dialogs[0]).toMatchObject({ title: 'Add Failed', message: 'Failed to add assets: locked' });
  });

  it('the create box makes a top-level collection and adds the selection to it', async () => {
    const p = page({ active: 'c1', selected: [1, 2] });
    await p.actions.createAndAct('Add', 'Fresh');
    expect(p.log).toEqual([
      ['create', 'Fresh', null],
      ['load'],
      ['addToCollection', 'new', [1, 2]],
      ['load'],
      ['reload', 'collection-add'],
      ['clear'],
    ]);
    expect(p.dialogs[0]).toMatchObject({
      title: 'Add Successful',
      message: 'Collection "\u2068Fresh\u2069" created and 2 assets added to it.',
    });
  });

  it('the create box with nothing selected only reports the collection; a failure to create reaches the menu', async () => {
    const p = page({ selected: [] });
    await p.actions.createAndAct('Move', 'Empty');
    expect(p.dialogs[0]).toMatchObject({
      title: 'Collection Created',
      message: 'Collection "\u2068Empty\u2069" has been created successfully.',
    });
    const q = page();
    q.src.collections.create = async () => {
      throw new Error('name taken');
    };
    await expect(q.actions.createAndAct('Add', 'X')).rejects.toThrow('name taken');
    expect(q.dialogs[0]).toMatchObject({
      title: 'Creation Failed',
      message: 'Failed to create collection: name taken',
    });
  });

  it('a failure after creating says the collection exists', async () => {
    const p = page({ active: 'c1', selected: [1] });
    p.src.repo.changeMemberships = async () => {
      throw new Error('locked');
    };
    await p.actions.createAndAct('Move', 'Z');
    expect(p.dialogs[0]).toMatchObject({
      title: 'Move Failed',
      message: 'Collection created, but failed to move assets: locked',
    });
  });
});

describe('a select-all whose view changed before its action started', () => {
  // Each action on a select-all of 3 chosen ids whose view holds 5 by the time it runs: none of
  // them changes anything; each says so with both counts and shows the view as it is now.
  const refusal = new ViewChangedError(3, 5);
  it.each([
    ['Move to Trash', (p: ReturnType<typeof page>) => p.actions.moveToTrash([1])],
    ['Restore from Trash', (p: ReturnType<typeof page>) => p.actions.restoreFromTrash([1])],
    ['Add to Collection', (p: ReturnType<typeof page>) => p.actions.toCollection('Add', 'c2')],
    [
      'Move to Collection',
      async (p: ReturnType<typeof page>) => (await p.actions.toCollection('Move', 'c2'), p.press('Move')),
    ],
    [
      'Delete Permanently',
      async (p: ReturnType<typeof page>) => (await p.actions.deleteCard(card(1)), p.press('Delete')),
    ],
    ['the create box', (p: ReturnType<typeof page>) => p.actions.createAndAct('Add', 'Fresh')],
  ])('%s is refused with both counts', async (_name, act) => {
    const p = page({
      selectAll: true,
      resolved: [1, 2, 3],
      check: async () => {
        throw refusal;
      },
    });
    await act(p);
    await new Promise((r) => setTimeout(r, 0));
    const changes = [
      'moveToTrash',
      'restoreFromTrash',
      'addToCollection',
      'changeMemberships',
      'deleteAssetsFromTrash',
    ];
    expect(p.log.filter((entry) => changes.includes(entry[0] as string))).toEqual([]);
    expect(p.log).toContainEqual(['clear']);
    expect(p.log).toContainEqual(['reload', 'view-changed']);
    expect(p.dialogs.at(-1)).toMatchObject({ title: 'Selection Changed', message: viewChangedText(3, 5) });
  });
});

describe('reveal', () => {
  it('sends the asset id and prints a refusal', async () => {
    const p = page();
    await p.actions.reveal(3);
    expect(p.log).toEqual([['reveal', 3]]);
    p.src.commands.reveal = async () => {
      throw new Error('no file manager');
    };
    await p.actions.reveal(3);
    expect(errors).toHaveBeenCalledWith('[AssetGrid] Failed to reveal in explorer:', expect.any(Error));
  });
});

describe('the asset menu as drawn', () => {
  it('labels its entries by the count and wires the collection submenus to the chosen target', async () => {
    const p = page({ active: 'c1', selected: [1, 2, 3] });
    const { assetMenu } = await import('./menus');
    const deps = {
      actions: p.actions,
      projects: { loadProjectSubmenu: vi.fn(), importAssetsToProject: vi.fn(), collectionProjectSubmenu: vi.fn() },
      editPreview: vi.fn(),
      selected: async () => ({ ids: [1, 2, 3] }),
    };
    const items = assetMenu({ card: card(2), n: 3, inTrash: false, ids: [1, 2, 3] }, deps);
    expect(items.map((i) => (i.isSeparator ? '-' : i.label))).toEqual([
      'Add to Project',
      'AI Auto-Tag',
      'Reveal in Explorer',
      '-',
      'Move to Collection',
      'Add to Collection',
      '-',
      'Move to Trash (3 assets)',
    ]);
    const add = items.find((i) => i.label === 'Add to Collection')!;
    expect(add).toMatchObject({ canCreateNew: true, createButtonLabel: 'Create' });
    const sub = await add.loadSubmenu!();
    expect(sub.map((s) => s.label)).toEqual(['B']);
    await sub[0].action!();
    expect(p.log[0]).toEqual(['addToCollection', 'c2', [1, 2, 3]]);
    await items.at(-1)!.action!();
    expect(p.log).toContainEqual(['moveToTrash', [1, 2, 3]]);
  });
});
