import { describe, expect, it } from 'vitest';
import { isolatedName, plainText, quotedName, textParts, visibleName } from './visible-name';

const FSI = '\u2068';
const PDI = '\u2069';
const ENGLAND = '\u{1F3F4}\u{E0067}\u{E0062}\u{E0065}\u{E006E}\u{E0067}\u{E007F}';

describe('names with hidden characters', () => {
  it.each([
    ['plain', 'Rock_01.uasset', 'Rock_01.uasset'],
    ['a right-to-left override', 'evil\u202Egnp.exe', 'evil⟨RLO⟩gnp.exe'],
    ['a left-to-right override and its end', 'a\u202Db\u202Cc', 'a⟨LRO⟩b⟨PDF⟩c'],
    ['embeddings and isolates', '\u202A\u202B\u2066\u2067\u2068\u2069', '⟨LRE⟩⟨RLE⟩⟨LRI⟩⟨RLI⟩⟨FSI⟩⟨PDI⟩'],
    ['direction marks', 'a\u200Eb\u200Fc\u061Cd', 'a⟨LRM⟩b⟨RLM⟩c⟨ALM⟩d'],
    ['a mark inside Arabic', 'مرحبا\u200Fabc', 'مرحبا⟨RLM⟩abc'],
    ['zero-width spaces', 'Ro\u200Bck\u2060\uFEFF', 'Ro⟨ZWSP⟩ck⟨WJ⟩⟨ZWNBSP⟩'],
    ['a soft hyphen and a grapheme joiner', 'Ro\u00ADck\u034F', 'Ro⟨SHY⟩ck⟨CGJ⟩'],
    ['invisible operators', 'f\u2061x\u2062y\u2063z\u2064w', 'f⟨FA⟩x⟨IT⟩y⟨IS⟩z⟨IP⟩w'],
    ['a Mongolian vowel separator', 'a\u180Eb', 'a⟨MVS⟩b'],
    ['Hangul fillers', '\u3164\u115F\u1160\uFFA0', '⟨HF⟩⟨HCF⟩⟨HJF⟩⟨HWHF⟩'],
    ['line and paragraph separators', 'one\u2028two\u2029three', 'one⟨LSEP⟩two⟨PSEP⟩three'],
    ['tag characters', 'a\u{E0001}\u{E0067}\u{E007F}\u{E0000}', 'a⟨U+E0001⟩⟨U+E0067⟩⟨U+E007F⟩⟨U+E0000⟩'],
    ['the flag of England', `Team ${ENGLAND}`, `Team ${ENGLAND}`],
    [
      'tags after a black flag that spell no flag',
      '\u{1F3F4}\u{E0065}\u{E0078}\u{E0065}\u{E007F}',
      '\u{1F3F4}⟨U+E0065⟩⟨U+E0078⟩⟨U+E0065⟩⟨U+E007F⟩',
    ],
    ['a joiner inside Latin text', 'Ro\u200Dck\u200C', 'Ro⟨ZWJ⟩ck⟨ZWNJ⟩'],
    ['Hebrew', 'שלום עולם', 'שלום עולם'],
    ['Arabic', 'مرحبا.uasset', 'مرحبا.uasset'],
    ['Persian with its non-joiner', 'می\u200Cخواهم', 'می\u200Cخواهم'],
    ['an emoji sequence', '👨\u200D👩\u200D👧', '👨\u200D👩\u200D👧'],
    ['Devanagari with a joiner', 'क्\u200Dष', 'क्\u200Dष'],
    ['Korean', '한국어 이름', '한국어 이름'],
    ['an override inside Arabic', 'مرحبا\u202Eabc', 'مرحبا⟨RLO⟩abc'],
    ['a joiner at the end of Arabic', 'مرحبا\u200D', 'مرحبا⟨ZWJ⟩'],
    ['the empty name', '', ''],
  ])('%s', (_what, name, shown) => {
    expect(visibleName(name)).toBe(shown);
  });
});

describe('names inside other text', () => {
  it('are marked and isolated, so that none can leave its isolate', () => {
    expect(isolatedName('evil\u202Egnp.exe')).toBe(`${FSI}evil⟨RLO⟩gnp.exe${PDI}`);
    expect(isolatedName(`a${PDI}b`)).toBe(`${FSI}a⟨PDI⟩b${PDI}`);
    expect(quotedName('Rocks')).toBe(`"${FSI}Rocks${PDI}"`);
  });

  it.each([
    [
      'a sentence with two names',
      `Move 1 asset from ${quotedName('evil\u202E"lru')} to ${quotedName('שלום 5')}?`,
      [
        ['Move 1 asset from "', false],
        ['evil⟨RLO⟩"lru', true],
        ['" to "', false],
        ['שלום 5', true],
        ['"?', false],
      ],
    ],
    ['a bare name from elsewhere', 'evil\u202Egnp.exe', [['evil⟨RLO⟩gnp.exe', false]]],
    [
      'a stray isolate around our own',
      `x${FSI}y ${isolatedName('n')}`,
      [
        ['x⟨FSI⟩y ', false],
        ['n', true],
      ],
    ],
    ['an isolate never closed', `a${FSI}b`, [['a⟨FSI⟩b', false]]],
    [
      'an empty name',
      `[${isolatedName('')}]`,
      [
        ['[', false],
        ['', true],
        [']', false],
      ],
    ],
  ] as [string, string, [string, boolean][]][])('split: %s', (_what, text, parts) => {
    expect(textParts(text).map((p) => [p.text, p.name])).toEqual(parts);
  });

  it('read as plain text without isolates, hidden characters marked', () => {
    expect(plainText(`Delete ${quotedName('a\u200Fb')}?`)).toBe('Delete "a⟨RLM⟩b"?');
  });
});
