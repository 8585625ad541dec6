import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ColourOps, planColourChange, type ColourOutcome } from './colour-ops';
import type { TreeNode } from './tree';

interface Rec {
  id: string;
  color?: string | null;
  updatedAt?: number;
  isSystem?: boolean;
}

const node = (id: string, color: string | null = null): TreeNode => ({
  id,
  name: id,
  parentId: null,
  orderIndex: 0,
  color,
});

// Collections a, b, c, d: a red, b blue, c and d without a colour. The stand-in core refuses
// the ids in `refused` and records what it saved.
function setUp(refused: string[] = []) {
  const collections = writable<readonly Rec[]>([
    { id: 'a', color: '#ff0000', updatedAt: 1 },
    { id: 'b', color: '#0000FF', updatedAt: 1 },
    { id: 'c', updatedAt: 1 },
    { id: 'd', color: null, updatedAt: 1 },
  ]);
  const nodes = writable<readonly TreeNode[]>([node('a', '#ff0000'), node('b', '#0000FF'), node('c'), node('d')]);
  const recentCollectionColors = writable<readonly string[]>([]);
  const error = writable<string | null>(null);
  const saved: [string, string | null][] = [];
  const repo = {
    updateCollectionColor: vi.fn(async (id: string, color: string | null) => {
      if (refused.includes(id)) throw new Error(`refused ${id}`);
      saved.push([id, color]);
    }),
  };
  const ops = new ColourOps({ collections, nodes, recentCollectionColors, error, repo, clock: { now: () => 99 } });
  const colourOf = (id: string) => get(collections).find((r) => r.id === id)?.color ?? null;
  const nodeColourOf = (id: string) => get(nodes).find((n) => n.id === id)?.color ?? null;
  return { collections, nodes, recentCollectionColors, error, repo, saved, ops, colourOf, nodeColourOf };
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('setCollectionsColor', () => {
  // ids, colour, refused ids → each id's outcome and the colour it then shows.
  const cases: [string, string[], string | null, string[], Record<string, [ColourOutcome, string | null]>][] = [
    ['all saved', ['c', 'd'], '#ABC', [], { c: ['saved', '#aabbcc'], d: ['saved', '#aabbcc'] }],
    [
      'one already of that colour (written otherwise)',
      ['b', 'c'],
      '#0000ff',
      [],
      { b: ['unchanged', '#0000FF'], c: ['saved', '#0000ff'] },
    ],
    ['cleared', ['a', 'c'], null, [], { a: ['saved', null], c: ['unchanged', null] }],
    ['duplicates and empty ids once', ['c', '', 'c'], '#112233', [], { c: ['saved', '#112233'] }],
    ['an unknown id', ['zz', 'c'], '#112233', [], { zz: ['missing', null], c: ['saved', '#112233'] }],
    [
      'the first refused: none saved, none shown',
      ['a', 'c', 'd'],
      '#112233',
      ['a'],
      { a: ['failed', '#ff0000'], c: ['skipped', null], d: ['skipped', null] },
    ],
    [
      'refused halfway: the saved one shows, the rest keep theirs',
      ['c', 'a', 'd'],
      '#112233',
      ['a'],
      { c: ['saved', '#112233'], a: ['failed', '#ff0000'], d: ['skipped', null] },
    ],
  ];

  it.each(cases)('%s', async (_name, ids, color, refused, expected) => {
    const s = setUp(refused);
    const run = s.ops.setCollectionsColor(ids, color);
    const failing = Object.values(expected).some(([o]) => o === 'failed');
    if (failing) {
      await expect(run).rejects.toThrow(/^refused/);
      expect(get(s.error)).toMatch(/^refused/);
    } else {
      const outcomes = await run;
      expect(Object.fromEntries(outcomes)).toEqual(
        Object.fromEntries(Object.entries(expected).map(([id, [o]]) => [id, o])),
      );
      expect(get(s.error)).toBeNull();
    }
    for (const [id, [outcome, shown]] of Object.entries(expected)) {
      expect(s.colourOf(id), `record ${id}`).toBe(shown);
      if (id !== 'zz') expect(s.nodeColourOf(id), `node ${id}`).toBe(shown);
      expect(
        s.saved.some(([saved]) => saved === id),
        `saved ${id}`,
      ).toBe(outcome === 'saved');
    }
    // Only what was saved carries the new time.
    for (const r of get(s.collections)) expect(r.updatedAt).toBe(s.saved.some(([id]) => id === r.id) ? 99 : 1);
  });

  it('refuses an invalid colour and ids that are all empty without calling the core', async () => {
    const s = setUp();
    expect((await s.ops.setCollectionsColor(['a'], 'red')).size).toBe(0);
    expect((await s.ops.setCollectionsColor(['', ''], '#123456')).size).toBe(0);
    expect(s.repo.updateCollectionColor).not.toHaveBeenCalled();
    expect(s.colourOf('a')).toBe('#ff0000');
  });

  it('puts a saved colour in the palette; a refused one stays out', async () => {
    const s = setUp(['d']);
    await s.ops.setCollectionsColor(['c'], '#123456');
    expect(get(s.recentCollectionColors)).toEqual(['#9ca3af', '#ff0000', '#0000ff', '#123456']);
    await expect(s.ops.setCollectionsColor(['d'], '#654321')).rejects.toThrow();
    expect(get(s.recentCollectionColors)).not.toContain('#654321');
  });

  it('runs one change after the other: the later sees what the earlier saved', async () => {
    const s = setUp();
    const gates: (() => void)[] = [];
    s.repo.updateCollectionColor.mockImplementation(async (id: string, color: string | null) => {
      await new Promise<void>((r) => gates.push(r));
      s.saved.push([id, color]);
    });
    const first = s.ops.setCollectionsColor(['c'], '#111111');
    const second = s.ops.setCollectionsColor(['c'], '#111111');
    const third = s.ops.setCollectionsColor(['c'], '#222222');
    await vi.waitFor(() => expect(gates.length).toBe(1));
    gates[0]();
    await first;
    // The second asks for the colour the first saved: nothing to do.
    expect(Object.fromEntries(await second)).toEqual({ c: 'unchanged' });
    await vi.waitFor(() => expect(gates.length).toBe(2));
    gates[1]();
    await third;
    expect(s.saved).toEqual([
      ['c', '#111111'],
      ['c', '#222222'],
    ]);
    expect(s.colourOf('c')).toBe('#222222');
  });

  it('a refusal does not stop the changes queued after it', async () => {
    const s = setUp(['a']);
    const refused = s.ops.setCollectionsColor(['a'], '#111111');
    const next = s.ops.setCollectionsColor(['c'], '#111111');
    await expect(refused).rejects.toThrow();
    expect(Object.fromEntries(await next)).toEqual({ c: 'saved' });
  });
});

describe('planColourChange', () => {
  it('logs why nothing can be done', () => {
    expect(planColourChange([{ id: 'a' }], [], '#123456')).toBeNull();
    expect(console.warn).toHaveBeenCalledWith('[Collections] setCollectionsColor called without valid IDs');
    expect(planColourChange([{ id: 'a' }], ['a'], '#12')).toBeNull();
    expect(console.warn).toHaveBeenCalledWith('[Collections] setCollectionsColor received invalid color:', '#12');
    expect(planColourChange([{ id: 'a' }], ['b'], '#123456')?.targets).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith('[Collections] setCollectionsColor: collection not found:', 'b');
  });
});
