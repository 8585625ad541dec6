// Collection colours: the one written form ("#" and six lower-case hexadecimal digits) and
// the palette of colours in use that the colour menus offer.

export const DEFAULT_COLLECTION_COLOR = '#9ca3af';
export const PALETTE_SIZE = 18;

// "#abc", "ABC", " #A1B2C3 " → "#aabbcc", "#aabbcc", "#a1b2c3"; anything else → null.
export function normalizeColor(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const hex = value.trim().replace(/^#/, '');
  if (/^[0-9a-f]{6}$/i.test(hex)) return `#${hex.toLowerCase()}`;
  if (/^[0-9a-f]{3}$/i.test(hex)) return `#${[...hex.toLowerCase()].map((d) => d + d).join('')}`;
  return null;
}

// The default colour first, then each distinct valid colour of the user collections in list
// order; at most 18.
export function collectionPalette(
  records: readonly { id: string; color?: string | null; isSystem?: boolean }[],
): string[] {
  const out = [DEFAULT_COLLECTION_COLOR];
  for (const r of records) {
    if (r.isSystem || r.id.startsWith('system:')) continue;
    const c = normalizeColor(r.color);
    if (c && !out.includes(c)) out.push(c);
    if (out.length >= PALETTE_SIZE) break;
  }
  return out;
}
