// The lazy picture loader: one controller per picture (address, retries, error state) and one
// shared registry per page that decides when waiting pictures inside a scrolling grid may load.
//
// A picture inside a grid loads only once that grid has been still for QUIET_MS: no scroll or
// wheel event for half a second. A fling over thousands of cards thus
// starts no loads; the cards it stops on load together once it has rested.
import { pageClock, type Clock } from '../core/clock';
import { Timers, type TimerSlot } from './timers';

export const QUIET_MS = 500;
export const NEAR_PX = 300;
export const BATCH = 200;
export const RETRIES = 3;
export const GRID_ROOT_CLASS = 'virtual-grid-scroll';

// Delay before the n-th retry (n from 1): 450, 675 and 1012.5 ms.
export function retryDelay(n: number): number {
  return 300 * 1.5 ** n;
}

// An address with "t=" set to `version`, so that the web view fetches the file afresh.
export function withFreshness(url: string, version: number): string {
  const hash = url.indexOf('#');
  const base = hash >= 0 ? url.slice(0, hash) : url;
  const tail = hash >= 0 ? url.slice(hash) : '';
  return `${base}${base.includes('?') ? '&' : '?'}t=${version}${tail}`;
}

const loadedAt = Date.now();
let serial = 0;

// The value of a picture's data-lazy-id: unique in the page.
export function nextLazyId(): string {
  return `lazy-${loadedAt}-${++serial}`;
}

// The part of the page's clock a picture uses.
export type PictureClock = Pick<Clock, 'now' | 'setTimeout' | 'clearTimeout'>;

export interface PictureView {
  // The address the picture element shows (null: the placeholder), and whether all tries failed.
  show(src: string | null, failed: boolean): void;
  // The picture no longer needs the visibility registry.
  settle(): void;
  onError(): void;
}

export interface PictureOptions {
  resolve(path: string): string | null;
  skipRetryOnError: () => boolean;
  hasErrorHandler: () => boolean;
}

// One picture's loading: which address to show, the forced retries of a failed file and the
// error state once they are spent.
export class LazyPicture {
  #path: string | null = null;
  #version = 0;
  #loaded = false;
  #loading = false;
  #failed = false;
  #retries = 0;
  readonly #view: PictureView;
  readonly #options: PictureOptions;
  readonly #clock: PictureClock;
  readonly #retry: TimerSlot;

  constructor(view: PictureView, options: PictureOptions, clock: PictureClock = pageClock) {
    this.#view = view;
    this.#options = options;
    this.#clock = clock;
    this.#retry = new Timers(clock).slot();
  }

  // A new path or version forgets the previous picture; answers whether anything changed.
  setSource(path: string | null, version = 0): boolean {
    if (path === this.#path && version === this.#version) return false;
    this.#path = path;
    this.#version = version;
    this.#loaded = this.#loading = this.#failed = false;
    this.#retries = 0;
    this.#retry.cancel();
    this.#view.show(null, false);
    return true;
  }

  // Whether a load would do anything now.
  get wanted(): boolean {
    return this.#path !== null && !this.#loaded && !this.#loading && !this.#failed;
  }

  load(force = false): void {
    if (!this.#path) {
      this.#view.show(null, false);
      return;
    }
    if ((this.#loaded || this.#loading) && !force) return;
    const url = this.#options.resolve(this.#path);
    if (!url) {
      this.#giveUp();
      return;
    }
    this.#loading = true;
    const t = force ? this.#clock.now() : this.#version;
    this.#view.show(t ? withFreshness(url, t) : url, false);
  }

  onLoad(): void {
    this.#loaded = true;
    this.#loading = this.#failed = false;
    this.#retries = 0;
    this.#view.settle();
  }

  onFailure(): void {
    this.#loading = false;
    if (this.#options.skipRetryOnError() && this.#options.hasErrorHandler()) {
      this.#giveUp();
      return;
    }
    if (this.#retries >= RETRIES) {
      this.#giveUp();
      return;
    }
    this.#retries += 1;
    const path = this.#path;
    this.#retry.start(retryDelay(this.#retries), () => {
      if (this.#path === path) this.load(true);
    });
  }

  dispose(): void {
    this.#retry.cancel();
  }

  #giveUp(): void {
    this.#loading = false;
    this.#failed = true;
    this.#view.show(null, true);
    this.#view.settle();
    this.#view.onError();
  }
}

// Whether a picture element's load or error report is about the address shown now. An element
// taken off the page (its path changed meanwhile) still reports its file's end; that report
// belongs to no picture shown now.
export function answersShown(
  el: { isConnected: boolean; getAttribute(name: string): string | null } | null,
  shown: string | null,
): boolean {
  return el !== null && el.isConnected && shown !== null && el.getAttribute('src') === shown;
}

// When a picture inside a grid is registered: its load function, whether it was reported
// visible, and whether its owner asked for it regardless of visibility.
interface Entry {
  root: Element;
  load: () => void;
  visible: boolean;
  wanted: boolean;
}

export interface Box {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

export interface RegistryPage extends PictureClock, Pick<Clock, 'frame'> {
  // Watches `root` for visibility of its pictures and for scrolling; answers how to observe.
  watch(
    root: Element,
    report: (el: Element, visible: boolean) => void,
    activity: () => void,
  ): (el: Element, on: boolean) => void;
  box(el: Element): Box;
}

// Where a picture is near enough to its grid's box to load: within NEAR_PX above or below,
// and horizontally inside it.
export function isNear(el: Box, root: Box): boolean {
  return (
    el.bottom >= root.top - NEAR_PX && el.top <= root.bottom + NEAR_PX && el.right >= root.left && el.left <= root.right
  );
}

// The page's pictures inside grids, waiting for the grid to rest.
export class LazyRegistry {
  readonly #entries = new Map<Element, Entry>();
  readonly #waiting = new Set<Element>();
  readonly #observers = new WeakMap<Element, (el: Element, on: boolean) => void>();
  #lastActivity = -Infinity;
  #scheduled = false;
  readonly #page: RegistryPage;

