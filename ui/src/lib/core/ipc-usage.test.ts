import { describe, expect, it } from 'vitest';

// Every call to the core sits in a TypeScript module beside the view that needs it, where it
// can be tested without a page; a component only wires.
describe('calls to the core', () => {
  it('never come from a component', () => {
    const components = import.meta.glob('../../**/*.svelte', { query: '?raw', import: 'default', eager: true });
    expect(Object.keys(components).length).toBeGreaterThan(0);
    const offenders = Object.entries(components)
      .filter(([, text]) =>
        /import\s*\{[^}]*\b(invoke|listen|emit)\b[^}]*\}\s*from\s*['"][./]*([\w-]+\/)*ipc['"]/.test(String(text)),
      )
      .map(([file]) => file);
    expect(offenders).toEqual([]);
  });
});
