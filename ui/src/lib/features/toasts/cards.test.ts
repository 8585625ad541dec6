import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import {
  IMPORT_HIDDEN,
  IMPORT_HIDE_MS,
  IMPORT_LAPSE_MS,
  IMPORT_REFRESH_MS,
  LIBRARY_CHECK_HIDDEN,
  LIBRARY_CHOICE_IDLE,
  LIBRARY_CHECK_HIDE_MS,
  MODEL_RETRY_DELAY_MS,
  UPDATE_CHECK_DELAY_MS,
  ImportCard,
  LibraryCheckCard,
  ModelCard,
  TaggingCard,
  UpdateCard,
  type Listen,
  type UpdaterApi,
} from './cards';
import { UPDATE_CHECK_KEY, storedUpdateConsent } from '../../stores/update-consent';
import type { ModelStatus } from '../../core/ipc';
import type { ImportOutcome } from '../../repo/import-service';
import { importClosing } from './progress-math';

// A stand-in for the core's events: `send` delivers to whatever the card listens to.
function fakeEvents() {
  const handlers = new Map<string, Set<(p: any) => void>>();
  const listen = ((event: string, cb: (p: any) => void) => {
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event)!.add(cb);
    return () => handlers.get(event)!.delete(cb);
  }) as unknown as Listen;
  const send = (event: string, payload: unknown) => handlers.get(event)?.forEach((cb) => cb(payload));
  const count = (event: string) => handlers.get(event)?.size ?? 0;
  return { listen, send, count };
}

