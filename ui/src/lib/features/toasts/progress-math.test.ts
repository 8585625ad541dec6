import { describe, expect, it } from 'vitest';
import {
  INSTALL_START,
  TAGGING_HIDDEN,
  baseName,
  importPercent,
  installStep,
  megabytes,
  taggingStep,
  type InstallProgress,
} from './progress-math';
import type { UpdaterEvent } from '../../core/ipc';

describe('tagging percentages', () => {
  it.each([
    { counts: [10, 8, 12, 5], percents: [0, 20, 0, 58], peak: 12 },
    { counts: [4, 4, 1], percents: [0, 0, 75], peak: 4 },
    { counts: [3, 0, 6, 3], percents: [0, 100, 0, 50], peak: 6 }, // after completion the peak starts afresh
  ])('counts $counts show $percents', ({ counts, percents, peak }) => {
    let s = TAGGING_HIDDEN;
    const shown: number[] = [];
    for (const n of counts) {
      s = taggingStep(s, n);
      shown.push(s.percent);
    }
    expect(shown).toEqual(percents);
    expect(s.peak).toBe(peak);
    expect(s.remaining).toBe(counts.at(-1));
  });

  it('a count of 0 completes and forgets the peak', () => {
    const s = taggingStep(taggingStep(TAGGING_HIDDEN, 7), 0);
    expect(s).toEqual({ visible: true, remaining: 0, peak: 0, percent: 100, complete: true });
  });
});

describe('import', () => {
  it.each([
    [3, 7, 43],
    [7, 7, 100],
    [0, 7, 0],
    [0, 0, 0],
    [1, 3, 33],
    [-7, 3, 0],
    [9, 3, 100],
  ])('%i of %i is %i %%', (current, total, percent) => {
    expect(importPercent(current, total)).toBe(percent);
  });

  it.each([
    ['C:\\a\\b.uasset', 'b.uasset'],
    ['/a/b.uexp', 'b.uexp'],
    ['Meshes\\Rock/SM_Rock.uasset', 'SM_Rock.uasset'],
    ['plain.umap', 'plain.umap'],
    ['', ''],
  ])('the base name of %s is %s', (path, name) => {
    expect(baseName(path)).toBe(name);
  });
});

describe('megabytes', () => {
  it.each([
    [0, '0.0'],
    [1048576, '1.0'],
    [1572864, '1.5'],
    [104857, '0.1'],
    [52428, '0.0'],
    [209715200, '200.0'],
  ])('%i bytes are %s MB', (bytes, text) => {
    expect(megabytes(bytes)).toBe(text);
  });
});

describe('update progress', () => {
  const run = (events: UpdaterEvent[]): InstallProgress[] => {
    let p = INSTALL_START;
    return events.map((e) => (p = installStep(p, e)));
  };
  const started = (contentLength: number | null): UpdaterEvent => ({ event: 'Started', data: { contentLength } });
  const chunk = (chunkLength: number): UpdaterEvent => ({ event: 'Progress', data: { chunkLength } });

  it('sums the chunks against the announced length', () => {
    expect(run([started(1000), chunk(250), chunk(250), chunk(499)]).map((p) => p.percent)).toEqual([0, 25, 50, 100]);
    expect(run([started(1000), chunk(250), chunk(250)]).at(-1)!.downloaded).toBe(500);
  });

  it('keeps 0 % while no length was announced, then Finished shows 100 %', () => {
    for (const length of [0, null]) {
      const steps = run([started(length), chunk(400), chunk(600), { event: 'Finished' }]);
      expect(steps.map((p) => p.percent)).toEqual([0, 0, 0, 100]);
      expect(steps.at(-1)!.downloaded).toBe(1000);
    }
  });

  it('never passes 100 % when more arrives than announced', () => {
    expect(run([started(100), chunk(80), chunk(80)]).map((p) => p.percent)).toEqual([0, 80, 100]);
  });
});
