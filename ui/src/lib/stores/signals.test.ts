import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { ReloadSignals } from './signals';

describe('reload signals', () => {
  let handlers: Map<string, Array<(p: unknown) => void>>;
  const fire = (name: string) => handlers.get(name)?.forEach((h) => h(null));
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    handlers = new Map();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
  const make = () =>
    new ReloadSignals((name, cb) => {
      handlers.set(name, [...(handlers.get(name) ?? []), cb as (p: unknown) => void]);
      return () => {};
    });

  it('numbers requests from 1 and targets "all" by default', () => {
    const s = make();
    s.requestAssetsReload();
    expect(get(s.assetsReloadSignal)).toMatchObject({ id: 1, target: 'all' });
    fire('assets-updated');
    expect(get(s.assetsReloadSignal)).toMatchObject({ id: 2, target: 'all', reason: 'assets-updated' });
  });

  it('reloads once, 2 s after the last of five "ai_tags_assigned" a second apart', () => {
    const s = make();
    for (let i = 0; i < 5; i++) {
      fire('ai_tags_assigned');
      vi.advanceTimersByTime(1000);
    }
    expect(get(s.assetsReloadSignal)).toBeNull();
    vi.advanceTimersByTime(999);
    expect(get(s.assetsReloadSignal)).toBeNull();
    vi.advanceTimersByTime(1);
    expect(get(s.assetsReloadSignal)).toMatchObject({ id: 1, reason: 'ai_tags_assigned' });
  });

  it('answers a burst of change reports with a reload at once and one after it, both kinds of report together', async () => {
    const s = make();
    s.initWatcherStore();
    const reloads: unknown[] = [];
    const marks: number[] = [];
    s.assetsReloadSignal.subscribe((r) => r && reloads.push(r));
    s.externalChangeSignal.subscribe((t) => t && marks.push(t));
    for (let i = 0; i < 2000; i++) fire(i % 2 ? 'orlix-data-changed' : 'assets-updated');
    await vi.advanceTimersByTimeAsync(1000);
    expect(reloads).toMatchObject([
      { id: 1, reason: 'assets-updated' },
      { id: 2, reason: 'orlix-data-changed' },
    ]);
    expect(marks).toHaveLength(2);
  });

  it('marks external changes once the watcher store is started, once', () => {
    const s = make();
    s.initWatcherStore();
    s.initWatcherStore();
    vi.setSystemTime(5000);
    fire('orlix-data-changed');
    expect(get(s.externalChangeSignal)).toBe(5000);
    expect(handlers.get('orlix-data-changed')).toHaveLength(2); // the reload listener and the watcher
  });
});