const absent: ModelStatus = {
  present: false,
  installed_version: null,
  latest_version: '2',
  update_available: true,
  size: 2097152,
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('tagging and import cards', () => {
  it('hide 3 s after completing, and stop listening on teardown', () => {
    const ev = fakeEvents();
    const card = new TaggingCard(ev.listen);
    const stop = card.start();
    ev.send('ai_queue_status', 4);
    ev.send('ai_queue_status', 0);
    expect(get(card.state).complete).toBe(true);
    vi.advanceTimersByTime(2999);
    expect(get(card.state).visible).toBe(true);
    vi.advanceTimersByTime(1);
    expect(get(card.state).visible).toBe(false);
    stop();
    expect(ev.count('ai_queue_status')).toBe(0);
  });

  it('an import that goes on within 3 s of "done" keeps the card', () => {
    const ev = fakeEvents();
    const card = new ImportCard(ev.listen);
    card.start();
    ev.send('import_progress', { current: 7, total: 7, currentFile: '', status: 'done' });
    vi.advanceTimersByTime(2000);
    ev.send('import_progress', { current: 1, total: 2, currentFile: 'A\\b.uasset', status: 'copying' });
    vi.advanceTimersByTime(5000);
    expect(get(card.state)).toMatchObject({ visible: true, current: 1, percent: 50, status: 'copying' });
    ev.send('import_progress', { current: 2, total: 2, currentFile: '', status: 'error' });
    vi.advanceTimersByTime(3000);
    expect(get(card.state)).toEqual(IMPORT_HIDDEN);
  });

  it('shows a flood of reports at most once per refresh, always the latest, and the last one at once', () => {
    const ev = fakeEvents();
    const card = new ImportCard(ev.listen);
    const shown: Array<[number, string]> = [];
    card.state.subscribe((s) => s.visible && shown.push([s.current, s.status]));
    card.start();
    const copying = (current: number) =>
      ev.send('import_progress', { current, total: 1000, currentFile: `F${current}`, status: 'copying' });
    copying(1);
    for (let i = 2; i <= 10; i++) copying(i);
    expect(shown).toEqual([[1, 'copying']]);
    vi.advanceTimersByTime(IMPORT_REFRESH_MS);
    expect(shown.at(-1)).toEqual([10, 'copying']);
    expect(get(card.state).currentFile).toBe('F10');
    copying(11);
    copying(12);
    ev.send('import_progress', { current: 1000, total: 1000, currentFile: '', status: 'done' });
    expect(shown.at(-1)).toEqual([1000, 'done']);
    // The held report never comes after the last one.
    vi.advanceTimersByTime(IMPORT_REFRESH_MS * 2);
    expect(shown.at(-1)).toEqual([1000, 'done']);
    expect(shown).toHaveLength(3);
    vi.advanceTimersByTime(IMPORT_HIDE_MS);
    expect(get(card.state)).toEqual(IMPORT_HIDDEN);
  });
});

describe('the import card’s closing view', () => {
  const outcome = (o: Partial<ImportOutcome>): ImportOutcome => ({
    attempted: 4,
    copied: 0,
    skipped: 0,
    notFound: 0,
    failed: 0,
    ...o,
  });
  it.each([
    [
      '1 of 4 copied, 3 absent',
      'done',
      outcome({ copied: 1, notFound: 3 }),
      false,
      '1 copied, 3 not found. Check console for details',
    ],
    ['Skip Existing copied none', 'done', outcome({ skipped: 4 }), true, '0 copied, 4 skipped'],
    [
      'an asset without its source',
      'done',
      outcome({ attempted: 1, notFound: 1 }),
      false,
      '0 copied, 1 not found. Check console for details',
    ],
    ['all copied', 'done', outcome({ copied: 4 }), true, '4 copied'],
    ['before the answer came', 'done', null, true, '4 files processed'],
    ['a failure before the answer came', 'error', null, false, 'Check console for details'],
  ])('%s', (_what, status, o, complete, caption) => {
    expect(importClosing({ status, total: 4, outcome: o })).toEqual({ complete, caption });
  });

  it.each([
    ['after the closing report', true],
    ['before the closing report', false],
  ])('takes the core’s counts when they come %s, and holds the card 3 s from then', (_when, reportFirst) => {
    const ev = fakeEvents();
    const outcomes = writable<ImportOutcome | null>(outcome({ copied: 9 })); // an earlier import's
    const card = new ImportCard(ev.listen, outcomes);
    card.start();
    ev.send('import_progress', { current: 1, total: 4, currentFile: 'A', status: 'copying' });
    expect(get(card.state).outcome).toBeNull();
    const closing = () => ev.send('import_progress', { current: 4, total: 4, currentFile: '', status: 'done' });
    if (reportFirst) closing();
    vi.advanceTimersByTime(2000);
    outcomes.set(outcome({ copied: 1, notFound: 3 }));
    if (!reportFirst) closing();
    expect(get(card.state)).toMatchObject({ visible: true, status: 'done', outcome: { copied: 1, notFound: 3 } });
    vi.advanceTimersByTime(IMPORT_HIDE_MS - 1);
    expect(get(card.state).visible).toBe(true);
    vi.advanceTimersByTime(1);
    expect(get(card.state)).toEqual(IMPORT_HIDDEN);
  });
});

describe('an import whose closing report never comes', () => {
  it('lapses after a quiet minute, while every report restarts the minute', () => {
    const ev = fakeEvents();
    const card = new ImportCard(ev.listen);
    card.start();
    const copying = (current: number) =>
      ev.send('import_progress', { current, total: 9, currentFile: 'F', status: 'copying' });
    copying(1);
    vi.advanceTimersByTime(IMPORT_LAPSE_MS - 1);
    copying(2);
    vi.advanceTimersByTime(IMPORT_LAPSE_MS - 1);
    expect(get(card.state)).toMatchObject({ visible: true, current: 2 });
    vi.advanceTimersByTime(1);
    expect(get(card.state)).toEqual(IMPORT_HIDDEN);
    // A later import shows again.
    copying(3);
    expect(get(card.state)).toMatchObject({ visible: true, current: 3 });
  });
});

describe('model card', () => {
  function setup(status: Promise<ModelStatus>) {
    const ev = fakeEvents();
    const download = vi.fn().mockResolvedValue(null);
    const card = new ModelCard(ev.listen, { status: () => status, download });
    const stop = card.start();
    return { ev, download, card, stop };
  }
  const fail = (error?: string) => ({ ok: false, ...(error ? { error } : {}) });

  it('in a build that cannot tag, says why where it would have fetched, and never fetches', async () => {
    const reason = 'AI tagging is not available in this build: it has no label vocabulary';
    const cases = [
      { name: 'no model', status: { ...absent, latest_version: null, update_available: false }, shown: true },
      {
        name: 'a model',
        status: { ...absent, present: true, installed_version: '1', latest_version: null, update_available: false },
        shown: false,
      },
    ];
    for (const c of cases) {
      const { ev, download, card } = setup(Promise.resolve({ ...c.status, size: null, unavailable: reason }));
      await vi.advanceTimersByTimeAsync(0);
      // The core's refusal of a download asked for elsewhere is not retried.
      ev.send('ai_model_download_done', fail(reason));
      await vi.advanceTimersByTimeAsync(MODEL_RETRY_DELAY_MS * 3);
      expect(download, c.name).not.toHaveBeenCalled();
      expect(get(card.state), c.name).toMatchObject(
        c.shown ? { state: 'unavailable', error: reason } : { state: 'hidden' },
      );
      card.close();
      expect(get(card.state).state).toBe('hidden');
    }
  });

  it('retries twice, 2 s apart, then shows the failure; Retry gives two fresh retries', async () => {
    const { ev, download, card } = setup(Promise.resolve(absent));
    await vi.waitFor(() => expect(download).toHaveBeenCalledTimes(1));
    expect(get(card.state)).toMatchObject({ state: 'downloading', totalMb: '2.0', replacing: false });

    const rounds: Array<{ after: number; calls: number; state: string }> = [];
    for (let i = 0; i < 3; i++) {
      ev.send('ai_model_download_done', fail('manifest HTTP 503 Service Unavailable'));
      vi.advanceTimersByTime(MODEL_RETRY_DELAY_MS - 1);
      const before = download.mock.calls.length;
      vi.advanceTimersByTime(1);
      rounds.push({ after: i, calls: download.mock.calls.length - before, state: get(card.state).state });
    }
    expect(rounds).toEqual([
      { after: 0, calls: 1, state: 'downloading' },
      { after: 1, calls: 1, state: 'downloading' },
      { after: 2, calls: 0, state: 'error' },
    ]);
    expect(get(card.state).error).toBe('manifest HTTP 503 Service Unavailable');

    card.retry();
    expect(download).toHaveBeenCalledTimes(4);
    ev.send('ai_model_download_done', fail());
    vi.advanceTimersByTime(MODEL_RETRY_DELAY_MS);
    ev.send('ai_model_download_done', fail());
    vi.advanceTimersByTime(MODEL_RETRY_DELAY_MS);
    expect(download).toHaveBeenCalledTimes(6);
    ev.send('ai_model_download_done', fail());
    expect(get(card.state)).toMatchObject({ state: 'error', error: 'Unknown error' });
  });

  it.each([
    { status: { ...absent, present: true, update_available: false }, downloads: 0, state: 'hidden' },
    { status: { ...absent, present: true, update_available: true }, downloads: 1, state: 'downloading' },
    { status: { ...absent, present: false, update_available: false }, downloads: 1, state: 'downloading' },
  ])(
    'present $status.present, update $status.update_available: $downloads download(s)',
    async ({ status, downloads, state }) => {
      const { download, card } = setup(Promise.resolve(status));
      await vi.advanceTimersByTimeAsync(0);
      expect(download).toHaveBeenCalledTimes(downloads);
      expect(get(card.state).state).toBe(state);
      if (downloads) expect(get(card.state).replacing).toBe(status.present);
    },
  );

  it('an unreachable status shows no card and warns instead of failing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { download, card } = setup(Promise.reject('Command get_ai_model_status not found'));
    await vi.advanceTimersByTimeAsync(0);
    expect(download).not.toHaveBeenCalled();
    expect(get(card.state).state).toBe('hidden');
    expect(warn).toHaveBeenCalledWith(
      '[AiModelDownload] status check failed:',
      'Command get_ai_model_status not found',
    );
    warn.mockRestore();
  });

  it('reports progress in megabytes and ends ready (hidden after 4 s) or asking for a restart', async () => {
    const { ev, card } = setup(Promise.resolve(absent));
    await vi.advanceTimersByTimeAsync(0);
    ev.send('ai_model_download_progress', { downloaded: 1048576, total: 4194304 });
    expect(get(card.state)).toMatchObject({ percent: 25, downloadedMb: '1.0', totalMb: '4.0' });
    ev.send('ai_model_download_done', { ok: true, enabled: false });
    expect(get(card.state).state).toBe('restart');
    ev.send('ai_model_download_done', { ok: true, enabled: true });
    vi.advanceTimersByTime(3999);
    expect(get(card.state).state).toBe('ready');
    vi.advanceTimersByTime(1);
    expect(get(card.state).state).toBe('hidden');
  });
});

