// An asset card's own behaviour: the picture it shows, the preview carousel with its delayed
// main-preview write, and the upload of a picture dropped on it. The card holds a copy of its
// record that these steps change (a new main preview, a new count); a record for another asset
// starts the card afresh.
import { pageClock, type Clock } from '../../../core/clock';
import { readonly, writable, type Readable, type Writable } from 'svelte/store';
import { isImageFile, uploadRefusal, UploadRefused, type UploadFile } from '../../../repo/uploads';
import { addedPicture } from '../../../repo/previews';
import { categoryPicture, categoryPictureUrl } from '../category-picture';
import type { CardRecord } from '../paging';
import { Timers } from '../../../widgets/timers';

export const MAIN_PREVIEW_DELAY_MS = 500;
export const NEW_PREVIEW_MAIN_DELAY_MS = 100;
export const COUNT_RULE_RESUME_MS = 1000;
export const NOTICE_MS = 4000;

export interface PreviewApi {
  getPreviews(assetId: number): Promise<string[]>;
  setPreview(assetId: number, path: string): Promise<void>;
  addPreviewBytes(assetId: number, file: UploadFile, progress?: (fraction: number) => void): Promise<string[]>;
}

type TimerId = unknown;

export type CardClock = Pick<Clock, 'now' | 'setTimeout' | 'clearTimeout'>;

export interface AssetCardState {
  record: CardRecord;
  // The asset's preview paths once fetched (null: not fetched).
  previews: readonly string[] | null;
  index: number;
  hovered: boolean;
  uploading: boolean;
  // How much of an upload's bytes has reached the core, in whole percent; null before the
  // first report.
  uploadPercent: number | null;
  // Image drags over the card: enter events minus leave events.
  dragDepth: number;
  // The main preview as this card last set it (an upload's new picture).
  ownPreview: string | null;
  // Sent with the card's preview addresses as "t=" once an upload rewrote its pictures.
  version: number;
  // A message for the user, shown on the card for a while.
  notice: string | null;
}

// What the card draws: the path for the picture loader and its version.
export function cardPicture(s: Pick<AssetCardState, 'record' | 'previews' | 'index' | 'ownPreview' | 'version'>): {
  path: string | null;
  version: number;
} {
  const listed = s.previews && s.index >= 0 && s.index < s.previews.length ? s.previews[s.index] : null;
  const own = listed ?? s.ownPreview ?? s.record.preview_path;
  if (own) return { path: own, version: s.version };
  return { path: categoryPictureUrl(categoryPicture(s.record.asset_type)), version: 0 };
}

// The carousel's buttons and its "2/5" indicator show while the card is hovered and has more
// than one preview.
export function carousel(s: Pick<AssetCardState, 'previews' | 'index' | 'hovered'>): string | null {
  const n = s.previews?.length ?? 0;
  return s.hovered && n > 1 ? `${s.index + 1}/${n}` : null;
}

// The position of the main preview in the fetched list: the entry equal to it or ending with
// it, else the first.
export function mainIndex(previews: readonly string[], main: string | null): number {
  if (!main) return 0;
  const at = previews.findIndex((p) => p === main || p.endsWith(main));
  return at >= 0 ? at : 0;
}

// The list after the record's count changed outside an upload: one preview or none needs no
// list; a fetched list shorter than the count is stale, a longer one is kept.
export function listAfterCount(
  previews: readonly string[] | null,
  count: number | undefined,
): readonly string[] | null {
  if ((count ?? 0) <= 1) return null;
  if (previews && previews.length !== count && previews.length <= (count ?? 0)) return null;
  return previews;
}

// A drag the card takes: one carrying a picture.
export function carriesImage(types: readonly string[]): boolean {
  return types.some((t) => t.startsWith('image/'));
}

// What a key pressed on the card does: Enter and Space act as a click; the arrows page the
// carousel, only when the card itself has focus (not one of its buttons).
export function cardKey(key: string, onCard: boolean): 'click' | 'previous' | 'next' | null {
  if (key === 'Enter' || key === ' ') return 'click';
  if (!onCard) return null;
  if (key === 'ArrowLeft') return 'previous';
  if (key === 'ArrowRight') return 'next';
  return null;
}

