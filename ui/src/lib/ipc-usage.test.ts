import { describe, expect, it } from 'vitest';

// Components are not type-checked by `tsc`; every call to the core must sit in a TypeScript
// module, where a wrong command name or key fails the build.
describe('calls to the core', () => {
  it('never come from a component', () => {
    const components = import.meta.glob('../**/*.svelte', { query: '?raw', import: 'default', eager: true });
    expect(Object.keys(components).length).toBeGreaterThan(0);
    const offenders = Object.entries(components)
      .filter(([, text]) => /import\s*\{[^}]*\b(invoke|listen|emit)\b[^}]*\}\s*from\s*['"][./]*(lib\/)?ipc['"]/.test(String(text)))
      .map(([file]) => file);
    expect(offenders).toEqual([]);
  });
});
