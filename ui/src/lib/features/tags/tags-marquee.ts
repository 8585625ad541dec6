// The box the user draws over the Tags panel's empty space to select chips: it starts after
// a move of more than 5 px, scrolls the list near its edges, and selects every chip whose
// estimated rectangle it touches (with Ctrl or Meta, flipping those under it instead).
import { animationClock, type Clock } from '../../core/clock';
import { autoScrollSpeed, marqueeBox, marqueeRadius, rectBetween, type Point, type Rect } from '../../widgets/virtual-grid/geometry';
import type { ChipRect } from './tags-logic';

export const MARQUEE_START_PX = 5;
export const EDGE_ZONE_PX = 50;
export const MAX_SCROLL_PX = 10;
export const MARQUEE_CLICK_GUARD_MS = 100;

// The chips a box (content coordinates) overlaps; touching edges count.
export function marqueeHits(rects: readonly ChipRect[], box: Rect): Set<number> {
  const hits = new Set<number>();
  for (const r of rects) {
    if (r.left <= box.right && r.left + r.width >= box.left && r.top <= box.bottom && r.top + r.height >= box.top) hits.add(r.id);
  }
  return hits;
}

// The selection while the box is drawn: the chips under it, or with Ctrl or Meta the
// selection from before the press with those chips flipped.
export function marqueeSelection(hits: ReadonlySet<number>, before: ReadonlySet<number> | null): Set<number> {
  if (!before) return new Set(hits);
  const next = new Set(before);
  for (const id of hits) {
    if (next.has(id)) next.delete(id);
    else next.add(id);
  }
  return next;
}

// Where a press may start a box: on the list's own space, not on a chip, the box or the rail.
export function startsMarquee(target: Element | null, button: number, onScrollbar: boolean): boolean {
  if (button !== 0 || !target || onScrollbar) return false;
  return !target.closest('.tag-item, .tags-search, .tags-rail');
}

export interface MarqueeHost {
  scroller: () => HTMLElement | undefined;
  box: () => HTMLElement | undefined;
  rects: () => readonly ChipRect[];
  selected: () => ReadonlySet<number>;
  select: (ids: Set<number>) => void;
  clock?: Pick<Clock, 'frame' | 'cancelFrame' | 'now'>;
  body?: () => Pick<HTMLElement, 'classList'> | null;
}

export function createTagsMarquee(host: MarqueeHost) {
  const clock = host.clock ?? animationClock;
  const frame = (run: () => void) => clock.frame(run);
  const cancelFrame = (id: unknown) => clock.cancelFrame(id);
  const now = () => clock.now();
  const body = host.body ?? (() => document.body);
  let start: Point | null = null; // content coordinates
  let pressAt: Point | null = null; // viewport coordinates
  let pointer: Point = { x: 0, y: 0 };
  let current: Point = { x: 0, y: 0 };
  let before: Set<number> | null = null;
  let active = false;
  let dirty = false;
  let lastScroll: Point = { x: 0, y: 0 };
  let loop: unknown = null;
  let guardUntil = 0;

  const scrollOf = (el: HTMLElement): Point => ({ x: el.scrollLeft, y: el.scrollTop });
  const toContent = (el: HTMLElement, p: Point): Point => {
    const r = el.getBoundingClientRect();
    return { x: p.x - r.left + el.scrollLeft, y: p.y - r.top + el.scrollTop };
  };

  function drawBox(el: HTMLElement): void {
    const box = host.box();
    if (!box || !start) return;
    const r = el.getBoundingClientRect();
    const b = marqueeBox(start, current, scrollOf(el), { left: r.left, top: r.top, width: el.clientWidth, height: el.clientHeight });
    box.style.display = 'block';
    box.style.transform = `translate(${b.x}px, ${b.y}px)`;
    box.style.width = `${b.width}px`;
    box.style.height = `${b.height}px`;
    box.style.borderRadius = marqueeRadius(b);
  }

  function applySelection(): void {
    if (!start) return;
    host.select(marqueeSelection(marqueeHits(host.rects(), rectBetween(start, current)), before));
  }

  function tick(): void {
    loop = null;
    const el = host.scroller();
    if (!active || !el) return;
    const r = el.getBoundingClientRect();
    const speed = autoScrollSpeed({
      pointer,
      container: { left: r.left, top: r.top, width: el.clientWidth, height: el.clientHeight },
      scroll: scrollOf(el),
      maxScroll: { x: el.scrollWidth - el.clientWidth, y: el.scrollHeight - el.clientHeight },
      zone: EDGE_ZONE_PX,
      maxSpeed: MAX_SCROLL_PX,
    });
    if (speed.x !== 0 || speed.y !== 0) {
      el.scrollBy(speed.x, speed.y);
      current = toContent(el, pointer);
      dirty = true;
    }
    drawBox(el);
    const scroll = scrollOf(el);
    if (dirty || scroll.x !== lastScroll.x || scroll.y !== lastScroll.y) {
      applySelection();
      dirty = false;
    }
    lastScroll = scroll;
    loop = frame(tick);
  }

  function stopLoop(): void {
    if (loop !== null) cancelFrame(loop);
    loop = null;
  }

  function end(): void {
    stopLoop();
    active = false;
    start = null;
    pressAt = null;
    before = null;
    const box = host.box();
    if (box) box.style.display = 'none';
    body()?.classList.remove('drag-selecting');
  }

  return {
    // A primary press on the list's empty space: with Ctrl or Meta the selection is kept to
    // be flipped, else it is cleared.
    press(e: PointerEvent): boolean {
      const el = host.scroller();
      if (!el) return false;
      const onScrollbar = e.clientX - el.getBoundingClientRect().left >= el.clientWidth;
      if (!startsMarquee(e.target as Element | null, e.button, onScrollbar)) return false;
      pressAt = { x: e.clientX, y: e.clientY };
      pointer = pressAt;
      start = toContent(el, pressAt);
      current = start;
      before = e.ctrlKey || e.metaKey ? new Set(host.selected()) : null;
      if (!before) host.select(new Set());
      return true;
    },
    move(e: PointerEvent): void {
      if (!pressAt) return;
      const el = host.scroller();
      if (!el) return;
      pointer = { x: e.clientX, y: e.clientY };
      if (!active) {
        if (Math.hypot(pointer.x - pressAt.x, pointer.y - pressAt.y) <= MARQUEE_START_PX) return;
        active = true;
        body()?.classList.add('drag-selecting');
        lastScroll = scrollOf(el);
        loop = frame(tick);
      }
      current = toContent(el, pointer);
      dirty = true;
    },
    // The list scrolled for another reason (the wheel) while the box is drawn.
    scrolled(): void {
      const el = host.scroller();
      if (!active || !el) return;
      current = toContent(el, pointer);
      dirty = true;
    },
    release(): void {
      if (!pressAt) return;
      if (active) {
        const el = host.scroller();
        if (el) current = toContent(el, pointer);
        applySelection();
        guardUntil = now() + MARQUEE_CLICK_GUARD_MS;
      }
      end();
    },
    swallowsClick(): boolean {
      return now() < guardUntil;
    },
    destroy: end,
  };
}
