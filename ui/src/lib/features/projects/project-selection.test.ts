import { describe, expect, it } from 'vitest';
import {
  clickProject,
  NO_PROJECT_SELECTION,
  projectMoveBack,
  selectAllProjects,
  type ProjectSelection,
} from './project-selection';

// The shown list by position: 0→10, 1→11, 2→12, 3→13, 4→14.
const shown = [10, 11, 12, 13, 14];
const at = (selected: number[], anchor: number | null): ProjectSelection => ({ selected, anchor });

describe('clicking projects', () => {
  it.each([
    ['a plain click selects alone and anchors', at([10, 12], 0), 3, {}, at([13], 3)],
    ['Ctrl adds and keeps the anchor', at([10], 0), 2, { ctrlKey: true }, at([10, 12], 0)],
    ['Meta removes a selected one', at([10, 12], 0), 0, { metaKey: true }, at([12], 0)],
    ['Ctrl wins over Shift', at([10], 0), 2, { ctrlKey: true, shiftKey: true }, at([10, 12], 0)],
    ['Shift selects the run down from the anchor', at([11], 1), 3, { shiftKey: true }, at([11, 12, 13], 1)],
    ['Shift selects the run up to the anchor, replacing', at([14, 10], 3), 1, { shiftKey: true }, at([11, 12, 13], 3)],
    ['Shift without an anchor is a plain click', at([], null), 2, { shiftKey: true }, at([12], 2)],
    ['an anchor past a shrunken list counts from its end', at([], 9), 2, { shiftKey: true }, at([12, 13, 14], 9)],
    ['a position outside the list changes nothing', at([10], 0), 7, {}, at([10], 0)],
  ])('%s', (_name, state, position, keys, expected) => {
    expect(clickProject(state, shown, position, keys)).toEqual(expected);
  });

  it('Select All takes every shown project and drops the anchor', () => {
    expect(selectAllProjects(shown)).toEqual(at(shown, null));
    expect(selectAllProjects([])).toEqual(NO_PROJECT_SELECTION);
  });
});

describe('Move Back', () => {
  const collections = [
    { id: 'art', parentId: null },
    { id: 'props', parentId: 'art' },
  ];

  it.each([
    ['nothing active: nothing to do', null, { kind: 'none' }],
    ['a system entry: leave it', 'project-system:favorites', { kind: 'clear' }],
    ['a top-level collection: leave it', 'art', { kind: 'clear' }],
    ['a nested collection: up to its parent', 'props', { kind: 'activate', id: 'art' }],
    ['a collection that is gone: leave it', 'gone', { kind: 'clear' }],
  ])('%s', (_name, activeId, expected) => {
    expect(projectMoveBack(activeId, collections)).toEqual(expected);
  });
});
