import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { HoverRails } from './hover-rail';

describe('hover rails', () => {
  function rail(resizing = false) {
    const timers: { run: () => void; ms: number; live: boolean }[] = [];
    const r = new HoverRails<'tags' | 'other'>({
      isResizing: () => resizing,
      clock: {
        setTimeout: (run, ms) => {
          const t = { run, ms, live: true };
          timers.push(t);
          return t;
        },
        clearTimeout: (t) => ((t as { live: boolean }).live = false),
      },
    });
    const fire = () => timers.filter((t) => t.live).forEach((t) => ((t.live = false), t.run()));
    return { r, timers, fire };
  }

  it('hovering the trigger opens after 150 ms; leaving first opens nothing', () => {
    const { r, timers, fire } = rail();
    r.enterTrigger('tags');
    expect(get(r.state)).toEqual({ open: null, hovered: 'tags' });
    expect(timers[0].ms).toBe(150);
    fire();
    expect(get(r.state).open).toBe('tags');
    r.leave('tags');
    r.enterTrigger('tags');
    r.leave('tags');
    fire();
    expect(get(r.state)).toEqual({ open: null, hovered: null });
  });

  it('the panel opens when entered; nothing opens while the page is resized', () => {
    const ok = rail();
    ok.r.enterPanel('tags');
    expect(get(ok.r.state).open).toBe('tags');
    const busy = rail(true);
    busy.r.enterTrigger('tags');
    busy.r.enterPanel('tags');
    busy.fire();
    expect(busy.timers).toHaveLength(0);
    expect(get(busy.r.state).open).toBe(null);
  });

  it('leaving one rail leaves the other as it is', () => {
    const { r } = rail();
    r.enterPanel('other');
    r.enterTrigger('tags');
    r.leave('tags');
    expect(get(r.state)).toEqual({ open: 'other', hovered: null });
  });
});