  constructor(page: RegistryPage) {
    this.#page = page;
  }

  register(el: Element, root: Element, load: () => void): void {
    this.#entries.set(el, { root, load, visible: false, wanted: false });
    this.#observer(root)(el, true);
  }

  // The owner wants the picture now (it may be seen or was asked to load at once): it loads
  // with the next batch once its grid rests.
  want(el: Element): void {
    const entry = this.#entries.get(el);
    if (!entry) return;
    entry.wanted = true;
    this.#waiting.add(el);
    this.#schedule();
  }

  unregister(el: Element): void {
    const entry = this.#entries.get(el);
    if (!entry) return;
    this.#entries.delete(el);
    this.#waiting.delete(el);
    this.#observers.get(entry.root)?.(el, false);
  }

  get size(): number {
    return this.#entries.size;
  }

  #observer(root: Element): (el: Element, on: boolean) => void {
    let observe = this.#observers.get(root);
    if (!observe) {
      observe = this.#page.watch(
        root,
        (el, visible) => this.#report(el, visible),
        () => this.#touch(),
      );
      this.#observers.set(root, observe);
    }
    return observe;
  }

  #touch(): void {
    this.#lastActivity = this.#page.now();
  }

  #report(el: Element, visible: boolean): void {
    const entry = this.#entries.get(el);
    if (!entry) return;
    entry.visible = visible;
    if (visible) this.#waiting.add(el);
    this.#schedule();
  }

  #schedule(): void {
    if (this.#scheduled) return;
    this.#scheduled = true;
    this.#page.frame(() => this.#process());
  }

  #process(): void {
    this.#scheduled = false;
    const rest = QUIET_MS - (this.#page.now() - this.#lastActivity);
    if (rest > 0) {
      this.#scheduled = true;
      this.#page.setTimeout(() => this.#process(), rest);
      return;
    }
    let taken = 0;
    for (const el of [...this.#waiting]) {
      if (taken === BATCH) break;
      taken += 1;
      this.#waiting.delete(el);
      const entry = this.#entries.get(el);
      if (!entry) continue;
      if (entry.wanted || entry.visible || isNear(this.#page.box(el), this.#page.box(entry.root))) entry.load();
    }
    if (this.#waiting.size > 0) this.#schedule();
  }
}

// How a picture starts loading, given its inputs and whether it sits in a grid.
export type Start = 'now' | 'when-still' | 'when-seen' | 'never';

export function startOf(shouldLoad: boolean, immediate: boolean, inGrid: boolean): Start {
  if (shouldLoad || immediate) return inGrid ? 'when-still' : 'now';
  return inGrid ? 'when-seen' : 'never';
}

// The registry's page: animation frames, an intersection observer per grid (NEAR_PX above and
// below) and the grid's scroll and wheel events as activity.
export function browserRegistryPage(): RegistryPage {
  return {
    ...pageClock,
    watch(root, report, activity) {
      const io = new IntersectionObserver(
        (entries) => {
          for (const e of entries) report(e.target, e.isIntersecting);
        },
        { root, rootMargin: `${NEAR_PX}px 0px`, threshold: 0 },
      );
      root.addEventListener('scroll', activity, { passive: true, capture: true });
      root.addEventListener('wheel', activity, { passive: true, capture: true });
      return (el, on) => (on ? io.observe(el) : io.unobserve(el));
    },
    box: (el) => el.getBoundingClientRect(),
  };
}

let shared: LazyRegistry | null = null;

export function lazyRegistry(): LazyRegistry {
  shared ??= new LazyRegistry(browserRegistryPage());
  return shared;
}
