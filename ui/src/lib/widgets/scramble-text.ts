// The scrambling text of the panels: a new text settles from random characters over the
// duration. The frames write the element's text directly (many values animate at once, so
// nothing reactive runs per frame); a change mid-way starts from what is on screen, and the
// last frame writes the exact target.
import { easeOut, pageSources, scrambleFrame, type ScrambleSources } from './animated-count';

export const SCRAMBLE_TEXT_CHARS =
  'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%^&*()_+-=[]{}|;:,.<>?';
export const SCRAMBLE_TEXT_MS = 240;

export interface TextTarget {
  read(): string;
  write(text: string): void;
}

export class TextScramble {
  readonly #target: TextTarget;
  readonly #sources: ScrambleSources;
  #goal: string | null = null;
  #frameId: unknown = null;

  constructor(target: TextTarget, sources: ScrambleSources = pageSources) {
    this.#target = target;
    this.#sources = sources;
  }

  set(text: string, duration: number = SCRAMBLE_TEXT_MS): void {
    if (text === this.#goal) return;
    const first = this.#goal === null;
    this.#goal = text;
    this.destroy();
    const target = this.#target;
    const sources = this.#sources;
    const from = target.read();
    if (first || from === text || duration <= 0) {
      target.write(text);
      return;
    }
    const start = sources.now();
    const step = () => {
      const p = Math.min(1, (sources.now() - start) / duration);
      if (p >= 1) {
        this.#frameId = null;
        target.write(text);
        return;
      }
      target.write(scrambleFrame(from, text, easeOut(p), sources.random, SCRAMBLE_TEXT_CHARS));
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

// The element action: `use:scrambleTo={{ text, duration }}`.
export function scrambleTo(node: HTMLElement, params: { text: string; duration?: number }) {
  const scramble = new TextScramble({ read: () => node.textContent ?? '', write: (t) => (node.textContent = t) });
  scramble.set(params.text, params.duration);
  return {
    update(next: { text: string; duration?: number }) {
      scramble.set(next.text, next.duration);
    },
    destroy: scramble.destroy,
  };
}