// The keys a card button keeps to itself (its own press); any other key goes on to the card
// and the window's shortcuts.
export function buttonKeepsKey(key: string): boolean {
  return key === 'Enter' || key === ' ';
}

const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

const fresh = (record: CardRecord): AssetCardState => ({
  record,
  previews: null,
  index: 0,
  hovered: false,
  uploading: false,
  uploadPercent: null,
  dragDepth: 0,
  ownPreview: null,
  version: 0,
  notice: null,
});

export class AssetCard {
  readonly #api: PreviewApi;
  readonly #clock: CardClock;
  #s: AssetCardState;
  readonly #store: Writable<AssetCardState>;
  readonly state: Readable<AssetCardState>;

  // Answers and timers belong to the asset they were started for; a new asset ends them.
  #generation = 0;
  #fetching = false;
  #countRuleSuspended = false;
  #pendingMain: { timer: TimerId; write: () => void } | null = null;
  readonly #timers: Timers;

  constructor(first: CardRecord, api: PreviewApi, clock: CardClock = pageClock) {
    this.#api = api;
    this.#clock = clock;
    this.#timers = new Timers(clock);
    this.#s = fresh(first);
    this.#store = writable(this.#s);
    this.state = readonly(this.#store);
  }

  #update(patch: Partial<AssetCardState>): void {
    this.#s = { ...this.#s, ...patch };
    this.#store.set(this.#s);
  }

