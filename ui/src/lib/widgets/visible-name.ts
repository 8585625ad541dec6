// Names shown as they are spelt. A direction override or an invisible character can make a
// name pass for another ("evil" U+202E "gnp.exe" shows as "evilexe.png"), so each of them is
// shown as a visible mark in its place, and the override no longer acts. Names in
// right-to-left scripts, and the joiners those scripts and emoji need between their own
// characters, show as before.

const MARKS: Record<string, string> = {
  '\u202A': 'LRE',
  '\u202B': 'RLE',
  '\u202C': 'PDF',
  '\u202D': 'LRO',
  '\u202E': 'RLO',
  '\u2066': 'LRI',
  '\u2067': 'RLI',
  '\u2068': 'FSI',
  '\u2069': 'PDI',
  '\u200B': 'ZWSP',
  '\u2060': 'WJ',
  '\uFEFF': 'ZWNBSP',
  '\u200C': 'ZWNJ',
  '\u200D': 'ZWJ',
};

const HIDDEN = /[\u202A-\u202E\u2066-\u2069\u200B\u2060\uFEFF\u200C\u200D]/u;
const HIDDEN_ALL = new RegExp(HIDDEN.source, 'gu');
// A joiner is at home between two letters of a script that joins (Arabic, Persian, Indic ...)
// or inside an emoji sequence; beside Latin text, a digit, a space or an end it only hides.
const JOINING_NEIGHBOUR = /[\p{L}\p{M}\p{Extended_Pictographic}\u{1F3FB}-\u{1F3FF}\uFE0F]/u;
const LATIN = /[\p{Script=Latin}]/u;

function joinerBelongs(text: string, at: number, length: number): boolean {
  const before = [...text.slice(0, at)].at(-1);
  const after = [...text.slice(at + length)][0];
  const fits = (c: string | undefined) => c !== undefined && JOINING_NEIGHBOUR.test(c) && !LATIN.test(c);
  return fits(before) && fits(after);
}

// The name with each hidden character replaced by its mark, e.g. "⟨RLO⟩".
export function visibleName(name: string): string {
  if (!HIDDEN.test(name)) return name;
  return name.replace(HIDDEN_ALL, (c, at: number) =>
    (c === '\u200C' || c === '\u200D') && joinerBelongs(name, at, c.length) ? c : `⟨${MARKS[c]}⟩`,
  );
}
