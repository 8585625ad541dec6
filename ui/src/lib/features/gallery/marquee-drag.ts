// The gallery's marquee as a pointer gesture: where a press starts one, when it becomes a
// drawn box, and its points in content coordinates (the grid's virtual scroll space).
import type { Point } from '../../widgets/virtual-grid/geometry';

export const MARQUEE_THRESHOLD_PX = 5;
export const POINTER_COALESCE_MS = 8;
export const MARQUEE_ZONE_PX = 50;
export const MARQUEE_MAX_SPEED = 30;

// A press on the grid background (the scroll element or its phantom, outside every card)
// with the primary or secondary button.
export function startsMarquee(button: number, target: EventTarget | null, background: readonly (EventTarget | null)[]): boolean {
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
  private last = -Infinity;

  admit(now: number): boolean {
    if (now - this.last < POINTER_COALESCE_MS) return false;
    this.last = now;
    return true;
  }
}
