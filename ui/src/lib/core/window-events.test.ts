import { describe, expect, it } from 'vitest';
import { WINDOW_EVENT_NAMES, dispatch, on } from './window-events';

describe('window events', () => {
  it('a listener hears the detail until it unsubscribes; an event without one carries null', () => {
    const heard: unknown[] = [];
    const stop = on('sidebarResize', (d) => heard.push(d));
    const stopPlain = on('createCollection', (d, e) => heard.push([d, e.type]));
    dispatch('sidebarResize', { width: 240 });
    dispatch('createCollection');
    stop();
    stopPlain();
    dispatch('sidebarResize', { width: 300 });
    dispatch('createCollection');
    expect(heard).toEqual([{ width: 240 }, [null, 'createCollection']]);
  });

  it('a listener hears only its own name', () => {
    const heard: string[] = [];
    const stops = [on('tagsAdded', () => heard.push('added')), on('tagsRemoved', () => heard.push('removed'))];
    dispatch('tagsRemoved', { assetIds: [1], tagIds: [2] });
    stops.forEach((s) => s());
    expect(heard).toEqual(['removed']);
  });

  it('a native event that shares a name is not heard', () => {
    // A page of its own, so that the test can send the browser's plain event.
    const page = new EventTarget();
    (globalThis as { window?: unknown }).window = page;
    try {
      const heard: unknown[] = [];
      const stop = on('select', (d) => heard.push(d?.nodeId));
      page.dispatchEvent(new Event('select', { bubbles: true }));
      dispatch('select', {
        nodeId: 'a',
        node: { id: 'a', parentId: null, orderIndex: 0 },
        modifiers: { ctrlKey: false, metaKey: false, shiftKey: false },
        visibleOrder: ['a'],
      });
      stop();
      expect(heard).toEqual(['a']);
    } finally {
      delete (globalThis as { window?: unknown }).window;
    }
  });
});

// Every window event is built, sent and heard through the module above, where its name and
// detail are declared; a raw one anywhere else would escape the type check.
describe('window events outside their module', () => {
  const sources = import.meta.glob(['../../**/*.ts', '../../**/*.svelte', '!../../**/*.test.ts'], {
    query: '?raw',
    import: 'default',
    eager: true,
  }) as Record<string, string>;
  const home = './window-events.ts';

  it('no other file builds a CustomEvent', () => {
    expect(Object.keys(sources)).toContain(home);
    const offenders = Object.entries(sources)
      .filter(([file, text]) => file !== home && /new\s+CustomEvent\s*[(<]/.test(text))
      .map(([file]) => file);
    expect(offenders).toEqual([]);
  });

  it('no other file sends or hears a declared event by its raw name', () => {
    const names = WINDOW_EVENT_NAMES.map((n) => n.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('|');
    const raw = new RegExp(
      `((add|remove)EventListener\\(|dispatchEvent\\(\\s*new\\s+\\w*Event\\()\\s*['"\`](${names})['"\`]`,
    );
    const offenders = Object.entries(sources)
      .filter(([file, text]) => file !== home && raw.test(text))
      .map(([file]) => file);
    expect(offenders).toEqual([]);
  });
});
