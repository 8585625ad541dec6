import { describe, expect, it } from 'vitest';
import { clearingApplies, escapeClears, nodesSignature, recordsSignature, rowWindow } from './collections-tree';

// A stand-in element inside the listed kinds of ancestors.
const inside = (...kinds: string[]) => ({
  closest: (sel: string) => (kinds.some((k) => sel.includes(k)) ? ({} as Element) : null),
});

describe('Escape clears the tree selection only when nothing else takes it', () => {
  const idle = { menuOpen: false, dialogOpen: false, dragging: false };
  it.each([
    ['a plain Escape', { key: 'Escape', defaultPrevented: false, target: inside() }, idle, true],
    ['another key', { key: 'Enter', defaultPrevented: false, target: inside() }, idle, false],
    ['taken by someone before', { key: 'Escape', defaultPrevented: true, target: inside() }, idle, false],
    ['in a text box', { key: 'Escape', defaultPrevented: false, target: inside('input') }, idle, false],
    ['in a dialog', { key: 'Escape', defaultPrevented: false, target: inside('[role="dialog"]') }, idle, false],
    [
      'with a menu open',
      { key: 'Escape', defaultPrevented: false, target: inside() },
      { ...idle, menuOpen: true },
      false,
    ],
    [
      'with a question open',
      { key: 'Escape', defaultPrevented: false, target: inside() },
      { ...idle, dialogOpen: true },
      false,
    ],
    ['during a drag', { key: 'Escape', defaultPrevented: false, target: inside() }, { ...idle, dragging: true }, false],
  ])('%s', (_, e, busy, clears) => {
    expect(escapeClears(e, busy)).toBe(clears);
  });

  it.each([
    [false, ['a'], null, true],
    [false, [], 'a', true],
    [false, [], null, false],
    [true, ['a'], 'a', false],
  ])('grid selection %s, selected %j, active %j → %s', (grid, selected, active, clears) => {
    expect(clearingApplies(grid, selected, active)).toBe(clears);
  });
});

describe('the rows are rebuilt only when the records differ from the nodes', () => {
  const node = { id: 'a', name: 'A', parentId: null, orderIndex: 0, itemCount: 3, color: null };
  it('records and nodes that agree sign alike, missing values counting as their defaults', () => {
    expect(recordsSignature([{ id: 'a', name: 'A', itemCount: 3 }])).toBe(nodesSignature([node]));
  });
  it.each([
    ['a new name', { name: 'B' }],
    ['a new parent', { parentId: 'p' }],
    ['a new order', { order: 2 }],
    ['a new count', { itemCount: 4 }],
    ['a colour', { color: '#fff' }],
  ])('%s differs', (_, change) => {
    expect(recordsSignature([{ id: 'a', name: 'A', itemCount: 3, ...change }])).not.toBe(nodesSignature([node]));
  });
  it('the list order counts', () => {
    const b = { ...node, id: 'b' };
    expect(
      recordsSignature([
        { id: 'b', name: 'A', itemCount: 3 },
        { id: 'a', name: 'A', itemCount: 3 },
      ]),
    ).not.toBe(nodesSignature([node, b]));
  });
});

describe('the rows drawn of a long list, 30 px a row, ten more on each side', () => {
  it.each([
    ['unmeasured: the first fifty', 5000, 0, 0, 0, 50],
    ['at the top of a 600 px view', 5000, 0, 600, 0, 30],
    ['the list starting 100 px down', 5000, 100, 600, 0, 27],
    ['scrolled 3,000 px into it', 5000, -3000, 600, 90, 130],
    ['near the end', 120, -3000, 600, 90, 120],
    ['scrolled past the end', 10, -3000, 600, 10, 10],
    ['an empty list', 0, 0, 600, 0, 0],
  ])('%s', (_, count, top, height, start, end) => {
    expect(rowWindow(count, top, height)).toEqual({ start, end });
  });
});
