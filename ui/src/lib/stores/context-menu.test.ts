import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { contextMenu } from './context-menu';

describe('context menu store', () => {
  const click = () =>
    ({ clientX: 40, clientY: 60, preventDefault: vi.fn(), stopPropagation: vi.fn() }) as unknown as MouseEvent;

  it('opens at the pointer, keeps the event to itself, and closes to the resting state', () => {
    const e = click();
    contextMenu.open(e, [{ label: 'A' }]);
    expect(get(contextMenu)).toEqual({ isOpen: true, position: { x: 40, y: 60 }, items: [{ label: 'A' }] });
    expect([e.preventDefault, e.stopPropagation].map((f) => (f as ReturnType<typeof vi.fn>).mock.calls.length)).toEqual(
      [1, 1],
    );
    contextMenu.appendItems([{ label: 'B' }]);
    expect(get(contextMenu).items.map((i) => i.label)).toEqual(['A', 'B']);
    contextMenu.close();
    expect(get(contextMenu)).toEqual({ isOpen: false, position: { x: 0, y: 0 }, items: [] });
  });

  it('names the submenu to open at once only when asked, index 0 included', () => {
    contextMenu.open(click(), [{ label: 'A' }]);
    expect('autoOpenSubmenuIndex' in get(contextMenu)).toBe(false);
    contextMenu.open(click(), [{ label: 'A' }], 0);
    expect(get(contextMenu).autoOpenSubmenuIndex).toBe(0);
    contextMenu.close();
  });
});
