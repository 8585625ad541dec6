// The animated counter's scramble: when its short text changes, the characters churn into the
// new text for a moment. The frames write the element's text directly; nothing reactive runs
// per frame, and the last frame always writes the exact new text.
import { animationClock, type Clock } from '../core/clock';
import { shortNumber } from './short-number';

export const SCRAMBLE_CHARS = '0123456789KMGB.';
export const BASE_MS = 200;

export function countText(count: number | null | undefined): string {
  return shortNumber(count ?? 0);
}

// Short texts churn longer, so that a change of one digit is still seen.
export function scrambleDuration(base: number, text: string): number {
  if (text.length <= 2) return base * 1.5;
  if (text.length <= 4) return base;
  return base * 0.8;
}

export function easeOut(p: number): number {
  return 1 - (1 - p) ** 3;
}

// The text shown at eased progress `e` of a change from `from` to `to`: characters already
// right stay, the others settle with growing probability, the length slides between the two.
export function scrambleFrame(
  from: string,
  to: string,
  e: number,
  random: () => number,
  chars: string = SCRAMBLE_CHARS,
): string {
  const length = Math.round(from.length + (to.length - from.length) * e);
  const pick = () => chars[Math.floor(random() * chars.length)] ?? chars[0] ?? '0';
  let out = '';
  for (let i = 0; i < length; i++) {
    if (i >= to.length) out += pick();
    else if (from[i] === to[i] || random() < e) out += to[i];
    else out += pick();
  }
  return out;
}

// The animations' clock and the chance that picks a character.
export interface ScrambleSources extends Pick<Clock, 'frame' | 'cancelFrame' | 'now'> {
  random(): number;
}

export const pageSources: ScrambleSources = {
  frame: animationClock.frame,
  cancelFrame: animationClock.cancelFrame,
  now: animationClock.now,
  random: () => Math.random(),
};

// Drives one element's text: the first text is written at once, each change scrambles into
// the new text, and a change during a scramble starts over from the text it was heading for.
export class Scramble {
  readonly #write: (text: string) => void;
  readonly #base: number;
  readonly #sources: ScrambleSources;
  #target: string | null = null;
  #frameId: unknown = null;

  constructor(write: (text: string) => void, base = BASE_MS, sources: ScrambleSources = pageSources) {
    this.#write = write;
    this.#base = base;
    this.#sources = sources;
  }

  set(text: string): void {
    if (text === this.#target) return;
    const from = this.#target;
    this.#target = text;
    this.destroy();
    const write = this.#write;
    const sources = this.#sources;
    if (from === null) {
      write(text);
      return;
    }
    const start = sources.now();
    const duration = scrambleDuration(this.#base, text);
    const step = () => {
      const p = Math.min(1, (sources.now() - start) / duration);
      if (p >= 1) {
        this.#frameId = null;
        write(text);
        return;
      }
      write(scrambleFrame(from, text, easeOut(p), sources.random));
      this.#frameId = sources.frame(step);
    };
    this.#frameId = sources.frame(step);
  }

  // Stops the frames; the action hands this on as its own `destroy`.
  destroy = (): void => {
    if (this.#frameId !== null) this.#sources.cancelFrame(this.#frameId);
    this.#frameId = null;
  };
}

// The element action: `use:scrambleText={{ text, base }}`.
export function scrambleText(node: HTMLElement, params: { text: string; base?: number }) {
  const scramble = new Scramble((t) => (node.textContent = t), params.base ?? BASE_MS);
  scramble.set(params.text);
  return {
    update(next: { text: string; base?: number }) {
      scramble.set(next.text);
    },
    destroy: scramble.destroy,
  };
}
