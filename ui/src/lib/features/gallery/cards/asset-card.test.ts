import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UPLOAD_LIMIT_BYTES, UploadRefused } from '../../../repo/uploads';
import type { CardRecord } from '../paging';
import {
  buttonKeepsKey,
  cardKey,
  cardPicture,
  carousel,
  AssetCard,
  carriesImage,
  listAfterCount,
  mainIndex,
  type PreviewApi,
} from './asset-card';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(5_000_000);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const rec = (over: Partial<CardRecord> = {}): CardRecord => ({
  id: 7,
  name: 'Chair',
  preview_path: '/P/OrlixLinkData/chair/b.png',
  preview_count: 3,
  asset_type: 'StaticMesh',
  project_id: 1,
  isFavorite: false,
  ...over,
});

const LIST = ['/P/OrlixLinkData/chair/a.png', '/P/OrlixLinkData/chair/b.png', '/P/OrlixLinkData/chair/c.png'];

function fakeApi(over: Partial<PreviewApi> = {}) {
  const calls: string[] = [];
  const api: PreviewApi = {
    getPreviews: vi.fn(async (id: number) => {
      calls.push(`get ${id}`);
      return [...LIST];
    }),
    setPreview: vi.fn(async (id: number, path: string) => {
      calls.push(`set ${id} ${path}`);
    }),
    addPreviewBytes: vi.fn(async (id: number) => {
      calls.push(`add ${id}`);
      return [LIST[0], '/P/OrlixLinkData/chair/AA_new.png', LIST[1], LIST[2]];
    }),
    ...over,
  };
  return { api, calls };
}

const file = (type: string, size = 10) => ({ type, size, arrayBuffer: async () => new ArrayBuffer(size) });
const settle = () => vi.advanceTimersByTimeAsync(0);

describe('the picture of an asset card', () => {
  it.each([
    ['the carousel entry', { previews: LIST, index: 2 }, LIST[2], 0],
    [
      'the own copy when the index is outside the list',
      { previews: [], index: 0, ownPreview: '/own.png', version: 9 },
      '/own.png',
      9,
    ],
    ['the record path', {}, '/P/OrlixLinkData/chair/b.png', 0],
  ])('%s', (_name, over, path, version) => {
    const s = { record: rec(), previews: null, index: 0, ownPreview: null, version: 0, ...over };
    expect(cardPicture(s)).toEqual({ path, version });
  });

  it.each([
    ['SkeletalMesh', /Skeletal/],
    ['Texture2D', /Texture/],
    ['DataTable', /Data/],
  ])('without a preview, class %s shows its category picture, unversioned', (cls, picture) => {
    const shown = cardPicture({
      record: rec({ preview_path: null, asset_type: cls }),
      previews: null,
      index: 0,
      ownPreview: null,
      version: 5,
    });
    expect(shown.path).toMatch(picture);
    expect(shown.version).toBe(0);
  });

  it('an empty class shows no picture', () => {
    expect(
      cardPicture({
        record: rec({ preview_path: null, asset_type: '' }),
        previews: null,
        index: 0,
        ownPreview: null,
        version: 0,
      }).path,
    ).toBeNull();
  });
});