describe('update card', () => {
  function api(overrides: Partial<UpdaterApi> = {}): UpdaterApi {
    return {
      managed: vi.fn().mockResolvedValue(null),
      check: vi.fn().mockResolvedValue({ version: '0.1.2', notes: 'Notes <b>', date: null }),
      downloadAndInstall: vi.fn().mockResolvedValue(undefined),
      relaunch: vi.fn().mockResolvedValue(undefined),
      ...overrides,
    };
  }

  it('checks once, 4 s after mounting, and not at all when torn down before', async () => {
    const a = api();
    const card = new UpdateCard(a);
    const stop = card.start();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS - 1);
    expect(a.check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(get(card.state)).toMatchObject({ state: 'available', version: '0.1.2', notes: 'Notes <b>' });
    stop();

    const b = api();
    new UpdateCard(b).start()();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS * 2);
    expect(b.check).not.toHaveBeenCalled();
  });

  it('installs with progress, then restarts; a failure offers Retry, which installs again', async () => {
    const downloadAndInstall = vi
      .fn()
      .mockImplementationOnce(async (on: (e: any) => void) => {
        on({ event: 'Started', data: { contentLength: 200 } });
        on({ event: 'Progress', data: { chunkLength: 50 } });
        throw 'Signature check failed: the update does not match its signature';
      })
      .mockImplementationOnce(async (on: (e: any) => void) => {
        on({ event: 'Started', data: { contentLength: 200 } });
        on({ event: 'Progress', data: { chunkLength: 200 } });
        on({ event: 'Finished' });
      });
    const a = api({ downloadAndInstall });
    const card = new UpdateCard(a);
    await card.install();
    expect(get(card.state)).toMatchObject({
      state: 'error',
      error: 'Signature check failed: the update does not match its signature',
      downloaded: 50,
      percent: 25,
    });
    expect(a.relaunch).not.toHaveBeenCalled();
    await card.install();
    expect(get(card.state)).toMatchObject({ state: 'downloading', downloaded: 200, percent: 100 });
    expect(a.relaunch).toHaveBeenCalledTimes(1);
  });

  it("asks nothing for a package manager's copy until the user agrees, then names the feed's page", async () => {
    const managed = vi.fn().mockResolvedValue({ managedBy: 'dpkg', page: 'https://download.orlix.app/' });
    const offer = { version: '0.1.2', notes: '', date: null, managedBy: 'dpkg', page: 'https://download.orlix.app/' };
    const stored = new Map<string, string>();
    const storage = {
      getItem: (k: string) => stored.get(k) ?? null,
      setItem: (k: string, v: string) => void stored.set(k, v),
      removeItem: (k: string) => void stored.delete(k),
    };
    const consent = storedUpdateConsent(() => storage);

    // Off by default: not a byte to the update host.
    const a = api({ managed, check: vi.fn().mockResolvedValue(offer) });
    new UpdateCard(a, undefined, consent).start();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS * 2);
    expect(managed).toHaveBeenCalledTimes(1);
    expect(a.check).not.toHaveBeenCalled();

    // Turned on in the settings: checked at the next start, and only the page is offered.
    consent.set(true);
    expect(stored.get(UPDATE_CHECK_KEY)).toBe('on');
    const b = api({ managed, check: vi.fn().mockResolvedValue(offer) });
    const card = new UpdateCard(b, undefined, consent);
    card.start();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS);
    expect(b.check).toHaveBeenCalledTimes(1);
    expect(get(card.state)).toMatchObject({ state: 'managed', version: '0.1.2', page: 'https://download.orlix.app/' });
    await card.install();
    expect(b.downloadAndInstall).not.toHaveBeenCalled();
    expect(b.relaunch).not.toHaveBeenCalled();
    expect(get(card.state).state).toBe('managed');
    card.hide();
    expect(get(card.state).state).toBe('hidden');

    // Turned off again, and a storage that refuses: nothing is checked.
    consent.set(false);
    expect(stored.has(UPDATE_CHECK_KEY)).toBe(false);
    const refusing = storedUpdateConsent(() => ({
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {},
      removeItem: () => {},
    }));
    const c = api({ managed, check: vi.fn().mockResolvedValue(offer) });
    new UpdateCard(c, undefined, refusing).start();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS);
    expect(c.check).not.toHaveBeenCalled();
  });

  it('checks a copy that updates itself whatever the setting says', async () => {
    const a = api();
    const card = new UpdateCard(a, undefined, { allowed: () => false, set: () => {} });
    card.start();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS);
    expect(a.check).toHaveBeenCalledTimes(1);
    expect(get(card.state).state).toBe('available');
  });

  it('shows a failed restart as a failed update', async () => {
    const card = new UpdateCard(
      api({ relaunch: vi.fn().mockRejectedValue('Orlix View did not come back after the restart') }),
    );
    await card.install();
    expect(get(card.state)).toMatchObject({ state: 'error', error: 'Orlix View did not come back after the restart' });
  });
});

