import { describe, expect, it } from 'vitest';

// The folders of the interface import downwards only (docs/interface.md): the door module
// knows nothing of the views, a feature knows no other feature, and shared pieces know no
// feature or shell.
const sources = import.meta.glob(['./**/*.ts', './**/*.svelte'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

// The folder a path under lib/ belongs to: "core", "features/gallery", "widgets", ...
function areaOf(path: string): string {
  const parts = path.replace(/^\.\//, '').split('/');
  return parts[0] === 'features' ? `features/${parts[1]}` : parts[0];
}

function resolve(from: string, spec: string): string {
  const out = from.split('/').slice(0, -1);
  for (const p of spec.split('/')) {
    if (p === '..') out.pop();
    else if (p !== '.') out.push(p);
  }
  return out.join('/');
}

const allowed: Record<string, (to: string) => boolean> = {
  core: (to) => to === 'core' || to === 'generated',
  repo: (to) => ['repo', 'core'].includes(to),
  stores: (to) => ['stores', 'core', 'repo'].includes(to),
  widgets: (to) => ['widgets', 'core', 'stores'].includes(to),
  shell: (to) => to !== 'generated',
};
const allowedFor = (from: string) =>
  allowed[from] ?? ((to: string) => to === from || ['core', 'repo', 'stores', 'widgets'].includes(to));

describe('interface folders', () => {
  it('import only the folders below them', () => {
    expect(Object.keys(sources).length).toBeGreaterThan(20);
    const wrong: string[] = [];
    for (const [file, text] of Object.entries(sources)) {
      if (file.endsWith('.test.ts') || !file.includes('/')) continue;
      for (const m of text.matchAll(/(?:\bfrom|\bimport)\s*\(?\s*['"](\.{1,2}\/[^'"]+)['"]/g)) {
        const target = resolve(file, m[1]);
        if (!target.startsWith('./')) continue; // outside lib/ (none today)
        const from = areaOf(file);
        const to = areaOf(target);
        if (!allowedFor(from)(to)) wrong.push(`${file} → ${m[1]}`);
      }
    }
    expect(wrong).toEqual([]);
  });
});
