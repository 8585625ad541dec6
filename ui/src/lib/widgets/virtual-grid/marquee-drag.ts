// The gallery's marquee as a pointer gesture: where a press starts one, when it becomes a
// drawn box, and its points in content coordinates (the grid's virtual scroll space).
import { animationClock, type Clock } from '../../core/clock';
import {
  autoScrollSpeed,
  hitTestGrid,
  marqueeBox,
  marqueeRadius,
  rectBetween,
  type HitGeometry,
  type Point,
  type ViewRect,
} from './geometry';

export const MARQUEE_THRESHOLD_PX = 5;
export const POINTER_COALESCE_MS = 8;
export const MARQUEE_ZONE_PX = 50;
export const MARQUEE_MAX_SPEED = 30;

// A press on the grid background (the scroll element or its phantom, outside every card)
// with the primary or secondary button.
export function startsMarquee(
  button: number,
  target: EventTarget | null,
  background: readonly (EventTarget | null)[],
): boolean {
  return (button === 0 || button === 2) && target !== null && background.includes(target);
}

export function pastThreshold(from: Point, to: Point): boolean {
  return Math.abs(to.x - from.x) > MARQUEE_THRESHOLD_PX || Math.abs(to.y - from.y) > MARQUEE_THRESHOLD_PX;
}

// A viewport point in content coordinates: minus the element's origin, plus the scroll offset.
export function contentPoint(client: Point, origin: Point, scroll: Point): Point {
  return { x: client.x - origin.x + scroll.x, y: client.y - origin.y + scroll.y };
}

// Pointer moves closer together than 8 ms only store the position.
export class MoveCoalescer {
  #last = -Infinity;

  admit(now: number): boolean {
    if (now - this.#last < POINTER_COALESCE_MS) return false;
    this.#last = now;
    return true;
  }
}

export interface DrawnBox {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: string;
}

// What a marquee reads of the page and does to it.
export interface MarqueePage {
  // The scroll element's viewport rectangle, or null once it has left the document.
  scroller: () => ViewRect | null;
  // The viewport rectangle the box is drawn in (the grid region).
  region: () => ViewRect;
  view: () => { offset: number; maxOffset: number };
  scrollBy: (delta: number) => void;
  geometry: () => HitGeometry;
  // The selection's side: a press begins, the covered cells change, the marquee ends.
  begin: (ctrl: boolean) => void;
  cover: (indices: Set<number>) => void;
  end: () => void;
  drawBox: (box: DrawnBox | null) => void;
  setDragging: (on: boolean) => void;
  // The frames the auto-scroll runs on.
  clock: Pick<Clock, 'frame' | 'cancelFrame'>;
}

// One marquee gesture at a time: a press on the background prepares it, a move past 5 px
// shows the box and starts the auto-scroll frames, every frame in which the pointer or the
// scroll offset moved applies the covered cards, and the release ends it (the click that
// follows is swallowed).
export class MarqueeSession {
  #press: { start: Point; client: Point; shown: boolean } | null = null;
  #frameId: unknown = null;
  #lastOffset = -1;
  #dirty = false;
  #swallowClick = false;
  readonly #coalescer = new MoveCoalescer();
  readonly #p: MarqueePage;

  constructor(page: MarqueePage) {
    this.#p = page;
  }

  get active(): boolean {
    return this.#press !== null;
  }

