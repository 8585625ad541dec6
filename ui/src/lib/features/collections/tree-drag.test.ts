import { describe, expect, it } from 'vitest';
import { autoScrollStep, draggedSet, dropZone, liftedRows, liftedTop, moveOrder } from './tree-drag';

// p ─ a ─ a1
//   └ b
// q
const nodes = [
  { id: 'p', parentId: null },
  { id: 'a', parentId: 'p' },
  { id: 'a1', parentId: 'a' },
  { id: 'b', parentId: 'p' },
  { id: 'q', parentId: null },
];
const visible = ['p', 'a', 'a1', 'b', 'q'];

describe('drop zone from the pointer in a 28 px row at 100', () => {
  it.each([
    [100, 'before'],
    [106.9, 'before'],
    [107, 'inside'],
    [114, 'inside'],
    [121, 'inside'],
    [121.1, 'after'],
    [127.9, 'after'],
  ] as const)('y %d → %s', (y, zone) => {
    expect(dropZone(y, 100, 28)).toBe(zone);
  });
});

describe('the dragged set', () => {
  it.each([
    ['a row outside a multi-selection drags alone', 'q', ['a', 'b'], ['q']],
    ['a single selection drags the pressed row', 'a', ['b'], ['a']],
    ['a selected row drags the selection in visible order', 'b', ['q', 'b', 'a'], ['a', 'b', 'q']],
    ['a selected child of a selected parent travels inside it', 'a1', ['a1', 'p'], ['p']],
    ['a grandchild goes with its grandparent', 'q', ['q', 'a1', 'p'], ['p', 'q']],
    ['ids that are no nodes are dropped', 'a', ['a', 'gone', 'b'], ['a', 'b']],
  ])('%s', (_, pressed, selected, expected) => {
    expect(draggedSet(pressed, selected, visible, nodes)).toEqual(expected);
  });

  it('a parent cycle in damaged data does not hang', () => {
    const loop = [
      { id: 'x', parentId: 'y' },
      { id: 'y', parentId: 'x' },
    ];
    expect(draggedSet('x', ['x', 'y'], ['x', 'y'], loop)).toEqual(['x']);
  });
});

describe('the lifted rows', () => {
  it('are the dragged rows with their visible rows below, the pressed one first', () => {
    expect(
      liftedRows(
        'b',
        ['a', 'b'],
        nodes.filter((n) => visible.includes(n.id)),
      ),
    ).toEqual(['b', 'a', 'a1']);
    expect(liftedRows('q', ['q'], nodes)).toEqual(['q']);
  });

  it.each([
    ['follows the pointer less its offset', 300, 10, 290],
    ['stays 10 px below the top', 12, 10, 10],
    ['stays 10 px above the bottom', 795, 5, 800 - 28 - 10],
  ])('%s', (_, y, offset, top) => {
    expect(liftedTop(y, offset, 28, 800)).toBe(top);
  });
});

describe('automatic scrolling of an area from 100 to 500', () => {
  const area = (scrollTop: number) => ({ top: 100, bottom: 500, scrollTop, scrollHeight: 2000, clientHeight: 400 });
  it.each([
    ['in the middle it stays', 300, 500, 0],
    ['at the top edge it scrolls up at full speed', 100, 500, -20],
    ['25 px inside the top band, half speed', 125, 500, -10],
    ['already at the top it cannot scroll up', 110, 0, 0],
    ['at the bottom edge, full speed down', 500, 0, 20],
    ['40 px from the bottom, a fifth of it', 460, 0, 4],
    ['below the area, never more than 20', 600, 0, 20],
    ['at the end it cannot scroll down', 490, 1600, 0],
  ])('%s', (_, y, scrollTop, step) => {
    expect(autoScrollStep(y, area(scrollTop))).toBeCloseTo(step);
  });
});

describe('the order of moves', () => {
  it.each([
    ['"after" moves the last first', ['a', 'b', 'c'], 't', 'after', ['c', 'b', 'a']],
    ['"before" keeps the order', ['a', 'b', 'c'], 't', 'before', ['a', 'b', 'c']],
    ['the target never moves onto itself', ['a', 't', 'c'], 't', 'inside', ['a', 'c']],
  ] as const)('%s', (_, dragged, target, zone, order) => {
    expect(moveOrder(dragged, target, zone)).toEqual(order);
  });
});
