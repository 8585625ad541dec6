import { describe, expect, it, vi } from 'vitest';
import {
  backgroundEntries,
  backgroundMenu,
  newCollectionName,
  projectEntries,
  projectEntryLabel,
  projectMenu,
  removeQuestion,
  type ProjectMenuCase,
} from './project-menus';

const labels = (c: ProjectMenuCase) =>
  projectEntries(c).map((e) => (e === 'separator' ? '—' : projectEntryLabel(e, c)));
const base: ProjectMenuCase = { count: 1, favorite: false, hasUserCollections: false, inUserCollection: false };

describe('the project menu', () => {
  it.each([
    [
      'one project, no collections',
      base,
      [
        'Add to Favorites',
        '—',
        'Open in Unreal Editor',
        'Reveal in Explorer',
        'Copy Path',
        'New Collection from Selection',
        '—',
        'Rescan Project',
        'Remove from List',
      ],
    ],
    [
      'one favourite inside a user collection, collections exist',
      { ...base, favorite: true, hasUserCollections: true, inUserCollection: true },
      [
        'Remove from Favorites',
        '—',
        'Open in Unreal Editor',
        'Reveal in Explorer',
        'Copy Path',
        'Add to Collection',
        'New Collection from Selection',
        'Remove from this Collection',
        '—',
        'Rescan Project',
        'Remove from List',
      ],
    ],
    [
      'three projects, collections exist, outside a collection',
      { ...base, count: 3, hasUserCollections: true },
      [
        'Add to Favorites',
        '—',
        'Reveal in Explorer',
        'Add to Collection',
        'New Collection from Selection',
        '—',
        'Remove 3 Projects',
      ],
    ],
    [
      'two projects inside a user collection, no other collections',
      { ...base, count: 2, inUserCollection: true },
      [
        'Add to Favorites',
        '—',
        'Reveal in Explorer',
        'New Collection from Selection',
        'Remove from this Collection',
        '—',
        'Remove 2 Projects',
      ],
    ],
  ])('%s', (_name, c, expected) => {
    expect(labels(c)).toEqual(expected);
  });

  it('offers every user collection under "Add to Collection" and runs the chosen entry', () => {
    const run = vi.fn();
    const addTo = vi.fn();
    const items = projectMenu(
      { ...base, hasUserCollections: true },
      {
        run,
        addTo,
        collections: [
          { id: 'a', name: 'Alpha' },
          { id: 'b', name: 'Beta' },
        ],
      },
    );
    const add = items.find((i) => i.label === 'Add to Collection')!;
    expect(add.submenu!.map((s) => s.label)).toEqual(['Alpha', 'Beta']);
    add.submenu![1].action!();
    expect(addTo).toHaveBeenCalledWith('b');
    items.find((i) => i.label === 'Remove from List')!.action!();
    expect(run).toHaveBeenCalledWith('remove');
  });

  it('names a collection made from the selection and asks before removing', () => {
    expect(newCollectionName([{ name: 'Arena' }])).toBe('Arena');
    expect(newCollectionName([{ name: 'A' }, { name: 'B' }, { name: 'C' }])).toBe('3 Projects');
    expect(removeQuestion([{ name: 'Arena' }])).toEqual({
      title: 'Remove Project',
      message: 'Remove "\u2068Arena\u2069" from the library? Its assets will also be removed.',
    });
    expect(removeQuestion([{ name: 'A' }, { name: 'B' }])).toEqual({
      title: 'Remove 2 Projects',
      message: 'Remove 2 projects from the library? Their assets will also be removed.',
    });
  });
});

describe('the background menu', () => {
  const none = { hasProjects: false, hasSelection: false, scrolled: false, hasActiveCollection: false };
  it.each([
    ['nothing to offer: no menu', none, []],
    ['projects shown', { ...none, hasProjects: true }, ['select-all']],
    ['projects shown and selected', { ...none, hasProjects: true, hasSelection: true }, ['select-all', 'deselect-all']],
    [
      'scrolled inside a collection',
      { ...none, hasProjects: true, scrolled: true, hasActiveCollection: true },
      ['select-all', 'separator', 'scroll-to-top', 'separator', 'move-back'],
    ],
    ['an empty collection: no separator before the first entry', { ...none, hasActiveCollection: true }, ['move-back']],
  ])('%s', (_name, c, expected) => {
    expect(backgroundEntries(c)).toEqual(expected);
  });

  it('labels the entries and binds them', () => {
    const act = { 'select-all': vi.fn(), 'deselect-all': vi.fn(), 'scroll-to-top': vi.fn(), 'move-back': vi.fn() };
    const items = backgroundMenu(
      { hasProjects: true, hasSelection: true, scrolled: true, hasActiveCollection: true },
      act,
    );
    expect(items.map((i) => i.label ?? '—')).toEqual([
      'Select All',
      'Deselect All',
      '—',
      'Scroll to Top',
      '—',
      'Move Back',
    ]);
    items[5].action!();
    expect(act['move-back']).toHaveBeenCalledOnce();
  });
});
