// The box the user draws over the Tags panel's empty space to select chips: it starts after
// a move of more than 5 px, scrolls the list near its edges, and selects every chip whose
// estimated rectangle it touches (with Ctrl or Meta, flipping those under it instead).
import { animationClock, type Clock } from '../../core/clock';
import {
  autoScrollSpeed,
  marqueeBox,
  marqueeRadius,
  rectBetween,
  type Point,
  type Rect,
} from '../../widgets/virtual-grid/geometry';
import type { ChipRect } from './tags-logic';

export const MARQUEE_START_PX = 5;
export const EDGE_ZONE_PX = 50;
export const MAX_SCROLL_PX = 10;
export const MARQUEE_CLICK_GUARD_MS = 100;

// The chips a box (content coordinates) overlaps; touching edges count.
export function marqueeHits(rects: readonly ChipRect[], box: Rect): Set<number> {
  const hits = new Set<number>();
  for (const r of rects) {
    if (r.left <= box.right && r.left + r.width >= box.left && r.top <= box.bottom && r.top + r.height >= box.top)
      hits.add(r.id);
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

const scrollOf = (el: HTMLElement): Point => ({ x: el.scrollLeft, y: el.scrollTop });
const toContent = (el: HTMLElement, p: Point): Point => {
  const r = el.getBoundingClientRect();
  return { x: p.x - r.left + el.scrollLeft, y: p.y - r.top + el.scrollTop };
};

// One panel's marquee: the press, the box drawn so far, the scroll loop and the click guard are
// its own.
export class TagsMarquee {
  readonly #host: MarqueeHost;
  readonly #clock: Pick<Clock, 'frame' | 'cancelFrame' | 'now'>;
  readonly #body: () => Pick<HTMLElement, 'classList'> | null;
  #start: Point | null = null; // content coordinates
  #pressAt: Point | null = null; // viewport coordinates
  #pointer: Point = { x: 0, y: 0 };
  #current: Point = { x: 0, y: 0 };
  #before: Set<number> | null = null;
  #active = false;
  #dirty = false;
  #lastScroll: Point = { x: 0, y: 0 };
  #loop: unknown = null;
  #guardUntil = 0;

  constructor(host: MarqueeHost) {
    this.#host = host;
    this.#clock = host.clock ?? animationClock;
    this.#body = host.body ?? (() => document.body);
  }

  #drawBox(el: HTMLElement): void {
    const box = this.#host.box();
    const start = this.#start;
    if (!box || !start) return;
    const r = el.getBoundingClientRect();
    const b = marqueeBox(start, this.#current, scrollOf(el), {
      left: r.left,
      top: r.top,
      width: el.clientWidth,
      height: el.clientHeight,
    });
    box.style.display = 'block';
    box.style.transform = `translate(${b.x}px, ${b.y}px)`;
    box.style.width = `${b.width}px`;
    box.style.height = `${b.height}px`;
    box.style.borderRadius = marqueeRadius(b);
  }

  #applySelection(): void {
    if (!this.#start) return;
    this.#host.select(
      marqueeSelection(marqueeHits(this.#host.rects(), rectBetween(this.#start, this.#current)), this.#before),
    );
  }

  readonly #tick = (): void => {
    this.#loop = null;
    const el = this.#host.scroller();
    if (!this.#active || !el) return;
    const r = el.getBoundingClientRect();
    const speed = autoScrollSpeed({
      pointer: this.#pointer,
      container: { left: r.left, top: r.top, width: el.clientWidth, height: el.clientHeight },
      scroll: scrollOf(el),
      maxScroll: { x: el.scrollWidth - el.clientWidth, y: el.scrollHeight - el.clientHeight },
      zone: EDGE_ZONE_PX,
      maxSpeed: MAX_SCROLL_PX,
    });
    if (speed.x !== 0 || speed.y !== 0) {
      el.scrollBy(speed.x, speed.y);
      this.#current = toContent(el, this.#pointer);
      this.#dirty = true;
    }
    this.#drawBox(el);
    const scroll = scrollOf(el);
    if (this.#dirty || scroll.x !== this.#lastScroll.x || scroll.y !== this.#lastScroll.y) {
      this.#applySelection();
      this.#dirty = false;
    }
    this.#lastScroll = scroll;
    this.#loop = this.#clock.frame(this.#tick);
  };

  #stopLoop(): void {
    if (this.#loop !== null) this.#clock.cancelFrame(this.#loop);
    this.#loop = null;
  }

  #end(): void {
    this.#stopLoop();
    this.#active = false;
    this.#start = null;
    this.#pressAt = null;
    this.#before = null;
    const box = this.#host.box();
    if (box) box.style.display = 'none';
    this.#body()?.classList.remove('drag-selecting');
  }

  // A primary press on the list's empty space: with Ctrl or Meta the selection is kept to
  // be flipped, else it is cleared.
  press(e: PointerEvent): boolean {
    const host = this.#host;
    const el = host.scroller();
    if (!el) return false;
    const onScrollbar = e.clientX - el.getBoundingClientRect().left >= el.clientWidth;
    if (!startsMarquee(e.target as Element | null, e.button, onScrollbar)) return false;
    const pressAt = { x: e.clientX, y: e.clientY };
    this.#pressAt = pressAt;
    this.#pointer = pressAt;
    this.#start = toContent(el, pressAt);
    this.#current = this.#start;
    this.#before = e.ctrlKey || e.metaKey ? new Set(host.selected()) : null;
    if (!this.#before) host.select(new Set());
    return true;
  }

  move(e: PointerEvent): void {
    const pressAt = this.#pressAt;
    if (!pressAt) return;
    const el = this.#host.scroller();
    if (!el) return;
    const pointer = { x: e.clientX, y: e.clientY };
    this.#pointer = pointer;
    if (!this.#active) {
      if (Math.hypot(pointer.x - pressAt.x, pointer.y - pressAt.y) <= MARQUEE_START_PX) return;
      this.#active = true;
      this.#body()?.classList.add('drag-selecting');
      this.#lastScroll = scrollOf(el);
      this.#loop = this.#clock.frame(this.#tick);
    }
    this.#current = toContent(el, pointer);
    this.#dirty = true;
  }

  // The list scrolled for another reason (the wheel) while the box is drawn.
  scrolled(): void {
    const el = this.#host.scroller();
    if (!this.#active || !el) return;
    this.#current = toContent(el, this.#pointer);
    this.#dirty = true;
  }

  release(): void {
    if (!this.#pressAt) return;
    if (this.#active) {
      const el = this.#host.scroller();
      if (el) this.#current = toContent(el, this.#pointer);
      this.#applySelection();
      this.#guardUntil = this.#clock.now() + MARQUEE_CLICK_GUARD_MS;
    }
    this.#end();
  }

  swallowsClick(): boolean {
    return this.#clock.now() < this.#guardUntil;
  }

  destroy(): void {
    this.#end();
  }
}
