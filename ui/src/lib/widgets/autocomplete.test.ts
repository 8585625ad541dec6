import { describe, expect, it } from 'vitest';
import { autocompleteKey, canConfirm } from './autocomplete';

const three = [
  { name: 'rock', count: 4 },
  { name: 'rocket', count: 1 },
  { name: 'rocky', count: 0 },
];

describe('autocomplete keys', () => {
  it.each([
    ['ArrowDown', -1, three, { kind: 'move', index: 0 }],
    ['ArrowDown', 2, three, { kind: 'move', index: 2 }],
    ['ArrowDown', -1, [], { kind: 'none' }],
    ['ArrowUp', 0, three, { kind: 'move', index: -1 }],
    ['ArrowUp', -1, three, { kind: 'move', index: -1 }],
    ['ArrowUp', 2, three, { kind: 'move', index: 1 }],
    ['Enter', 1, three, { kind: 'select', suggestion: three[1] }],
    ['Enter', -1, three, { kind: 'confirm' }],
    ['Enter', 5, three, { kind: 'confirm' }],
    ['Escape', 0, three, { kind: 'cancel' }],
    ['a', 0, three, { kind: 'none' }],
  ] as const)('%s at %i', (key, index, list, outcome) => {
    expect(autocompleteKey(key, index, list)).toEqual(outcome);
  });

  it.each([
    ['', false, false],
    ['   ', false, false],
    [' rock ', false, true],
    ['rock', true, false],
  ])('confirm for %j (disabled %s) is %s', (value, disabled, ok) => {
    expect(canConfirm(value, disabled)).toBe(ok);
  });
});