describe('carousel rules', () => {
  it.each([
    [['a', '/x/b.png', 'c'], '/x/b.png', 1],
    [['/abs/P/b.png', 'c'], 'P/b.png', 0], // an entry ending with the main path
    [['a', 'c'], 'zzz', 0],
    [['a', 'c'], null, 0],
  ])('main index in %j of %s is %d', (list, main, at) => {
    expect(mainIndex(list, main)).toBe(at);
  });

  it.each([
    [LIST, 1, null],
    [LIST, 0, null],
    [LIST, 2, LIST], // a longer list stays
    [LIST, 3, LIST],
    [LIST, 5, null], // shorter than the count: stale
    [null, 4, null],
  ])('list %j after count %d', (list, count, after) => {
    expect(listAfterCount(list, count)).toEqual(after);
  });

  it.each([
    [{ hovered: true, previews: LIST, index: 1 }, '2/3'],
    [{ hovered: false, previews: LIST, index: 1 }, null],
    [{ hovered: true, previews: ['a'], index: 0 }, null],
    [{ hovered: true, previews: null, index: 0 }, null],
  ])('indicator of %j: %s', (s, label) => {
    expect(carousel(s)).toBe(label);
  });

  it.each([
    ['Enter', true, 'click'],
    [' ', false, 'click'], // from a button too: the button stops it first
    ['ArrowLeft', true, 'previous'],
    ['ArrowRight', true, 'next'],
    ['ArrowRight', false, null],
    ['a', true, null],
  ])('key %j on the card itself %s: %s', (key, onCard, action) => {
    expect(cardKey(key, onCard)).toBe(action);
  });

  it.each([
    [['image/png'], true],
    [['text/plain', 'image/webp'], true],
    [['text/plain'], false],
    [['application/x-asset-ids'], false],
    [[], false],
  ])('a drag of %j is taken: %s', (types, taken) => {
    expect(carriesImage(types)).toBe(taken);
  });
});

