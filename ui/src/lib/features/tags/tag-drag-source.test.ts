import { describe, expect, it } from 'vitest';
import { dragSet, ghostText, movedBeyond, panelForTab, releaseAction } from './tag-drag-source';
import type { TagItem } from './tags-logic';

const order: TagItem[] = [1, 2, 3, 4].map((id) => ({
  id,
  name: `t${id}`,
  tagType: 'custom',
  createdAt: 0,
  assetCount: 0,
}));
const plain = { shift: false, toggle: false };

describe('what a drag carries', () => {
  it.each([
    ['a chip of a selection of several carries the selection in click order', [3, 1], 3, plain, [1, 3], null],
    ['an unselected chip goes alone and becomes the selection', [1, 3], 2, plain, [2], [2]],
    ['the only selected chip goes alone', [2], 2, plain, [2], [2]],
    [
      'with Ctrl an unselected chip goes alone, the selection kept',
      [1, 3],
      4,
      { shift: false, toggle: true },
      [4],
      null,
    ],
    ['with Shift likewise', [1], 4, { shift: true, toggle: false }, [4], null],
  ])('%s', (_name, sel, pressed, mods, ids, select) => {
    const r = dragSet(order, new Set(sel as number[]), pressed as number, mods as typeof plain);
    expect(r.ids).toEqual(ids);
    expect(r.select ? [...r.select] : null).toEqual(select);
  });

  it('selected ids no longer shown still travel, after the shown ones', () => {
    expect(dragSet(order, new Set([9, 2]), 2, plain).ids).toEqual([2, 9]);
  });
});

describe('drag rules', () => {
  it.each([
    [1, '1 tag'],
    [2, '2 tags'],
    [0, '0 tags'],
  ])('the ghost of %i reads "%s"', (n, text) => expect(ghostText(n)).toBe(text));

  it.each([
    [{ x: 3, y: 4 }, false],
    [{ x: 5, y: 0 }, false],
    [{ x: 4, y: 4 }, true],
    [{ x: -6, y: 0 }, true],
  ])('a move by %o starts a drag: %s', (d, starts) =>
    expect(movedBeyond({ x: 10, y: 10 }, 10 + d.x, 10 + d.y)).toBe(starts),
  );

  it.each([
    ['Gallery', { type: 'GalleryPanel', title: 'Gallery' }],
    [' Tags ', { type: 'TagsPanel', title: 'Tags' }],
    ['Properties', null],
    ['gallery', null],
    ['constructor', null],
    [null, null],
  ])('the tab header %o brings %o to the front', (title, want) => expect(panelForTab(title)).toEqual(want));

  it.each([
    ['over the Tags panel: cancelled, counted handled', true, false, { clear: true, markHandled: true }],
    ['over the panel even when the gallery claims it', true, true, { clear: true, markHandled: true }],
    ['elsewhere, not taken: flags cleared', false, false, { clear: true, markHandled: false }],
    ['taken by the gallery: its flags left to it', false, true, { clear: false, markHandled: false }],
  ])('%s', (_name, over, handled, want) => expect(releaseAction(over, handled)).toEqual(want));
});
