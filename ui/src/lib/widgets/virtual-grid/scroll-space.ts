// The grid's scroll space. Browsers cap an element's height (about 33.5 million px in both
// engines we ship on), and a million cards need more, so above CAP the phantom stays CAP high
// and the grid keeps its own virtual offset:
// - a scroll it did not make (a scrollbar drag or a click in the track) maps scrollTop
//   proportionally onto the virtual range;
// - wheel, keys and auto-scroll move the virtual offset one to one and re-anchor scrollTop
//   to the matching proportional place, so the thumb follows;
// - cells are placed relative to the viewport: a cell at virtual y sits at
//   scrollTop + (y - offset) inside the phantom.
// Below the cap every mapping is the identity. Every reader of a scroll position (rows drawn,
// page-size estimate, auto-fill, marquee, hit-test, resize fractions) goes through `offset`.

import type { ScrollTarget } from '../smooth-wheel';

export const SCROLL_CAP = 15_000_000;

// A scroll event within this distance of the position the grid set itself is its own echo.
const ECHO_PX = 1;

export class ScrollSpace {
  #virtualHeight = 0;
  #viewport = 0;
  #virtualOffset = 0;
  #anchoredTop: number | null = null;
  readonly #cap: number;

  constructor(cap = SCROLL_CAP) {
    this.#cap = cap;
  }

  // The laid-out content height and the viewport height. The virtual offset stays put (within
  // the new range); the caller then re-anchors the element with `scrollTo(offset)`.
  setExtent(virtualHeight: number, viewportHeight: number): void {
    this.#virtualHeight = Math.max(0, virtualHeight);
    this.#viewport = Math.max(0, viewportHeight);
    this.#virtualOffset = this.#clampVirtual(this.#virtualOffset);
    this.#anchoredTop = null;
  }

  get capped(): boolean {
    return this.#virtualHeight > this.#cap;
  }

  // The phantom's height in the document.
  get physicalHeight(): number {
    return this.capped ? this.#cap : this.#virtualHeight;
  }

  // The virtual scroll position: the content y at the viewport's top.
  get offset(): number {
    return this.#virtualOffset;
  }

  get maxOffset(): number {
    return Math.max(0, this.#virtualHeight - this.#viewport);
  }

  get #maxPhysical(): number {
    return Math.max(0, this.physicalHeight - this.#viewport);
  }

  #clampVirtual(v: number): number {
    return Math.min(Math.max(0, v), this.maxOffset);
  }

  // The physical scrollTop that stands for a virtual offset.
  scrollTopFor(offset: number): number {
    if (!this.capped) return offset;
    const max = this.maxOffset;
    return max > 0 ? (offset / max) * this.#maxPhysical : 0;
  }

  // A scroll event with the element's scrollTop: its own re-anchoring changes nothing, any
  // other position is a jump and maps proportionally. Answers the virtual offset.
  onScroll(scrollTop: number): number {
    if (!this.capped) {
      this.#virtualOffset = this.#clampVirtual(scrollTop);
      return this.#virtualOffset;
    }
    if (this.#anchoredTop !== null && Math.abs(scrollTop - this.#anchoredTop) <= ECHO_PX) return this.#virtualOffset;
    const maxP = this.#maxPhysical;
    this.#virtualOffset = maxP > 0 ? this.#clampVirtual((scrollTop / maxP) * this.maxOffset) : 0;
    this.#anchoredTop = scrollTop;
    return this.#virtualOffset;
  }

  // Wheel, keys and auto-scroll: moves the virtual offset by `delta` one to one. Answers the
  // scrollTop to set on the element (the caller sets it; its scroll event is then an echo).
  scrollBy(delta: number): number {
    return this.scrollTo(this.#virtualOffset + delta);
  }

  // Puts the virtual offset at `offset` ("Scroll to Top", restored fractions).
  scrollTo(offset: number): number {
    this.#virtualOffset = this.#clampVirtual(offset);
    const top = this.scrollTopFor(this.#virtualOffset);
    this.#anchoredTop = this.capped ? top : null;
    return top;
  }

  // Where a content y is placed inside the phantom, given the element's current scrollTop.
  placeY(contentY: number, scrollTop: number): number {
    return this.capped ? scrollTop + (contentY - this.#virtualOffset) : contentY;
  }

  // The scroll position as a fraction of its range, and back (kept across size changes).
  fraction(): number {
    const max = this.maxOffset;
    return max > 0 ? this.#virtualOffset / max : 0;
  }
}

// What smoothed wheel scrolling moves: the virtual offset, one to one, with `moveTo` putting
// the element where the offset stands (and echoing its scroll event).
export function virtualScrollTarget(space: ScrollSpace, moveTo: (offset: number) => void): ScrollTarget {
  return { top: () => space.offset, max: () => space.maxOffset, set: (offset) => moveTo(offset) };
}