describe('library check card', () => {
  it("shows the start's progress until the library is open, and keeps a check that began meanwhile", () => {
    const cases = [
      { name: 'opened', then: [], visible: false },
      { name: 'a check begins first', then: [{ state: 'checking', text: 'tables' }], visible: true },
    ];
    for (const c of cases) {
      const ev = fakeEvents();
      const card = new LibraryCheckCard(ev.listen);
      const stop = card.start();
      ev.send('library-check', { state: 'opening', text: "Checking the library's pages (1.2 GB): 2 s, 40% read" });
      ev.send('library-check', { state: 'opening', text: 'Undoing the unfinished move_assets_to_trash: 1000 of 9000' });
      expect(get(card.state)).toEqual({
        visible: true,
        state: 'opening',
        text: 'Undoing the unfinished move_assets_to_trash: 1000 of 9000',
      });
      vi.advanceTimersByTime(LIBRARY_CHECK_HIDE_MS * 10);
      expect(get(card.state).visible).toBe(true);
      for (const p of c.then) ev.send('library-check', p);
      ev.send('library-check', { state: 'opened', text: 'The library is open' });
      expect(get(card.state).visible).toBe(c.visible);
      stop();
    }
  });

  it('shows the check while it runs; a pass or a repair goes after a moment, damage stays', () => {
    const cases = [
      { end: 'ok', text: 'The library passed its check', stays: false },
      { end: 'repaired', text: 'Indexes that disagreed with their tables were rebuilt: idx_a', stays: false },
      { end: 'damaged', text: 'The library is damaged (row 3 missing). Nothing more is saved to it.', stays: true },
      { end: 'closed', text: "Another Orlix View has taken this library's lock.", stays: true },
      { end: 'stopped', text: 'The check stopped with the program', stays: false, hiddenAtOnce: true },
    ];
    for (const c of cases) {
      const ev = fakeEvents();
      const card = new LibraryCheckCard(ev.listen);
      const stop = card.start();
      ev.send('library-check', { state: 'checking', text: 'the tables are being checked' });
      expect(get(card.state)).toEqual({ visible: true, state: 'checking', text: 'the tables are being checked' });
      vi.advanceTimersByTime(LIBRARY_CHECK_HIDE_MS * 10);
      expect(get(card.state).visible).toBe(true);
      ev.send('library-check', { state: c.end, text: c.text });
      if (c.hiddenAtOnce) {
        expect(get(card.state)).toEqual(LIBRARY_CHECK_HIDDEN);
      } else {
        expect(get(card.state)).toEqual({ visible: true, state: c.end, text: c.text });
      }
      vi.advanceTimersByTime(LIBRARY_CHECK_HIDE_MS);
      expect(get(card.state).visible).toBe(c.stays);
      stop();
      expect(ev.count('library-check')).toBe(0);
    }
  });

  it('offers a new library or the removal of the files set aside, and asks before either', async () => {
    const cases = [
      { state: 'unopened', made: 'new', answer: 'Starting a new library...', visible: true },
      { state: 'set-aside', made: 'removed', answer: '2 file(s) set aside removed (3.0 MB freed)', visible: false },
    ] as const;
    for (const c of cases) {
      const ev = fakeEvents();
      const made: string[] = [];
      const card = new LibraryCheckCard(ev.listen, undefined, {
        newLibrary: async () => void made.push('new'),
        removeSetAside: async () => (made.push('removed'), '2 file(s) set aside removed (3.0 MB freed)'),
      });
      const stop = card.start();
      ev.send('library-check', { state: c.state, text: 'Found in /home/u/Orlix:\n - orlix.db: damaged' });
      expect(get(card.state)).toEqual({
        visible: true,
        state: c.state,
        text: 'Found in /home/u/Orlix:\n - orlix.db: damaged',
      });
      // Nothing is made before the card asked; the first press only asks; taking it back makes nothing.
      await card.confirm();
      card.ask();
      expect(get(card.choice).asking).toBe(true);
      card.cancel();
      expect(get(card.choice)).toEqual(LIBRARY_CHOICE_IDLE);
      await card.confirm();
      expect(made).toEqual([]);
      card.ask();
      await card.confirm();
      expect(made).toEqual([c.made]);
      expect(get(card.choice).answer).toBe(c.answer);
      expect(get(card.state).visible).toBe(c.visible);
      stop();
    }
  });

  it('says why a choice failed, and offers nothing on other cards', async () => {
    const ev = fakeEvents();
    let asked = 0;
    const card = new LibraryCheckCard(ev.listen, undefined, {
      newLibrary: async () => {
        asked++;
        throw 'A new library is chosen only while no file could be opened as the library';
      },
      removeSetAside: async () => '',
    });
    const stop = card.start();
    ev.send('library-check', { state: 'damaged', text: 'The library is damaged' });
    card.ask();
    expect(get(card.choice).asking).toBe(false);
    ev.send('library-check', { state: 'unopened', text: 'Found in /home/u/Orlix:' });
    card.ask();
    await card.confirm();
    expect(asked).toBe(1);
    expect(get(card.choice)).toEqual({
      asking: false,
      busy: false,
      answer: 'A new library is chosen only while no file could be opened as the library',
    });
    expect(get(card.state).state).toBe('unopened');
    stop();
  });
});
