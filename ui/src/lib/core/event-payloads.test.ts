import { afterEach, describe, expect, it, vi } from 'vitest';
import map from '../generated/ipc-map.json';
import { EVENT_CHECKS, EVENT_FAMILY_CHECKS, payloadFits } from './event-payloads';
import { listen, useTransport } from './ipc';

describe('core event payloads', () => {
  it('have a check for every event the core declares', () => {
    const declared = Object.entries(map.events as Record<string, { from: string }>)
      .filter(([, e]) => e.from === 'core')
      .map(([name]) => name.replace('${string}', ''));
    const checked = [...Object.keys(EVENT_CHECKS), ...Object.keys(EVENT_FAMILY_CHECKS)];
    expect(checked.sort()).toEqual(declared.sort());
  });

  const progress = { current: 1, total: 3, currentFile: 'A/B.uasset', status: 'copying' };
  it.each([
    ['import_progress', progress, true],
    ['import_progress', { ...progress, extra: 1 }, true],
    ['import_progress', { ...progress, current: -7 }, false],
    ['import_progress', { ...progress, total: 1.5 }, false],
    ['import_progress', { ...progress, current: '1' }, false],
    ['import_progress', { current: 1, total: 3, status: 'done' }, false],
    ['import_progress', null, false],
    ['import_progress', [1, 3, '', 'done'], false],
    ['ai_queue_status', 4, true],
    ['ai_queue_status', -1, false],
    ['ai_queue_status', Number.NaN, false],
    ['ai_tags_assigned', { assetId: 5, tags: ['wood'] }, true],
    ['ai_tags_assigned', { assetId: 5, tags: [7] }, false],
    ['ai_model_download_done', { ok: true }, true],
    ['ai_model_download_done', { ok: false, error: 'offline' }, true],
    ['ai_model_download_done', { ok: false, error: 3 }, false],
    ['ai_model_download_progress', { downloaded: 1, total: Infinity }, false],
    ['assets_change_progress', { command: 'c', done: 0, total: 5, changeId: null }, true],
    ['assets_change_progress', { command: 'c', done: 0, total: 5, changeId: 'a:1', waitsFor: 'c', note: null }, true],
    ['assets_change_progress', { command: 'c', done: 5, total: 5, changeId: 'a:1', note: 5 }, false],
    ['assets_change_progress', { command: 'c', done: 0, total: 5, changeId: 'a:1', waitsFor: true }, false],
    ['orlix-data-changed', null, true],
    ['orlix-data-changed', {}, false],
    ['asset_updated', 12, true],
    ['asset_updated', '12', false],
    [
      'scan_update_ab12',
      { name: 'G', path: '/G.uproject', engineVersion: null, hasOrlixLink: true, orlixAssetCount: 2, source: 'hint' },
      true,
    ],
    [
      'scan_update_ab12',
      { name: 'G', path: '/G.uproject', hasOrlixLink: true, orlixAssetCount: 2, source: 'hint' },
      false,
    ],
    ['scan_error_ab12', 'denied', true],
    ['scan_complete_ab12', 'x', false],
    ['window:resized', { anything: true }, true],
  ])('%s with %j fits: %s', (name, payload, fits) => {
    expect(payloadFits(name, payload)).toBe(fits);
  });
});

describe('an event of the wrong shape', () => {
  afterEach(() => vi.restoreAllMocks());

  it('reaches no listener and leaves one console line; the next good one arrives', () => {
    let push: (event: string, payload: unknown) => void = () => {};
    useTransport({
      attach: (p: typeof push) => void (push = p),
    } as unknown as Parameters<typeof useTransport>[0]);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const heard: unknown[] = [];
    const stop = listen('import_progress', (p) => heard.push(p));
    push('import_progress', { current: -7, total: 3, currentFile: '', status: 'copying' });
    push('import_progress', { current: 2, total: 3, currentFile: 'x', status: 'copying' });
    stop();
    expect(heard).toEqual([{ current: 2, total: 3, currentFile: 'x', status: 'copying' }]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][0])).toContain('import_progress');
  });
});
