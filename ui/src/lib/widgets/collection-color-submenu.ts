// The colour submenu's behaviour: the colour it shows as hexadecimal text and as hue,
// saturation and lightness, the slider gradients, and when a colour is applied (a swatch at
// once, a slider 120 ms after its last move or at once on release). A refused colour puts the
// colour the collections kept back on show.
import { writable, type Readable, type Writable } from 'svelte/store';
import { hexToHsl, hslToHex, isValidHex, normalizeHex, type Hsl } from './color';
import { Delay } from './timers';

export const DEFAULT_COLOR = '#9ca3af';
export const SLIDE_APPLY_MS = 120;

export interface ColorSubmenuProps {
  collectionIds: string[];
  initialColor: string;
}

// The props a menu item's `getProps` answered, made safe: the string ids, and a valid colour
// (else the default).
export function colorSubmenuProps(raw: Record<string, unknown> | null | undefined): ColorSubmenuProps {
  const ids = Array.isArray(raw?.collectionIds)
    ? raw.collectionIds.filter((id): id is string => typeof id === 'string' && id !== '')
    : [];
  const color =
    typeof raw?.initialColor === 'string' && isValidHex(raw.initialColor.trim())
      ? normalizeHex(raw.initialColor)
      : DEFAULT_COLOR;
  return { collectionIds: ids, initialColor: color };
}

export interface PickerState extends Hsl {
  hex: string;
}

export type Channel = 'h' | 's' | 'l';

export interface PickerSources {
  collectionIds: readonly string[];
  initialColor: string;
  // The store's colour change for the ids.
  apply(ids: readonly string[], color: string): Promise<unknown>;
  // The colour the acted-on collections show now (after a refusal), or null for none.
  storedColor(): string | null;
}

const stateOf = (hex: string): PickerState => ({ hex, ...hexToHsl(hex) });

// One submenu's picker: the colour shown, the slider's pending apply and whether a colour
// still waits for it are its own.
export class ColorPicker {
  readonly #sources: PickerSources;
  #state: PickerState;
  readonly #view: Writable<PickerState>;
  readonly subscribe: Readable<PickerState>['subscribe'];
  readonly #pending = new Delay(SLIDE_APPLY_MS, () => void this.#apply(this.#state.hex));
  #waiting = false;

  constructor(sources: PickerSources) {
    this.#sources = sources;
    this.#state = stateOf(sources.initialColor);
    this.#view = writable(this.#state);
    this.subscribe = this.#view.subscribe;
  }

  #show(next: PickerState): void {
    this.#view.set((this.#state = next));
  }

  async #apply(hex: string): Promise<void> {
    const sources = this.#sources;
    this.#waiting = false;
    this.#pending.cancel();
    try {
      await sources.apply(sources.collectionIds, hex);
    } catch (e) {
      console.error('[CollectionColorSubmenu] Failed to set color:', e);
      // What the collections kept shows again, unless the user has moved on meanwhile.
      if (this.#state.hex === hex && !this.#waiting) this.#show(stateOf(sources.storedColor() ?? sources.initialColor));
    }
  }

  // A slider moved: the colour shows at once and is applied once the slider rests.
  slide(channel: Channel, value: number): void {
    const state = this.#state;
    const hsl = { h: state.h, s: state.s, l: state.l, [channel]: value };
    this.#show({ ...hsl, hex: hslToHex(hsl.h, hsl.s, hsl.l) });
    this.#waiting = true;
    this.#pending.start();
  }

  // The slider let go: applied at once.
  release(): Promise<void> {
    return this.#apply(this.#state.hex);
  }

  // A swatch: shown and applied at once.
  choose(hex: string): Promise<void> {
    this.#show(stateOf(normalizeHex(hex)));
    return this.#apply(this.#state.hex);
  }

  // The submenu goes: a colour still waiting for its slider to rest is applied, not lost. The
  // view hands this on as its effect's teardown.
  destroy = (): void => {
    if (this.#waiting) void this.#apply(this.#state.hex);
  };
}

// The tracks behind the three sliders.
export function sliderGradients({ h, s, l }: Hsl): { hue: string; saturation: string; lightness: string } {
  const stops = [0, 60, 120, 180, 240, 300, 360].map(
    (deg, i) => `hsl(${deg}, 100%, 50%) ${+((i * 100) / 6).toFixed(2)}%`,
  );
  return {
    hue: `linear-gradient(to right, ${stops.join(', ')})`,
    saturation: `linear-gradient(to right, hsl(${h}, 0%, ${l}%), hsl(${h}, 100%, ${l}%))`,
    lightness: `linear-gradient(to right, hsl(${h}, ${s}%, 0%), hsl(${h}, ${s}%, 50%), hsl(${h}, ${s}%, 100%))`,
  };
}

// Keys typed in the submenu stay there (the sliders' arrows, a swatch's Enter and Space),
// except Escape, which closes the menu.
export function keepsKey(key: string): boolean {
  return key !== 'Escape';
}

// An action: the element's keys go no further than it, as `keepsKey` says.
export function keepKeys(node: HTMLElement): { destroy(): void } {
  const stop = (e: KeyboardEvent) => {
    if (keepsKey(e.key)) e.stopPropagation();
  };
  node.addEventListener('keydown', stop);
  return { destroy: () => node.removeEventListener('keydown', stop) };
}

// The first colour set among the acted-on collections, or null.
export function storedColorOf(
  records: readonly { id: string; color?: string | null }[],
  ids: readonly string[],
): string | null {
  const byId = new Map(records.map((r) => [r.id, r.color]));
  for (const id of ids) {
    const color = byId.get(id);
    if (typeof color === 'string' && isValidHex(color)) return normalizeHex(color);
  }
  return null;
}
