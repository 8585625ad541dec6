import { describe, expect, it } from 'vitest';
import {
  DEFAULT_PAGE_SIZE,
  ID_LISTING_LIMIT,
  MAX_PAGE_SIZE,
  REPOSITORY_STATS_ID,
  SYSTEM_COLLECTION_IDS,
} from './core/facts';

// The limits and fixed ids the core declares reach the page through the generated map only:
// the page names them (`core/facts.ts`, `repo/collection-ids.ts`) and never spells them again,
// so that the two sides cannot drift apart. Tests may spell them, as what goes over the door.
const sources = import.meta.glob(['./**/*.ts', './**/*.svelte', '../main.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

const checked = (path: string) => !path.startsWith('./generated/') && !/\.test\.ts$|\.typecheck\./.test(path);

// A number as it may be written: 500000, 500_000, 5_00_000.
const numberLiteral = (n: number) => new RegExp(`(?<![\\w.])${String(n).split('').join('_?')}(?![\\w.])`);
const quoted = (text: string) => new RegExp(`(['"\`])${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\1`);
const sharedNames = [
  'DEFAULT_PAGE_SIZE',
  'MAX_PAGE_SIZE',
  'ID_LISTING_LIMIT',
  'SYSTEM_COLLECTION_IDS',
  'REPOSITORY_STATS_ID',
];

const rules: { what: string; pattern: RegExp }[] = [
  ...[...Object.values(SYSTEM_COLLECTION_IDS), REPOSITORY_STATS_ID].map((id) => ({
    what: `the id "${id}"`,
    pattern: quoted(id),
  })),
  { what: `the id listing's limit ${ID_LISTING_LIMIT}`, pattern: numberLiteral(ID_LISTING_LIMIT) },
  {
    what: 'a shared name declared again',
    pattern: new RegExp(`\\b(?:const|let|var)\\s+(?:${sharedNames.join('|')})\\b`),
  },
];

// Comments may name them.
const withoutComments = (text: string) => text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|\s)\/\/.*$/gm, '$1');

function spelled(text: string): string[] {
  const code = withoutComments(text);
  return rules.filter((r) => r.pattern.test(code)).map((r) => r.what);
}

describe('the facts shared with the core', () => {
  it('come from the generated map', () => {
    expect(MAX_PAGE_SIZE).toBeGreaterThan(DEFAULT_PAGE_SIZE);
    expect(ID_LISTING_LIMIT).toBeGreaterThan(MAX_PAGE_SIZE);
    expect(Object.keys(SYSTEM_COLLECTION_IDS).sort()).toEqual(['all', 'favorites', 'trash', 'unsorted']);
  });

  it.each([
    [`if (id === 'system:trash')`, ['the id "system:trash"']],
    [`filter.collectionIdsAny = ["system:favorites"]`, ['the id "system:favorites"']],
    ['const key = `system:unsorted`;', ['the id "system:unsorted"']],
    [`return [ 'system:root' ];`, ['the id "system:root"']],
    [`fetchIds(500_000)`, [`the id listing's limit 500000`]],
    [`limit: 500000 }`, [`the id listing's limit 500000`]],
    [`export const MAX_PAGE_SIZE = 10_000;`, ['a shared name declared again']],
    // What is not one of them: a project collection's id, the prefix, other numbers.
    [`'project-system:trash'`, []],
    [`id.startsWith('system:')`, []],
    ['const key = `system:${id}`;', []],
    [`5000000 + 1_500_000 + 0.500000`, []],
    [`export { MAX_PAGE_SIZE } from '../../core/facts';`, []],
    [`// as "system:all" does\n/* or 500000 */ const url = 'https://x';`, []],
  ])('the guard finds %s', (text, found) => {
    expect(spelled(text)).toEqual(found);
  });

  it('are spelled nowhere else in the interface', () => {
    expect(Object.keys(sources).length).toBeGreaterThan(20);
    const wrong = Object.entries(sources)
      .filter(([path]) => checked(path))
      .flatMap(([path, text]) => spelled(text).map((what) => `${path}: ${what}`));
    expect(wrong).toEqual([]);
  });
});
