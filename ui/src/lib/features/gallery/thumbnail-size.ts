// The gallery's card size: read from local storage, stepped by Ctrl+wheel.
export const THUMBNAIL_SIZE_KEY = 'orlix-thumbnail-size';
export const DEFAULT_THUMBNAIL_SIZE = 200;
export const MIN_THUMBNAIL_SIZE = 100;
export const MAX_THUMBNAIL_SIZE = 800;
export const THUMBNAIL_STEP = 10;

// A stored number from 100 to 800 is used; anything else gives 200.
export function parseThumbnailSize(stored: string | null | undefined): number {
  if (stored == null || stored.trim() === '') return DEFAULT_THUMBNAIL_SIZE;
  const n = Number(stored);
  return Number.isFinite(n) && n >= MIN_THUMBNAIL_SIZE && n <= MAX_THUMBNAIL_SIZE ? n : DEFAULT_THUMBNAIL_SIZE;
}

// One Ctrl+wheel event: a wheel down makes the cards smaller, up larger.
export function steppedThumbnailSize(size: number, deltaY: number): number {
  if (deltaY === 0) return size;
  const next = deltaY > 0 ? size - THUMBNAIL_STEP : size + THUMBNAIL_STEP;
  return Math.min(MAX_THUMBNAIL_SIZE, Math.max(MIN_THUMBNAIL_SIZE, next));
}

// One Ctrl+wheel gesture: the scroll position (as a fraction of its range) and the column
// count at its first event. At its end the position is restored only when the columns changed.
export class ResizeGesture {
  private start: { fraction: number; columns: number } | null = null;

  get active(): boolean {
    return this.start !== null;
  }

  begin(fraction: number, columns: number): void {
    if (!this.start) this.start = { fraction, columns };
  }

  // The fraction to scroll back to, or null to leave the position.
  end(columns: number): number | null {
    const s = this.start;
    this.start = null;
    return s && s.columns !== columns ? s.fraction : null;
  }
}
