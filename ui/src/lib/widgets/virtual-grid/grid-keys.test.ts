import { describe, expect, it } from 'vitest';
import { handleGridKey } from './grid-keys';

describe('handleGridKey', () => {
  const grid = {} as Element;
  const input = { tagName: 'INPUT' } as unknown as EventTarget;
  const run = (
    key: string,
    opts: { ctrl?: boolean; target?: EventTarget | null; inside?: boolean; tookBack?: boolean },
  ) => {
    const calls: string[] = [];
    let prevented = false;
    handleGridKey(
      {
        key,
        code: '',
        ctrlKey: opts.ctrl ?? false,
        metaKey: false,
        target: opts.target ?? null,
        preventDefault: () => (prevented = true),
      },
      grid,
      opts.inside ?? true,
      {
        selectAll: () => calls.push('selectAll'),
        moveBack: () => (calls.push('moveBack'), opts.tookBack ?? false),
        escape: () => calls.push('escape'),
        clear: () => calls.push('clear'),
      },
    );
    return { calls, prevented };
  };

  it.each([
    ['Ctrl+A over the grid', 'a', { ctrl: true }, ['selectAll'], true],
    ['Ctrl+A with the pointer elsewhere', 'a', { ctrl: true, inside: false }, [], false],
    ['Ctrl+A while typing', 'a', { ctrl: true, target: input }, [], false],
    ['Backspace that goes back', 'Backspace', { tookBack: true }, ['moveBack'], true],
    ['Backspace with nowhere to go', 'Backspace', {}, ['moveBack'], false],
    ['Backspace while typing', 'Backspace', { target: input }, [], false],
    ['Escape', 'Escape', {}, ['escape'], false],
    ['Enter on the grid itself', 'Enter', { target: grid as unknown as EventTarget }, ['clear'], true],
    ['Enter on a card', 'Enter', {}, [], false],
  ] as const)('%s', (_name, key, opts, calls, prevented) => {
    expect(run(key, opts)).toEqual({ calls, prevented });
  });
});
