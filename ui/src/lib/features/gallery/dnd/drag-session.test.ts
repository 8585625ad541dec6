import { afterEach, describe, expect, it, vi } from 'vitest';
import { pageClock } from '../../../core/clock';
import { emptySelection, type GridSelection } from '../grid-selection';
import { CardDragSession, draggedSet, ghostText, hoverTarget, type DragPage, type HitElement } from './drag-session';

// A small element tree: each element has a tag-like selector list, attributes, a parent and a
// box; `closest` walks up as the DOM does.
class El implements HitElement {
  readonly matches: string[];
  readonly attrs: Record<string, string>;
  readonly parent: El | null;
  readonly rect: { top: number; height: number };
  constructor(
    matches: string[],
    attrs: Record<string, string> = {},
    parent: El | null = null,
    rect = { top: 0, height: 40 },
  ) {
    this.matches = matches;
    this.attrs = attrs;
    this.parent = parent;
    this.rect = rect;
  }
  closest(selector: string): El | null {
    return this.matches.includes(selector) ? this : (this.parent?.closest(selector) ?? null);
  }
  getAttribute(name: string): string | null {
    return this.attrs[name] ?? null;
  }
  getBoundingClientRect() {
    return this.rect;
  }
}

const row = new El(['[data-node-id]'], { 'data-node-id': 'col-b' }, null, { top: 100, height: 40 });
const rowLabel = new El([], {}, row);
const entry = new El(['[data-node-id]'], { 'data-node-id': 'system:trash', 'data-collection-id': 'system:trash' });
const folder = new El(['.folder-card[data-folder-id]'], { 'data-folder-id': 'col-f' });
const folderName = new El([], {}, folder);
const card = new El(['.card[data-asset-id]'], { 'data-asset-id': '42' });
const cardPicture = new El([], {}, card);
const panel = new El(['.tags-panel']);
const chip = new El([], {}, panel);
const elsewhere = new El([]);

describe('the drop target under the pointer', () => {
  // element, pointer y, drag kind, folders dragged → type, id, zone, highlight (null: none)
  it.each([
    ['tree row middle, assets', rowLabel, 120, 'items', false, ['sidebar-collection', 'col-b', 'inside', true]],
    [
      'tree row top quarter, assets only',
      rowLabel,
      105,
      'items',
      false,
      ['sidebar-collection', 'col-b', 'inside', true],
    ],
    ['tree row top quarter, folders', rowLabel, 109, 'items', true, ['sidebar-collection', 'col-b', 'before', true]],
    ['tree row bottom quarter, folders', rowLabel, 131, 'items', true, ['sidebar-collection', 'col-b', 'after', true]],
    ['tree row middle, folders', rowLabel, 111, 'items', true, ['sidebar-collection', 'col-b', 'inside', true]],
    ['system entry', entry, 10, 'items', true, ['sidebar-collection', 'system:trash', 'inside', true]],
    ['folder card, items', folderName, 0, 'items', false, ['gallery-folder', 'col-f', 'inside', true]],
    ['asset card, items', cardPicture, 0, 'items', false, null],
    ['Tags panel, items', chip, 0, 'items', false, null],
    ['asset card, tags', cardPicture, 0, 'tags', false, ['asset-card', '42', 'inside', true]],
    ['Tags panel, tags', chip, 0, 'tags', false, ['tags-panel', '', 'inside', false]],
    [
      'folder card, tags: consumed without a highlight',
      folderName,
      0,
      'tags',
      false,
      ['gallery-folder', 'col-f', 'inside', false],
    ],
    ['tree row, tags', rowLabel, 105, 'tags', false, ['sidebar-collection', 'col-b', 'inside', true]],
    ['anything else', elsewhere, 0, 'tags', false, null],
    ['nothing', null, 0, 'items', true, null],
  ] as const)('%s', (_n, hit, y, kind, folders, want) => {
    const t = hoverTarget(hit, y, kind, folders);
    expect(t && [t.type, t.id, t.zone, t.highlight]).toEqual(want);
  });
});

const sel = (over: Partial<GridSelection>): GridSelection => ({ ...emptySelection(), ...over });

describe('what a drag carries', () => {
  it('drags the selection when the pressed card is part of it', () => {
    const s = sel({ assets: new Set([1, 2, 3]), folders: new Set(['f']) });
    expect(draggedSet(s, { kind: 'asset', id: 2 }, 3)).toEqual({
      assets: [1, 2, 3],
      folders: ['f'],
      selectAll: false,
      count: 4,
      select: null,
    });
    expect(draggedSet(s, { kind: 'folder', id: 'f' }, 3).count).toBe(4);
  });

  it('drags an unselected card alone and selects it', () => {
    const s = sel({ assets: new Set([1, 2, 3]) });
    expect(draggedSet(s, { kind: 'asset', id: 9 }, 3)).toEqual({
      assets: [9],
      folders: [],
      selectAll: false,
      count: 1,
      select: { kind: 'asset', id: 9 },
    });
    expect(draggedSet(s, { kind: 'folder', id: 'g' }, 3).folders).toEqual(['g']);
  });

  it('with select-all counts the effective selection plus the folders, and a deselected card is dragged alone', () => {
    const s = sel({ selectAll: true, assets: new Set([1, 2]), deselected: new Set([2]), folders: new Set(['f']) });
    const pressed = draggedSet(s, { kind: 'asset', id: 70 }, 99_999);
    expect(pressed).toMatchObject({ assets: [1, 70], selectAll: true, count: 100_000, select: null });
    expect(draggedSet(s, { kind: 'asset', id: 2 }, 99_999).select).toEqual({ kind: 'asset', id: 2 });
  });

  it.each([
    [1, '1 item'],
    [2, '2 items'],
    [0, '0 items'],
    [500001, '500001 items'],
  ])('the ghost of %i reads "%s"', (n, text) => expect(ghostText(n)).toBe(text));
});

