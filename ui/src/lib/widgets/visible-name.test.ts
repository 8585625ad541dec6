import { describe, expect, it } from 'vitest';
import { visibleName } from './visible-name';

describe('names with hidden characters', () => {
  it.each([
    ['plain', 'Rock_01.uasset', 'Rock_01.uasset'],
    ['a right-to-left override', 'evil\u202Egnp.exe', 'evil⟨RLO⟩gnp.exe'],
    ['a left-to-right override and its end', 'a\u202Db\u202Cc', 'a⟨LRO⟩b⟨PDF⟩c'],
    ['embeddings and isolates', '\u202A\u202B\u2066\u2067\u2068\u2069', '⟨LRE⟩⟨RLE⟩⟨LRI⟩⟨RLI⟩⟨FSI⟩⟨PDI⟩'],
    ['zero-width spaces', 'Ro\u200Bck\u2060\uFEFF', 'Ro⟨ZWSP⟩ck⟨WJ⟩⟨ZWNBSP⟩'],
    ['a joiner inside Latin text', 'Ro\u200Dck\u200C', 'Ro⟨ZWJ⟩ck⟨ZWNJ⟩'],
    ['Hebrew', 'שלום עולם', 'שלום עולם'],
    ['Arabic', 'مرحبا.uasset', 'مرحبا.uasset'],
    ['Persian with its non-joiner', 'می\u200Cخواهم', 'می\u200Cخواهم'],
    ['an emoji sequence', '👨\u200D👩\u200D👧', '👨\u200D👩\u200D👧'],
    ['Devanagari with a joiner', 'क्\u200Dष', 'क्\u200Dष'],
    ['an override inside Arabic', 'مرحبا\u202Eabc', 'مرحبا⟨RLO⟩abc'],
    ['a joiner at the end of Arabic', 'مرحبا\u200D', 'مرحبا⟨ZWJ⟩'],
    ['the empty name', '', ''],
  ])('%s', (_what, name, shown) => {
    expect(visibleName(name)).toBe(shown);
  });
});
