// The gallery grid's selection as it changes: clicks, Shift ranges by place (read from the core
// where places are not loaded), select-all with the ids of the view it was chosen in, the
// marquee, and what leaves with the assets. The rules of each step are the pure functions of
// `grid-selection.ts`; this class keeps the selection, the range being read and the marquee's
// press, and tells the page. It draws nothing: the grid hands it the click order and its cells.
import type { IdPlaces } from '../../repo/core-repo';
import {
  applyMarquee,
  clickSelect,
  emptySelection,
  explicitAssets,
  hasSelection,
  loadedRange,
  prePressOf,
  rangeSelection,
  selectEverything,
  shiftRange,
  withoutAssets,
  type ClickEntry,
  type ClickOrder,
  type GridSelection,
  type Modifiers,
  type PlaceRange,
  type PrePress,
} from './grid-selection';
import { SELECT_ALL_CAP } from './page-query';
import {
  ChosenView,
  chosenCount,
  resolveSelectionForAction,
  RANGE_FAILED_TITLE,
  rangeFailedText,
  TOO_LARGE_MESSAGE,
  TOO_LARGE_TITLE,
  type Chosen,
} from './selection-resolve';

// The view a selection is made in: a key that changes with it (a range read for another view
// is dropped), and its asset ids, up to `limit` of them or a run of its places.
export interface SelectionView {
  key: string;
  ids: (limit: number, places?: IdPlaces) => Promise<number[]>;
}

// The selection as the other panels read it.
export interface PublishedSelection {
  assets: number[];
  folders: string[];
  virtual: { selectAllMode: boolean; totalCount: number | null; deselectedAssetIds: number[] };
}

export interface SelectorSources {
  // The click order as the grid stands: the shown folders, then the result's places.
  order: () => ClickOrder & { indexOf(entry: ClickEntry): number };
  // The card drawn in grid cell `cell`, if it can be selected (the marquee's hits).
  entryAt: (cell: number) => ClickEntry | null;
  // How many assets the result holds, null before its first page.
  total: () => number | null;
  view: () => SelectionView;
  publish: (s: PublishedSelection) => void;
  // Says why a selection cannot be made or acted on.
  tooLarge: (title: string, message: string) => void;
  // The selection turned from none to some, or back.
  changed: (d: { hasSelection: boolean; folderCount: number; assetCount: number }) => void;
  initialFolders?: readonly string[];
}

export class GridSelector {
  current = $state.raw<GridSelection>(emptySelection());
  // Whether a Shift range is being read from the core.
  rangePending = $state(false);

  readonly #s: SelectorSources;
  // The Shift ranges: a range overtaken by another change of the selection is dropped.
  #range = 0;
  #hadSelection = false;
  // The view of the select-all on, read when it was chosen.
  #chosen: ChosenView | null = null;
  // What each card was before a Ctrl marquee began, and whether it is one.
  #pre: PrePress | null = null;
  #marqueeCtrl = false;

  constructor(sources: SelectorSources) {
    this.#s = sources;
    if (sources.initialFolders?.length)
      this.current = { ...emptySelection(), folders: new Set(sources.initialFolders) };
  }

  // Every change of the selection drops a Shift range still being read.
  set(next: GridSelection): void {
    this.#range++;
    this.rangePending = false;
    this.#apply(next);
  }

