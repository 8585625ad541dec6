import { describe, expect, it } from 'vitest';
import { stepCategory, stepState } from '../../widgets/cycle-label';
import { SORT_CATEGORIES, narrowed, reportedDirection, sortAt, sortPosition, toggleDeleted } from './tags-filter-rail';

describe('the sort label', () => {
  it.each([
    ['az', 0, 0],
    ['za', 0, 1],
    ['most', 1, 0],
    ['few', 1, 1],
    ['newest', 2, 0],
    ['oldest', 2, 1],
    ['bogus', 0, 0],
    [null, 0, 0],
  ])('a saved %o starts at category %i, state %i', (sortBy, categoryIndex, stateIndex) => {
    expect(sortPosition(sortBy)).toEqual({ categoryIndex, stateIndex });
  });

  it('the arrows walk name, count, date and back, each at its first state; a click flips the state', () => {
    const seen: string[] = [];
    let p = sortPosition('az');
    for (let i = 0; i < 4; i++) {
      seen.push(sortAt(p));
      p = stepCategory(SORT_CATEGORIES.length, p.categoryIndex, 1);
    }
    expect(seen).toEqual(['az', 'most', 'newest', 'az']);
    expect(sortAt(stepCategory(SORT_CATEGORIES.length, 0, -1))).toBe('newest');
    const few = { categoryIndex: 1, stateIndex: stepState(SORT_CATEGORIES[1], 0)! };
    expect(sortAt(few)).toBe('few');
    expect(sortAt({ categoryIndex: 1, stateIndex: stepState(SORT_CATEGORIES[1], few.stateIndex)! })).toBe('most');
  });

  it.each([
    ['newest', null, 'desc'],
    ['za', undefined, 'desc'],
    ['most', null, 'desc'],
    ['az', null, 'asc'],
    ['few', null, 'asc'],
    ['oldest', null, 'asc'],
    ['most', 'asc', 'asc'],
    ['az', 'desc', 'desc'],
  ] as const)('%s with a saved direction %o reports %s', (sortBy, saved, want) => {
    expect(reportedDirection(sortBy, saved)).toBe(want);
  });
});

describe('the filters', () => {
  it.each([
    [['auto', 'custom', 'ai'], false],
    [['auto', 'custom', 'ai', 'deleted'], false],
    [['auto', 'ai'], true],
    [['ai', 'deleted'], true],
  ])('%o narrows the types: %s', (f, want) => expect(narrowed(new Set(f))).toBe(want));

  it('the deleted view toggles without touching the types', () => {
    const on = toggleDeleted(new Set(['ai']));
    expect([...on].sort()).toEqual(['ai', 'deleted']);
    expect([...toggleDeleted(on)]).toEqual(['ai']);
  });
});
