// Names shown as they are spelt. A direction control or an invisible character can make a
// name pass for another ("evil" U+202E "gnp.exe" shows as "evilexe.png"), so each of them is
// shown as a visible mark in its place, and the control no longer acts. Names in
// right-to-left scripts, and the joiners those scripts and emoji need between their own
// characters, show as before.
//
// Every name the page shows goes through `visibleName`. A name set inside other text (a
// dialog's sentence, a menu label, a tooltip, an ARIA label) goes through `isolatedName`:
// its marked form between FSI and PDI, so that the name's own direction cannot reorder the
// text around it. `textParts` splits such a text again for views that draw each name in its
// own `<bdi>` (widgets/NameText.svelte).

const MARKS: Record<string, string> = {
  // Direction controls.
  '\u202A': 'LRE',
  '\u202B': 'RLE',
  '\u202C': 'PDF',
  '\u202D': 'LRO',
  '\u202E': 'RLO',
  '\u2066': 'LRI',
  '\u2067': 'RLI',
  '\u2068': 'FSI',
  '\u2069': 'PDI',
  '\u200E': 'LRM',
  '\u200F': 'RLM',
  '\u061C': 'ALM',
  // Characters that take no room.
  '\u200B': 'ZWSP',
  '\u2060': 'WJ',
  '\uFEFF': 'ZWNBSP',
  '\u200C': 'ZWNJ',
  '\u200D': 'ZWJ',
  '\u00AD': 'SHY',
  '\u034F': 'CGJ',
  '\u2061': 'FA',
  '\u2062': 'IT',
  '\u2063': 'IS',
  '\u2064': 'IP',
  '\u180E': 'MVS',
  '\u115F': 'HCF',
  '\u1160': 'HJF',
  '\u3164': 'HF',
  '\uFFA0': 'HWHF',
  // Line breaks inside a name.
  '\u2028': 'LSEP',
  '\u2029': 'PSEP',
};

const SINGLE =
  '\\u202A-\\u202E\\u2066-\\u2069\\u200E\\u200F\\u061C\\u200B\\u2060\\uFEFF\\u200C\\u200D\\u00AD\\u034F\\u2061-\\u2064\\u180E\\u115F\\u1160\\u3164\\uFFA0\\u2028\\u2029';
// The tag characters, invisible everywhere except in the three flags of the British nations.
const TAGS = '\\u{E0000}-\\u{E007F}';
const HIDDEN = new RegExp(`[${SINGLE}${TAGS}]`, 'u');
// A black flag with its tag letters and cancel tag, or one hidden character.
const HIDDEN_OR_FLAG = new RegExp(`\\u{1F3F4}([\\u{E0020}-\\u{E007E}]+)\\u{E007F}|[${SINGLE}${TAGS}]`, 'gu');
const FLAGS = new Set(['gbeng', 'gbsct', 'gbwls']);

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

function mark(c: string): string {
  const known = MARKS[c];
  if (known) return `⟨${known}⟩`;
  const code = c.codePointAt(0) ?? 0;
  return `⟨U+${code.toString(16).toUpperCase().padStart(4, '0')}⟩`;
}

const tagLetters = (tags: string) => String.fromCodePoint(...[...tags].map((c) => (c.codePointAt(0) ?? 0) - 0xe0000));

// The name with each hidden character replaced by its mark, e.g. "⟨RLO⟩".
export function visibleName(name: string): string {
  if (!HIDDEN.test(name)) return name;
  return name.replace(HIDDEN_OR_FLAG, (c: string, tags: string | undefined, at: number) => {
    if (tags !== undefined) {
      if (FLAGS.has(tagLetters(tags))) return c;
      return [...c].map((t, i) => (i === 0 ? t : mark(t))).join('');
    }
    return (c === '\u200C' || c === '\u200D') && joinerBelongs(name, at, c.length) ? c : mark(c);
  });
}

const FSI = '\u2068';
const PDI = '\u2069';

// The name as part of a longer text: marked, and isolated from the text around it.
export function isolatedName(name: string): string {
  return `${FSI}${visibleName(name)}${PDI}`;
}

// A name in double quotes inside a sentence, isolated.
export function quotedName(name: string): string {
  return `"${isolatedName(name)}"`;
}

export interface TextPart {
  text: string;
  // An isolated name, drawn in its own <bdi>.
  name: boolean;
}

// A text split into its isolated names (marked, without their FSI and PDI) and the text
// between them. A hidden character outside a pair, a stray FSI or PDI included, is marked, so
// a text from elsewhere (a refusal that quotes a raw name) cannot reorder the page either.
const ISOLATE = /\u2068([^\u2068\u2069]*)\u2069/gu;

export function textParts(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let from = 0;
  for (const m of text.matchAll(ISOLATE)) {
    if (m.index > from) parts.push({ text: visibleName(text.slice(from, m.index)), name: false });
    parts.push({ text: visibleName(m[1]), name: true });
    from = m.index + m[0].length;
  }
  if (from < text.length) parts.push({ text: visibleName(text.slice(from)), name: false });
  return parts;
}

// The text as a reader sees it: the isolates dropped, hidden characters marked.
export function plainText(text: string): string {
  return textParts(text)
    .map((p) => p.text)
    .join('');
}