  #contentAt(client: Point, rect: ViewRect): Point {
    return contentPoint(client, { x: rect.left, y: rect.top }, { x: 0, y: this.#p.view().offset });
  }

  pointerDown(
    button: number,
    target: EventTarget | null,
    background: readonly (EventTarget | null)[],
    client: Point,
    ctrl: boolean,
  ): void {
    this.#swallowClick = false;
    if (!startsMarquee(button, target, background)) return;
    const rect = this.#p.scroller();
    if (!rect) return;
    this.#press = { start: this.#contentAt(client, rect), client, shown: false };
    this.#p.begin(ctrl);
  }

  pointerMove(client: Point, buttons: number, time: number): void {
    const press = this.#press;
    if (!press) return;
    if (buttons === 0) {
      console.log('[RectSelect] ABORT move: buttons=0 (mouse released mid-drag)');
      this.release();
      return;
    }
    press.client = client;
    if (!this.#coalescer.admit(time)) return;
    if (!press.shown) {
      const rect = this.#p.scroller();
      if (!rect || !pastThreshold(press.start, this.#contentAt(client, rect))) return;
      press.shown = true;
      this.#p.setDragging(true);
      this.#lastOffset = this.#p.view().offset;
      this.#frameId = this.#p.clock.frame(() => this.#tick());
    }
    this.#update();
  }

  // The scroll element scrolled for another reason: the box follows at the next frame.
  scrolled(): void {
    if (this.#press?.shown) this.#dirty = true;
  }

  #update(): void {
    const press = this.#press;
    if (!press) return;
    const rect = this.#p.scroller();
    if (!rect) {
      console.log('[RectSelect] COLLISION: gridElement missing/disconnected, stopping');
      this.release();
      return;
    }
    const offset = this.#p.view().offset;
    const current = this.#contentAt(press.client, rect);
    const b = marqueeBox(press.start, current, { x: 0, y: offset }, rect);
    const region = this.#p.region();
    this.#p.drawBox({
      x: b.x + rect.left - region.left,
      y: b.y + rect.top - region.top,
      width: b.width,
      height: b.height,
      radius: marqueeRadius(b),
    });
    this.#p.cover(hitTestGrid(rectBetween(press.start, current), this.#p.geometry()));
  }

  #tick(): void {
    this.#frameId = null;
    const press = this.#press;
    if (!press?.shown) return;
    const rect = this.#p.scroller();
    if (!rect) {
      this.#update();
      return;
    }
    const v = this.#p.view();
    const speed = autoScrollSpeed({
      pointer: press.client,
      container: rect,
      scroll: { x: 0, y: v.offset },
      maxScroll: { x: 0, y: v.maxOffset },
      zone: MARQUEE_ZONE_PX,
      maxSpeed: MARQUEE_MAX_SPEED,
    });
    if (speed.y) this.#p.scrollBy(speed.y);
    const offset = this.#p.view().offset;
    if (speed.y || this.#dirty || offset !== this.#lastOffset) this.#update();
    this.#dirty = false;
    this.#lastOffset = offset;
    this.#frameId = this.#p.clock.frame(() => this.#tick());
  }

  release(): void {
    if (!this.#press) return;
    if (this.#press.shown) this.#swallowClick = true;
    this.#press = null;
    this.#p.drawBox(null);
    this.#p.end();
    this.#p.setDragging(false);
    if (this.#frameId !== null) this.#p.clock.cancelFrame(this.#frameId);
    this.#frameId = null;
  }

  // Whether a click is the one that ends a marquee (and is swallowed).
  takeClick(): boolean {
    const swallow = this.#swallowClick;
    this.#swallowClick = false;
    return swallow;
  }
}

// What a marquee needs of a drawn virtual grid (`VirtualGrid`'s exported functions).
export interface MarqueeGrid {
  scrollElement: () => HTMLElement | null;
  view: () => { offset: number; maxOffset: number };
  scrollByVirtual: (delta: number) => void;
  hitGeometry: (count: number) => HitGeometry;
}

// The grid's background: its scroll element and the phantom inside it.
export function gridBackground(grid: MarqueeGrid | undefined): (EventTarget | null)[] {
  const el = grid?.scrollElement();
  return el ? [el, el.firstElementChild] : [];
}

const rectOf = (el: Element): ViewRect => {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
};

// A marquee over a virtual grid on the page: the box is drawn in `region`, the body is marked
// while a box is shown, and the frames are the page's.
export function pageMarquee(
  grid: () => MarqueeGrid | undefined,
  region: () => Element,
  count: () => number,
  selection: Pick<MarqueePage, 'begin' | 'cover' | 'end' | 'drawBox'>,
): MarqueeSession {
  return new MarqueeSession({
    scroller: () => {
      const el = grid()?.scrollElement();
      return el?.isConnected ? rectOf(el) : null;
    },
    region: () => rectOf(region()),
    view: () => grid()?.view() ?? { offset: 0, maxOffset: 0 },
    scrollBy: (d) => grid()?.scrollByVirtual(d),
    geometry: () => grid()!.hitGeometry(count()),
    ...selection,
    setDragging: (on) => document.body.classList.toggle('drag-selecting', on),
    clock: animationClock,
  });
}