  #apply(next: GridSelection): void {
    if (next === this.current) return;
    if (!next.selectAll) this.#chosen = null;
    else if (!this.current.selectAll) this.#choose();
    this.current = next;
    this.publish();
  }

  // A select-all is resolved as it is chosen: the ids of the view as it stands now, which an
  // action on it works on and checks again when it starts.
  #choose(): ChosenView {
    const view = this.#s.view();
    this.#chosen = new ChosenView((limit) => view.ids(limit));
    return this.#chosen;
  }

  publish(): void {
    const s = this.current;
    const assets = explicitAssets(s);
    this.#s.publish({
      assets,
      folders: [...s.folders],
      virtual: { selectAllMode: s.selectAll, totalCount: this.#s.total(), deselectedAssetIds: [...s.deselected] },
    });
    const has = hasSelection(s);
    if (has !== this.#hadSelection) {
      this.#hadSelection = has;
      this.#s.changed({ hasSelection: has, folderCount: s.folders.size, assetCount: assets.length });
    }
  }

  // A click on a card. It selects whether or not an action runs: only the actions wait for one
  // another.
  click(entry: ClickEntry | null, m: Modifiers): void {
    if (!entry) return;
    const order = this.#s.order();
    const index = order.indexOf(entry);
    const range = m.shift ? shiftRange(this.current, order, index) : null;
    if (!range) return this.set(clickSelect(this.current, order, index, m));
    const loaded = loadedRange(order, range);
    if (loaded) return this.set(rangeSelection(range, loaded));
    void this.#selectPlaces(range);
  }

  // A range over places not all loaded: its ids are read from the core by place, as the view
  // stands at the click. More than one action may change is refused, as a select-all is.
  async #selectPlaces(range: PlaceRange): Promise<void> {
    const n = ++this.#range;
    this.rangePending = false;
    if (range.count > SELECT_ALL_CAP) {
      this.#s.tooLarge(TOO_LARGE_TITLE, TOO_LARGE_MESSAGE);
      return;
    }
    const view = this.#s.view();
    this.rangePending = true;
    try {
      const ids = await view.ids(SELECT_ALL_CAP, { from: range.first, count: range.count });
      if (n !== this.#range) return;
      if (this.#s.view().key !== view.key) {
        console.warn('[AssetGrid] The view changed while its range was read; the selection stays.');
        return;
      }
      this.#apply(rangeSelection(range, ids));
    } catch (e) {
      if (n !== this.#range) return;
      console.error('[AssetGrid] Failed to resolve the range:', e);
      this.#s.tooLarge(RANGE_FAILED_TITLE, rangeFailedText(e instanceof Error ? e.message : String(e)));
    } finally {
      if (n === this.#range) this.rangePending = false;
    }
  }

  selectAll(): void {
    this.set(selectEverything(this.#s.order(), this.#s.total()));
  }

  // The background menu's "Select All Assets".
  selectAllAssets(): void {
    this.set(selectEverything(this.#s.order(), this.#s.total(), false));
  }

  clear(): void {
    if (!hasSelection(this.current) && this.current.anchor === null) return;
    this.set(emptySelection());
  }

  // Clears the selection an action was chosen on, unless the user has chosen another since.
  clearIfStill(chosen: GridSelection): void {
    if (this.current === chosen || sameSelection(this.current, chosen)) this.clear();
  }

  escape(): void {
    if (hasSelection(this.current)) this.set(emptySelection());
  }

  // The grid turns to another folder: nothing is selected, and the page hears so even if it
  // knew.
  leave(): void {
    this.set(emptySelection());
    this.#s.changed({ hasSelection: false, folderCount: 0, assetCount: 0 });
  }

  // A new first page: a select-all meant the result before it. The grid publishes once the
  // page has come.
  dropSelectAll(): void {
    this.current = { ...this.current, selectAll: false, deselected: new Set() };
    this.#chosen = null;
  }

  // Assets that left the grid leave the selection too.
  remove(ids: ReadonlySet<number>): void {
    this.current = withoutAssets(this.current, ids);
    this.publish();
  }

  // Drops the selected assets no longer loaded (the pages removed them), outside select-all.
  keepLoaded(loaded: ReadonlyMap<number, unknown>): void {
    if (this.current.selectAll) return;
    const gone = new Set([...this.current.assets].filter((id) => !loaded.has(id)));
    if (gone.size) this.remove(gone);
  }

  // --- marquee ---

  beginMarquee(ctrl: boolean): void {
    this.#marqueeCtrl = ctrl;
    if (ctrl) this.#pre = prePressOf(this.current);
    else {
      this.#pre = null;
      this.set(emptySelection());
    }
  }

  // The grid cells under the marquee.
  coverMarquee(cells: Iterable<number>): void {
    const hits: ClickEntry[] = [];
    for (const cell of cells) {
      const e = this.#s.entryAt(cell);
      if (e) hits.push(e);
    }
    const next = applyMarquee(this.current, hits, this.#marqueeCtrl, this.#pre);
    if (!sameSelection(next, this.current)) this.set(next);
  }

  endMarquee(): void {
    this.#pre = null;
  }

  // --- what an action works on ---

  // The asset ids an action works on, or null when it must not run.
  resolve(): Promise<Chosen | null> {
    const s = this.current;
    return resolveSelectionForAction(
      { selectAll: s.selectAll, explicit: explicitAssets(s), deselected: s.deselected },
      { view: () => this.#chosen ?? this.#choose(), tooLarge: this.#s.tooLarge },
    );
  }

  // The number of assets a select-all's action works on, once its ids are read (when it was
  // chosen, or now); null without select-all or when they cannot be read.
  async chosenCount(): Promise<number | null> {
    const s = this.current;
    if (!s.selectAll) return null;
    return chosenCount(this.#chosen ?? this.#choose(), s.deselected);
  }
}

function sameSelection(a: GridSelection, b: GridSelection): boolean {
  const same = <T>(x: ReadonlySet<T>, y: ReadonlySet<T>) => x.size === y.size && [...x].every((v) => y.has(v));
  return (
    a.selectAll === b.selectAll &&
    same(a.folders, b.folders) &&
    same(a.assets, b.assets) &&
    same(a.deselected, b.deselected)
  );
}
