// How fast the grid's viewport moves, told from the places and times it is seen at. The grid
// asks for the cards of a place only where the user can read them: once the scroll rests, or
// while it moves slowly enough that the cards it passes can be followed. A thumb drag, an
// animated End or Home, or a fast fling passes places no one reads; asking for each of them
// would only queue answers behind the place the scroll ends at.

// Slower than one viewport height per this many milliseconds, the cards can be followed.
export const READABLE_VIEWPORT_MS = 100;

// "unknown" until two places of one scroll have been seen.
export type Pace = 'unknown' | 'slow' | 'fast';

export class ScrollPace {
  #last: { offset: number; at: number } | null = null;
  #pace: Pace = 'unknown';

  get pace(): Pace {
    return this.#pace;
  }

  // The place a scroll event found the viewport at (its virtual offset, its height) and when.
  // A first place tells nothing of the speed: a scroll that starts slowly may be the start of
  // an animated jump. A place seen at the same moment as the one before, elsewhere, moved
  // faster than any reader.
  sample(offset: number, viewport: number, at: number): Pace {
    const last = this.#last;
    this.#last = { offset, at };
    if (!last) return (this.#pace = 'unknown');
    const moved = Math.abs(offset - last.offset);
    if (moved === 0) return this.#pace;
    const elapsed = Math.max(0, at - last.at);
    return (this.#pace = moved * READABLE_VIEWPORT_MS > Math.max(1, viewport) * elapsed ? 'fast' : 'slow');
  }

  // The scroll came to rest: the next one starts unknown again.
  rest(): void {
    this.#last = null;
    this.#pace = 'unknown';
  }
}