afterEach(() => vi.useRealTimers());

function fakePage(hit: HitElement | null) {
  const log: string[] = [];
  let under = hit;
  const page: DragPage = {
    enabled: () => true,
    pick: (c) => ({
      assets: c.kind === 'asset' ? [c.id] : [],
      folders: c.kind === 'folder' ? [c.id] : [],
      selectAll: false,
      count: 1,
      select: null,
    }),
    hitAt: () => under,
    showGhost: (text, at) => log.push(`ghost ${text} ${at.x},${at.y}`),
    moveGhost: (at) => log.push(`move ${at.x},${at.y}`),
    removeGhost: () => log.push('unghost'),
    markDragged: (s) => log.push(s ? 'fade' : 'unfade'),
    setHighlight: (el, on) =>
      log.push(`${on ? 'hi' : 'lo'} ${el.getAttribute('data-node-id') ?? el.getAttribute('data-folder-id')}`),
    setDragOver: (v) => log.push(`over ${v.targetId} ${v.zone}`),
    expand: (id) => log.push(`expand ${id}`),
    clock: pageClock,
  };
  return { page, log, point: (el: HitElement | null) => (under = el) };
}

describe('a card drag', () => {
  it('starts only past 5 px with the button held', () => {
    const f = fakePage(null);
    const s = new CardDragSession(f.page);
    s.pointerDown({ kind: 'asset', id: 1 }, 0, { x: 10, y: 10 });
    s.pointerMove({ x: 15, y: 5 }, 1);
    expect(s.dragging).toBe(false);
    s.pointerMove({ x: 16, y: 10 }, 1);
    expect(s.dragging).toBe(true);
    expect(f.log).toEqual(['ghost 1 item 28,22', 'fade']);
    // A plain press ends without a drop and leaves the click alone.
    const t = new CardDragSession(f.page);
    t.pointerDown({ kind: 'asset', id: 1 }, 0, { x: 0, y: 0 });
    expect(t.release({ x: 3, y: 3 })).toBeNull();
    expect(t.takeClick()).toBe(false);
  });

  it('starts nothing from the middle button, off a card, or in the Projects workspace', () => {
    const f = fakePage(null);
    const s = new CardDragSession(f.page);
    s.pointerDown({ kind: 'asset', id: 1 }, 1, { x: 0, y: 0 });
    s.pointerMove({ x: 50, y: 50 }, 4);
    s.pointerDown(null, 0, { x: 0, y: 0 });
    s.pointerMove({ x: 50, y: 50 }, 1);
    f.page.enabled = () => false;
    s.pointerDown({ kind: 'asset', id: 1 }, 0, { x: 0, y: 0 });
    s.pointerMove({ x: 50, y: 50 }, 1);
    expect(s.dragging).toBe(false);
    expect(f.log).toEqual([]);
  });

  it('opens a tree row held for 500 ms, and a change of target cancels the timer and the marks', () => {
    vi.useFakeTimers();
    const f = fakePage(rowLabel);
    const s = new CardDragSession(f.page);
    s.pointerDown({ kind: 'folder', id: 'col-x' }, 0, { x: 0, y: 100 });
    s.pointerMove({ x: 0, y: 120 }, 1);
    vi.advanceTimersByTime(400);
    s.pointerMove({ x: 0, y: 105 }, 1); // same row, now its top quarter
    vi.advanceTimersByTime(100);
    expect(f.log.slice(2)).toEqual([
      'hi col-b',
      'over col-b inside',
      'move 12,117',
      'over col-b before',
      'expand col-b',
    ]);
    f.log.length = 0;
    f.point(folder);
    s.pointerMove({ x: 0, y: 0 }, 1);
    f.point(row);
    s.pointerMove({ x: 0, y: 120 }, 1);
    f.point(elsewhere);
    s.pointerMove({ x: 0, y: 0 }, 1);
    vi.advanceTimersByTime(1000);
    expect(f.log).toEqual([
      'move 12,12',
      'lo col-b',
      'over null null',
      'hi col-f',
      'move 12,132',
      'lo col-f',
      'hi col-b',
      'over col-b inside',
      'move 12,12',
      'lo col-b',
      'over null null',
    ]);
  });

  it('hands the release point target to the drop, restores everything and swallows the click', () => {
    const f = fakePage(folder);
    const s = new CardDragSession(f.page);
    s.pointerDown({ kind: 'asset', id: 7 }, 2, { x: 0, y: 0 });
    s.pointerMove({ x: 0, y: 20 }, 2);
    f.log.length = 0;
    const end = s.release({ x: 0, y: 20 });
    expect(end?.set.assets).toEqual([7]);
    expect(end?.target).toMatchObject({ type: 'gallery-folder', id: 'col-f' });
    expect(f.log).toEqual(['lo col-f', 'unghost', 'unfade']);
    expect(s.dragging).toBe(false);
    expect(s.takeClick()).toBe(true);
    expect(s.takeClick()).toBe(false);
  });

  it('ends without a drop when a move arrives with no button held', () => {
    const f = fakePage(row);
    const s = new CardDragSession(f.page);
    s.pointerDown({ kind: 'asset', id: 7 }, 0, { x: 0, y: 0 });
    s.pointerMove({ x: 0, y: 120 }, 1);
    s.pointerMove({ x: 0, y: 120 }, 0);
    expect(s.dragging).toBe(false);
    expect(s.release({ x: 0, y: 120 })).toBeNull();
    expect(f.log.slice(-4)).toEqual(['lo col-b', 'over null null', 'unghost', 'unfade']);
  });
});
