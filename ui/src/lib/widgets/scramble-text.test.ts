import { describe, expect, it } from 'vitest';
import { TextScramble, SCRAMBLE_TEXT_CHARS } from './scramble-text';
import { fakeFrames } from './fake-frames.testing';

function screen() {
  let text = '';
  const shown: string[] = [];
  return {
    target: { read: () => text, write: (t: string) => (shown.push(t), (text = t)) },
    shown,
    now: () => text,
  };
}

describe('scrambling text', () => {
  it('grows 12 into 1234 within 240 ms, ends on it exactly, and never flickers the kept digits', () => {
    // A random source that always picks scrambled characters where it may.
    const { sources, play } = fakeFrames(() => 0.999);
    const s = screen();
    const scramble = new TextScramble(s.target, sources);
    scramble.set('12');
    expect(s.now()).toBe('12');
    scramble.set('1234');
    play(240);
    expect(s.now()).toBe('1234');
    const frames = s.shown.slice(1);
    expect(frames.length).toBeGreaterThan(3);
    for (const f of frames) {
      expect(f.slice(0, 2)).toBe('12');
      expect(f.length).toBeGreaterThanOrEqual(2);
      expect(f.length).toBeLessThanOrEqual(4);
      for (const c of f.slice(2)) expect('1234' + SCRAMBLE_TEXT_CHARS).toContain(c);
    }
    expect(frames.some((f) => f.length === 3)).toBe(true);
  });

  it('shrinks a long text and starts a new change from what is on screen', () => {
    const { sources, play } = fakeFrames(() => 0.999);
    const s = screen();
    const scramble = new TextScramble(s.target, sources);
    scramble.set('Static Mesh');
    scramble.set('Material');
    play(100);
    const midway = s.now();
    expect(midway).not.toBe('Material');
    scramble.set('Blueprint');
    play(16);
    // The new change starts from the half-scrambled text, not from either target.
    expect(s.now().length).toBeGreaterThanOrEqual(Math.min(midway.length, 9) - 1);
    play(300);
    expect(s.now()).toBe('Blueprint');
  });

  it('writes an unchanged or zero-duration text at once', () => {
    const { sources, pending } = fakeFrames();
    const s = screen();
    const scramble = new TextScramble(s.target, sources);
    scramble.set('a');
    scramble.set('a');
    scramble.set('b', 0);
    expect(s.shown).toEqual(['a', 'b']);
    expect(pending.size).toBe(0);
  });
});
