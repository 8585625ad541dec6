import { describe, expect, it } from 'vitest';
import type { CollectionStats } from '../../repo/core-repo';
import {
  adjustedTotals,
  chipName,
  chooseView,
  findByName,
  formatBytes,
  mergeMulti,
  multiKey,
  pluginChips,
  statsKey,
  statsTarget,
  suggestionsFor,
} from './properties-logic';

describe('formatBytes', () => {
  it.each([
    [0, '—'],
    [null, '—'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [5 * 1024 ** 2 + 1024 ** 2 / 10, '5.1 MB'],
    [3 * 1024 ** 4, '3.0 TB'],
    [2048 * 1024 ** 4, '2048.0 TB'],
  ])('%s → %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('view choice', () => {
  const v = (workspace: string, assets: number[], folders: string[], selectAllMode = false) =>
    chooseView({ workspace, assetIds: assets, folderIds: folders, selectAllMode });
  it.each([
    ['projects workspace', v('projects', [1, 2], []), 'projects'],
    ['nothing selected', v('ue-lib', [], []), 'stats'],
    ['collection cards only', v('ue-lib', [], ['c1']), 'stats'],
    ['select-all', v('ue-lib', [1, 2, 3], [], true), 'stats'],
    ['one asset', v('ue-lib', [4], []), 'single'],
    ['two assets', v('ue-lib', [4, 5], []), 'multi'],
    ['an asset and a collection', v('ue-lib', [4], ['c1']), 'multi'],
  ])('%s', (_name, got, want) => {
    expect(got).toBe(want);
  });
});

describe('statistics target and key', () => {
  it.each([
    ['search wins', { search: 'rock', folderIds: ['f'], sidebarIds: ['s'], activeId: 'a' }, ['system:root']],
    ['cards next', { search: ' ', folderIds: ['f'], sidebarIds: ['s'], activeId: 'a' }, ['f']],
    ['sidebar selection', { search: '', folderIds: [], sidebarIds: ['s', 't'], activeId: 'a' }, ['s', 't']],
    ['active collection', { search: '', folderIds: [], sidebarIds: [], activeId: 'a' }, ['a']],
    ['the library', { search: '', folderIds: [], sidebarIds: [], activeId: null }, ['system:root']],
  ])('%s', (_name, inputs, ids) => {
    expect(statsTarget(inputs)).toEqual(ids);
  });

  it('sorts the ids and adds the filter', () => {
    expect(statsKey(['b', 'a'], { types: ['Mesh'] })).toBe('a|b|{"types":["Mesh"]}');
    expect(statsKey(['a', 'b'], {})).not.toBe(statsKey(['a', 'b'], { search: 'x' }));
  });
});

describe('adjusted totals', () => {
  const stats = { totalSize: 1000, totalPolyCount: 50, nestedSize: 10 } as CollectionStats;
  const agg = (totalSize: number, totalPolyCount: number, nestedSize?: number) => ({
    totalSize,
    totalPolyCount,
    nestedSize,
    types: [],
    commonTags: [],
    mixedTagsCount: 0,
    commonCollections: [],
    mixedCollectionsCount: 0,
  });
  it.each([
    ['no exclusions', null, { totalSize: 1000, totalPolyCount: 50, nestedSize: 10 }],
    ['less the excluded', agg(300, 20, 4), { totalSize: 700, totalPolyCount: 30, nestedSize: 6 }],
    ['never below 0', agg(5000, 90, 99), { totalSize: 0, totalPolyCount: 0, nestedSize: 0 }],
    ['an aggregate without nested size', agg(1, 1), { totalSize: 999, totalPolyCount: 49, nestedSize: 10 }],
  ])('%s', (_name, excluded, want) => {
    expect(adjustedTotals(stats, excluded)).toEqual(want);
  });
});

describe('multi-detail key', () => {
  const many = Array.from({ length: 1000 }, (_, i) => 5000 - i);
  it.each([
    ['sorted ids', [9, 2, 10], [], '3:0:2,9,10'],
    ['with collections', [3], ['b', 'a'], '1:2:3|a,b'],
    [
      '999 assets keep every id',
      many.slice(1),
      [],
      `999:0:${many
        .slice(1)
        .sort((a, b) => a - b)
        .join(',')}`,
    ],
    ['1,000 assets by count and first id', many, [], '1000:0:4001'],
  ])('%s', (_name, assets, collections, key) => {
    expect(multiKey(assets, collections)).toBe(key);
  });

  it('a large selection changes its key with its lowest id only', () => {
    expect(multiKey([...many.slice(1), 1], [])).not.toBe(multiKey(many, []));
    expect(multiKey([...many.slice(0, 999), 1], [])).toBe(multiKey([...many.slice(1), 1], []));
  });
});

describe('merged multi figures', () => {
  const assets = {
    totalSize: 100,
    types: ['Mesh', 'Audio'],
    commonTags: ['rock', 'wet'],
    mixedTagsCount: 2,
    commonCollections: ['Props', 'system:favorites'],
    mixedCollectionsCount: 1,
    totalPolyCount: 7,
  };
  it('sums sizes, unites types and keeps only tags the collections share', () => {
    expect(
      mergeMulti(assets, { totalSize: 50, types: ['Audio', 'Decal'], tagNames: ['wet'], totalPolyCount: 3 }, true),
    ).toEqual({
      totalSize: 150,
      totalPolyCount: 10,
      types: ['Audio', 'Decal', 'Mesh'],
      commonTags: ['wet'],
      mixedTagsCount: 2,
      commonCollections: [],
      mixedCollectionsCount: 1,
    });
  });
  it('drops favourites from the common collections of assets alone', () => {
    expect(mergeMulti(assets, null, true)).toMatchObject({
      commonTags: ['rock', 'wet'],
      commonCollections: ['Props'],
      types: ['Audio', 'Mesh'],
    });
  });
});

describe('suggestions and names', () => {
  const tags = Array.from({ length: 14 }, (_, i) => ({ name: `rock${i}`, assetCount: i }));
  it.each([
    ['blank text', tags, '  ', [], []],
    ['at most 10', tags, 'ROCK', [], tags.slice(0, 10).map((t) => ({ name: t.name, count: t.assetCount }))],
    [
      'none already held',
      tags.slice(0, 3),
      'rock',
      ['rock1'],
      [
        { name: 'rock0', count: 0 },
        { name: 'rock2', count: 2 },
      ],
    ],
    ['a missing count is 0', [{ name: 'Wood' }], 'oo', [], [{ name: 'Wood', count: 0 }]],
  ] as const)('%s', (_name, list, text, held, want) => {
    expect(
      suggestionsFor(list as readonly { name: string; assetCount?: number }[], text, held, (t) => t.assetCount),
    ).toEqual(want);
  });

  it('finds a typed name in any case and strips a chip count only in the multi view', () => {
    expect(findByName([{ name: 'Props' }], 'pROPS')).toEqual({ name: 'Props' });
    expect(chipName('Props (3)', true)).toBe('Props');
    expect(chipName('Props (3)', false)).toBe('Props (3)');
  });

  it('takes plugin chips from the list, else from "plugin:" tags', () => {
    expect(pluginChips(['Water'], ['plugin:Other'])).toEqual(['Water']);
    expect(pluginChips(undefined, ['rock', 'plugin:Niagara'])).toEqual(['Niagara']);
  });
});