  async #fetchList(): Promise<void> {
    if (this.#fetching) return;
    this.#fetching = true;
    const gen = this.#generation;
    const id = this.#s.record.id;
    try {
      const previews = await this.#api.getPreviews(id);
      if (gen !== this.#generation) return;
      this.#update({ previews, index: mainIndex(previews, this.#s.ownPreview ?? this.#s.record.preview_path) });
    } catch (e) {
      if (gen !== this.#generation) return;
      console.error('[AssetCard] ❌ Failed to load previews:', e);
      this.#update({ previews: [], index: 0 });
    } finally {
      if (gen === this.#generation) this.#fetching = false;
    }
  }

  #writeMain(id: number, path: string, gen: number): void {
    this.#api.setPreview(id, path).then(
      () => {
        if (gen === this.#generation) this.#update({ record: { ...this.#s.record, preview_path: path } });
      },
      (e) => {
        console.error('[AssetCard] ❌ Failed to save preview:', e);
        if (gen !== this.#generation || !errorText(e).includes('does not exist')) return;
        this.#update({ previews: null, index: 0 });
        if (this.#s.hovered) void this.#fetchList();
      },
    );
  }

  // A main preview chosen but not yet written is written now (the card goes or changes asset).
  #flushMain(): void {
    if (!this.#pendingMain) return;
    this.#timers.cancel(this.#pendingMain.timer);
    const { write } = this.#pendingMain;
    this.#pendingMain = null;
    write();
  }

  #stopAll(): void {
    this.#flushMain();
    this.#timers.clear();
    this.#generation += 1;
    this.#fetching = false;
    this.#countRuleSuspended = false;
  }

  #showNotice(text: string): void {
    this.#update({ notice: text });
    this.#timers.later(NOTICE_MS, () => this.#update({ notice: null }));
  }

  async #upload(file: UploadFile): Promise<void> {
    const refusal = uploadRefusal(file.size);
    if (refusal) {
      console.error('[AssetCard] Drop upload failed:', refusal);
      this.#showNotice(refusal);
      return;
    }
    const gen = this.#generation;
    const id = this.#s.record.id;
    this.#countRuleSuspended = true;
    this.#update({ uploading: true, uploadPercent: null, hovered: true, notice: null });
    // The card redraws only when the whole percent changes, not on every report.
    const progress = (fraction: number) => {
      const percent = Math.round(Math.min(1, Math.max(0, fraction)) * 100);
      if (gen === this.#generation && percent !== this.#s.uploadPercent) this.#update({ uploadPercent: percent });
    };
    try {
      const before = await this.#api.getPreviews(id);
      const after = await this.#api.addPreviewBytes(id, file, progress);
      if (gen !== this.#generation) return;
      const added = addedPicture(before, after);
      const patch: Partial<AssetCardState> = {
        previews: after,
        record: { ...this.#s.record, preview_count: after.length },
      };
      if (added) {
        Object.assign(patch, { index: after.indexOf(added), ownPreview: added, version: this.#clock.now() });
        this.#timers.later(NEW_PREVIEW_MAIN_DELAY_MS, () => {
          this.#api.setPreview(id, added).then(
            () => {
              if (gen === this.#generation) this.#update({ record: { ...this.#s.record, preview_path: added } });
            },
            (e) => console.error('[AssetCard] Failed to set new preview as primary:', e),
          );
        });
      }
      this.#update(patch);
      this.#timers.later(COUNT_RULE_RESUME_MS, () => (this.#countRuleSuspended = false));
    } catch (e) {
      console.error('[AssetCard] Drop upload failed:', e);
      if (gen !== this.#generation) return;
      this.#countRuleSuspended = false;
      if (e instanceof UploadRefused) this.#showNotice(e.message);
    } finally {
      if (gen === this.#generation) this.#update({ uploading: false, uploadPercent: null });
    }
  }

  setRecord(record: CardRecord): void {
    const s = this.#s;
    if (record === s.record) return;
    if (record.id !== s.record.id) {
      this.#stopAll();
      this.#s = fresh(record);
      this.#store.set(this.#s);
      return;
    }
    const countChanged = record.preview_count !== s.record.preview_count;
    const patch: Partial<AssetCardState> = { record };
    if (countChanged && !this.#countRuleSuspended) {
      const previews = listAfterCount(s.previews, record.preview_count);
      if (previews !== s.previews) Object.assign(patch, { previews, index: 0 });
    }
    // The main preview changed outside the card (a reload after an edit elsewhere): the card
    // stays, hovered and with its carousel, and turns to the new main picture; a picture its
    // list does not hold yet is found by reading the list again.
    const main = record.preview_path ?? null;
    const mainChanged = main !== (s.record.preview_path ?? null);
    const list = patch.previews !== undefined ? patch.previews : s.previews;
    const at = mainChanged && main && list ? list.findIndex((p) => p === main || p.endsWith(main)) : -1;
    if (mainChanged) Object.assign(patch, { ownPreview: null, ...(at >= 0 ? { index: at } : {}) });
    this.#update(patch);
    if (mainChanged && main && list && at < 0 && this.#s.hovered) void this.#fetchList();
  }

  enter(): void {
    this.#update({ hovered: true });
    if ((this.#s.record.preview_count ?? 0) <= 1) {
      if (this.#s.previews !== null) this.#update({ previews: null, index: 0 });
      return;
    }
    if (this.#s.previews === null) void this.#fetchList();
  }

  leave(): void {
    this.#update({ hovered: false });
  }

  move(step: 1 | -1): void {
    const list = this.#s.previews;
    if (!list || list.length <= 1) return;
    const index = (this.#s.index + step + list.length) % list.length;
    this.#update({ index });
    if (this.#pendingMain) {
      this.#timers.cancel(this.#pendingMain.timer);
    }
    const gen = this.#generation;
    const id = this.#s.record.id;
    const write = () => this.#writeMain(id, list[index], gen);
    const timer = this.#timers.later(MAIN_PREVIEW_DELAY_MS, () => {
      this.#pendingMain = null;
      write();
    });
    this.#pendingMain = { timer, write };
  }

  // Answers whether the card takes the drag.
  dragEnter(types: readonly string[]): boolean {
    if (!carriesImage(types)) return false;
    this.#update({ dragDepth: this.#s.dragDepth + 1 });
    return true;
  }

  dragLeave(types: readonly string[]): void {
    if (carriesImage(types) && this.#s.dragDepth > 0) this.#update({ dragDepth: this.#s.dragDepth - 1 });
  }

  async drop(files: readonly UploadFile[]): Promise<void> {
    this.#update({ dragDepth: 0 });
    const file = files[0];
    if (!file || !isImageFile(file) || this.#s.uploading) return;
    await this.#upload(file);
  }

  destroy(): void {
    this.#stopAll();
  }
}
