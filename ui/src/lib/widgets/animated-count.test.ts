import { describe, expect, it } from 'vitest';
import { Scramble, easeOut, SCRAMBLE_CHARS, scrambleDuration, scrambleFrame } from './animated-count';
import { fakeFrames } from './fake-frames.testing';

describe('scramble timing', () => {
  it.each([
    ['7', 300],
    ['42', 300],
    ['1.5K', 200],
    ['999', 200],
    ['150.5', 160],
  ])('%s churns %d ms', (text, ms) => {
    expect(scrambleDuration(200, text)).toBe(ms);
  });

  it('eases out', () => {
    expect([0, 0.5, 1].map(easeOut)).toEqual([0, 0.875, 1]);
  });
});

describe('scramble frames', () => {
  it('keep matching characters, draw the rest from the scramble set, and move the length', () => {
    const high = () => 0.99;
    const frame = scrambleFrame('12', '19K', 0.5, high); // random never below the progress
    expect(frame).toHaveLength(3); // 2 + (3 - 2) × 0.5 rounded
    expect(frame[0]).toBe('1');
    expect([...frame.slice(1)].every((c) => SCRAMBLE_CHARS.includes(c))).toBe(true);
    expect(scrambleFrame('12', '19K', 0.5, () => 0)).toBe('19K'); // every chance taken
    expect(scrambleFrame('1.5K', '9', 0, () => 0.99)).toHaveLength(4);
  });
});

describe('a scrambling counter', () => {
  it('shows its first text at once and ends each change exactly on the new text', () => {
    const { sources, play, pending } = fakeFrames(() => 0.99);
    const written: string[] = [];
    const s = new Scramble((t) => written.push(t), 200, sources);
    s.set('999');
    expect(written).toEqual(['999']);
    s.set('1K');
    play(100);
    expect(written.length).toBeGreaterThan(2);
    expect(written.at(-1)).not.toBe('1K');
    play(200);
    expect(written.at(-1)).toBe('1K');
    expect(pending.size).toBe(0);
    const count = written.length;
    s.set('1K');
    play(500);
    expect(written).toHaveLength(count);
  });

  it('starts over on a change during a scramble and never ends on the older text', () => {
    const { sources, play, pending } = fakeFrames();
    const written: string[] = [];
    const s = new Scramble((t) => written.push(t), 200, sources);
    s.set('1');
    s.set('2');
    play(100);
    s.set('3');
    const before = written.length;
    play(1000);
    expect(written.slice(before)).not.toContain('2');
    expect(written.at(-1)).toBe('3');
    expect(written.length - before).toBeLessThanOrEqual(Math.ceil(300 / 16) + 1); // one run, 300 ms
    expect(pending.size).toBe(0);
  });

  it('stops writing once destroyed', () => {
    const { sources, play } = fakeFrames();
    const written: string[] = [];
    const s = new Scramble((t) => written.push(t), 200, sources);
    s.set('1');
    s.set('25');
    s.destroy();
    play(1000);
    expect(written).toEqual(['1']);
  });
});