describe('the preview carousel', () => {
  it('fetches the list once on hover, only for more than one preview, at the main preview', async () => {
    const { api, calls } = fakeApi();
    const one = new AssetCard(rec({ preview_count: 1 }), api);
    one.enter();
    one.leave();
    one.enter();
    await settle();
    expect(calls).toEqual([]);
    expect(carousel(get(one.state))).toBeNull();

    const three = new AssetCard(rec(), api);
    three.enter();
    three.enter();
    await settle();
    three.leave();
    three.enter();
    await settle();
    expect(calls).toEqual(['get 7']);
    expect(carousel(get(three.state))).toBe('2/3');
  });

  it('three quick moves write one main preview, 500 ms after the last', async () => {
    const { api, calls } = fakeApi();
    const card = new AssetCard(rec({ preview_path: LIST[0] }), api);
    card.enter();
    await settle();
    for (let i = 0; i < 3; i++) {
      card.move(1);
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(calls).toEqual(['get 7']);
    await vi.advanceTimersByTimeAsync(299);
    expect(calls).toEqual(['get 7']);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual(['get 7', `set 7 ${LIST[0]}`]); // three steps round to the first
    expect(get(card.state).record.preview_path).toBe(LIST[0]);
  });

  it('moves both ways round the list', async () => {
    const { api } = fakeApi();
    const card = new AssetCard(rec({ preview_path: LIST[0] }), api);
    card.enter();
    await settle();
    card.move(-1);
    expect(get(card.state).index).toBe(2);
    card.move(1);
    card.move(1);
    expect(get(card.state).index).toBe(1);
  });

  it('drops and refetches the list when the chosen file is gone', async () => {
    const { api, calls } = fakeApi({
      setPreview: vi.fn(async () => {
        throw 'Preview file does not exist: /P/x.png';
      }),
    });
    const card = new AssetCard(rec(), api);
    card.enter();
    await settle();
    card.move(1);
    await vi.advanceTimersByTimeAsync(500);
    expect(calls).toEqual(['get 7', 'get 7']);
    expect(console.error).toHaveBeenCalledWith('[AssetCard] ❌ Failed to save preview:', expect.anything());
  });

  it('a card given another asset writes the pending choice for the first and ignores its late list', async () => {
    let answer: (v: string[]) => void = () => {};
    const { api, calls } = fakeApi();
    const card = new AssetCard(rec({ preview_path: LIST[0] }), api);
    card.enter();
    await settle();
    card.move(1);
    api.getPreviews = vi.fn(() => new Promise<string[]>((r) => (answer = r)));
    card.setRecord(rec({ id: 8, preview_count: 2, preview_path: '/Q/x.png' }));
    expect(calls).toEqual(['get 7', `set 7 ${LIST[1]}`]);
    card.enter();
    card.setRecord(rec({ id: 9, preview_count: 1, preview_path: null }));
    answer(['/Q/x.png', '/Q/y.png']);
    await vi.advanceTimersByTimeAsync(1_000);
    const s = get(card.state);
    expect(s.record.id).toBe(9);
    expect(s.previews).toBeNull();
    expect(calls).toHaveLength(2);
  });

  it('a card removed writes the choice it was waiting to write', async () => {
    const { api, calls } = fakeApi();
    const card = new AssetCard(rec({ preview_path: LIST[0] }), api);
    card.enter();
    await settle();
    card.move(1);
    card.destroy();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(calls).toEqual(['get 7', `set 7 ${LIST[1]}`]);
  });

  it('follows a new count of the record unless an upload runs', async () => {
    const { api } = fakeApi();
    const card = new AssetCard(rec(), api);
    card.enter();
    await settle();
    card.setRecord(rec({ preview_count: 1 }));
    expect(get(card.state).previews).toBeNull();
  });

  it.each([
    // new main, what the list read again holds, the carousel and picture shown, the reads
    ['one its list holds', LIST[2], LIST, '3/3', LIST[2], ['get 7']],
    [
      'one its list lacks',
      '/P/OrlixLinkData/chair/d.png',
      [...LIST, '/P/OrlixLinkData/chair/d.png'],
      '4/4',
      '/P/OrlixLinkData/chair/d.png',
      ['get 7', 'get 7'],
    ],
  ])(
    'a reload that changes the main preview to %s keeps the hovered carousel and turns it there',
    async (_name, main, reread, shown, picture, reads) => {
      const { api, calls } = fakeApi();
      const card = new AssetCard(rec(), api);
      card.enter();
      await settle();
      expect(carousel(get(card.state))).toBe('2/3');
      vi.mocked(api.getPreviews).mockImplementation(async (id: number) => {
        calls.push(`get ${id}`);
        return [...reread];
      });
      card.setRecord(rec({ preview_path: main }));
      await settle();
      expect([carousel(get(card.state)), cardPicture(get(card.state)).path, calls]).toEqual([shown, picture, reads]);
    },
  );
});

describe('a picture dropped on an asset card', () => {
  it('uploads the first file only, shows the picture it added at once and makes it main', async () => {
    const { api, calls } = fakeApi();
    const card = new AssetCard(rec(), api);
    expect(card.dragEnter(['image/png'])).toBe(true);
    expect(get(card.state).dragDepth).toBe(1);
    const dropping = card.drop([file('image/png'), file('image/jpeg')]);
    expect(get(card.state)).toMatchObject({ uploading: true, hovered: true, dragDepth: 0 });
    await dropping;
    const s = get(card.state);
    // The new name sorts second: the picture is the one added, not the last.
    expect(cardPicture(s)).toEqual({ path: '/P/OrlixLinkData/chair/AA_new.png', version: 5_000_000 });
    expect(s).toMatchObject({ uploading: false, index: 1, ownPreview: '/P/OrlixLinkData/chair/AA_new.png' });
    expect(s.record.preview_count).toBe(4);
    expect(carousel(s)).toBe('2/4');
    expect(calls).toEqual(['get 7', 'add 7']);
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).toEqual(['get 7', 'add 7', 'set 7 /P/OrlixLinkData/chair/AA_new.png']);
  });

  it('keeps its list against an older count for a second after the upload', async () => {
    const { api } = fakeApi();
    const card = new AssetCard(rec(), api);
    await card.drop([file('image/png')]);
    card.setRecord(rec({ preview_count: 1 })); // the grid's record, not yet refreshed
    expect(get(card.state).previews).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(1_000);
    card.setRecord(rec({ preview_count: 1, name: 'Chair 2' }));
    card.setRecord(rec({ preview_count: 0 }));
    expect(get(card.state).previews).toBeNull();
  });

  it.each([
    ['a text file', [file('text/plain')]],
    ['a text file before a picture', [file('text/plain'), file('image/png')]],
    ['nothing', []],
  ])('does nothing with %s', async (_name, files) => {
    const { api, calls } = fakeApi();
    const card = new AssetCard(rec(), api);
    await card.drop(files);
    expect(calls).toEqual([]);
    expect(get(card.state).uploading).toBe(false);
  });

  it('refuses a file over 50 MiB unread, sends nothing and tells the user for a while', async () => {
    const { api, calls } = fakeApi();
    const card = new AssetCard(rec(), api);
    const big = { type: 'image/png', size: UPLOAD_LIMIT_BYTES + 1, arrayBuffer: vi.fn() };
    await card.drop([big]);
    expect(big.arrayBuffer).not.toHaveBeenCalled();
    expect(calls).toEqual([]);
    expect(get(card.state).notice).toBe('Image is too large (limit 50 MB)');
    await vi.advanceTimersByTimeAsync(4_000);
    expect(get(card.state).notice).toBeNull();
  });

  it('shows a refusal the upload routine answers, and stays usable after a failure', async () => {
    const { api } = fakeApi({
      addPreviewBytes: vi.fn(async () => {
        throw new UploadRefused('Image is too large (limit 50 MB)');
      }),
    });
    const card = new AssetCard(rec(), api);
    await card.drop([file('image/png')]);
    expect(get(card.state)).toMatchObject({ uploading: false, notice: 'Image is too large (limit 50 MB)' });
    api.addPreviewBytes = vi.fn(async () => {
      throw 'disk full';
    });
    await card.drop([file('image/png')]);
    expect(console.error).toHaveBeenCalledWith('[AssetCard] Drop upload failed:', 'disk full');
    card.setRecord(rec({ preview_count: 1 }));
    expect(get(card.state).previews).toBeNull(); // the count rule resumed at once
  });

  it('tells the upload’s progress in whole percent, redrawing only when it changes, and clears it at the end', async () => {
    let report: ((f: number) => void) | undefined;
    let finish: (paths: string[]) => void = () => {};
    const { api } = fakeApi({
      addPreviewBytes: vi.fn((_id: number, _f: unknown, progress?: (f: number) => void) => {
        report = progress;
        return new Promise<string[]>((r) => (finish = r));
      }),
    });
    const card = new AssetCard(rec(), api);
    const seen: (number | null)[] = [];
    card.state.subscribe((st) => seen.at(-1) !== st.uploadPercent && seen.push(st.uploadPercent));
    const dropped = card.drop([file('image/png')]);
    await vi.waitFor(() => expect(report).toBeDefined());
    for (const f of [0, 0.001, 0.004, 0.5, 0.501, 1.7, -3]) report!(f);
    expect(seen).toEqual([null, 0, 50, 100, 0]);
    finish(['/p/new.png']);
    await dropped;
    expect(get(card.state)).toMatchObject({ uploading: false, uploadPercent: null });
  });

  it('counts only picture drags in and out', () => {
    const { api } = fakeApi();
    const card = new AssetCard(rec(), api);
    expect(card.dragEnter(['text/plain'])).toBe(false);
    card.dragEnter(['image/png']);
    card.dragEnter(['image/png']); // entering a child
    card.dragLeave(['image/png']);
    expect(get(card.state).dragDepth).toBe(1);
    card.dragLeave(['image/png']);
    card.dragLeave(['image/png']);
    expect(get(card.state).dragDepth).toBe(0);
  });
});

describe('keys on a card button', () => {
  it.each([
    ['Enter', true],
    [' ', true],
    ['a', false],
    ['Escape', false],
    ['ArrowRight', false],
  ])('%j stays on the button: %s', (key, kept) => {
    expect(buttonKeepsKey(key)).toBe(kept);
  });
});
