import { describe, expect, it } from 'vitest';
import { commitPercentages, dragPair, roundPercentSizes } from './splitter-math';
import { findTabToClose, getAllPossibleTabs, getAllTabs, type TabNode } from './tabs';

const comp = (title: string, componentType = '', id = '', isActive = false): TabNode => ({
  type: 'component',
  id,
  title,
  configTitle: title,
  componentType,
  isActive,
  children: [],
});
const node = (type: string, children: TabNode[]): TabNode => ({
  type,
  id: '',
  title: '',
  configTitle: '',
  componentType: '',
  isActive: false,
  children,
});

describe('splitter arithmetic', () => {
  it.each([
    [300, 300, 100, [400, 200]],
    [300, 300, -1000, [80, 520]], // stops at 80 px
    [300, 300, 1000, [520, 80]],
  ])('%d + %d moved by %d', (a, b, d, expected) => {
    expect(dragPair(a, b, d)).toEqual(expected);
  });

  it.each([
    [
      [600, 400],
      [60, 40],
    ],
    [
      [300, 600],
      [33.3, 66.7],
    ],
    [
      [1120, 80],
      [93.3, 6.7],
    ], // the 80 px pane keeps at least its share, rounded up
    [
      [1121, 79],
      [93.4, 6.7],
    ],
  ])('commits %j as %j', (sizes, expected) => {
    expect(commitPercentages(sizes)).toEqual(expected);
  });

  it('rounds stored row and column sizes to one decimal, still adding up to 100', () => {
    const root = {
      type: 'row',
      content: [
        { type: 'stack', size: 69.87041, sizeUnit: '%', content: [{ type: 'component', size: 1, sizeUnit: 'fr' }] },
        {
          type: 'column',
          size: 30.12959,
          sizeUnit: '%',
          content: [
            { type: 'stack', size: 33.333, sizeUnit: '%' },
            { type: 'stack', size: 33.333, sizeUnit: '%' },
            { type: 'stack', size: 33.334, sizeUnit: '%' },
          ],
        },
      ],
    };
    roundPercentSizes(root);
    expect(root.content.map((c) => c.size)).toEqual([69.9, 30.1]);
    const col = root.content[1].content!.map((c) => c.size);
    expect(col.reduce((a, b) => a + b, 0)).toBeCloseTo(100, 9);
    expect(col.every((s) => Math.round(s * 10) / 10 === s)).toBe(true);
    expect(root.content[0].content![0].size).toBe(1);
  });
});

describe('tab matching', () => {
  const tree = node('row', [
    node('stack', [comp('Gallery', 'GalleryPanel', '', true)]),
    node('column', [
      node('stack', [comp('Properties', 'PropertiesPanel')]),
      node('stack', [comp('Tags', '', 'tags-1')]),
    ]),
  ]);

  it('lists open tabs depth-first with their ids', () => {
    expect(getAllTabs(tree, () => 0.5).map((t) => t.id)).toEqual([
      'GalleryPanel_Gallery_0.5',
      'PropertiesPanel_Properties_0.5',
      'TagsPanel_Tags_tags-1',
    ]);
  });

  it('lists the known panels first with their visibility, then the others', () => {
    const open = getAllTabs(node('row', [node('stack', [comp('Tags', 'TagsPanel'), comp('Notes', 'NotesPanel')])]));
    expect(getAllPossibleTabs(open).map((t) => [t.id.split('_').slice(0, 2).join('_'), t.isVisible])).toEqual([
      ['GalleryPanel_Gallery', false],
      ['TagsPanel_Tags', true],
      ['PropertiesPanel_Properties', false],
      ['NotesPanel_Notes', true],
    ]);
    expect(getAllPossibleTabs([]).every((t) => !t.isVisible)).toBe(true);
  });

  it.each([
    ['TagsPanel_Tags', 'Tags'], // the title occurs in the id
    ['tags-1', 'Tags'], // the item's own id
    ['PropertiesPanel', 'Properties'], // the configured type as key
    ['Nothing', null],
  ])('closeTab(%s) picks %s', (id, title) => {
    expect(findTabToClose(tree, id)?.title ?? null).toBe(title);
  });
});
