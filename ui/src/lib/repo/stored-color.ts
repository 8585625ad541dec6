// Colours read from the library go into SVG fills and CSS variables. Only the forms the page
// writes itself are drawn (the core refuses any other since, but an older library or a hand
// edit may hold one): "#" with 3, 4, 6 or 8 hexadecimal digits, rgb()/rgba() and hsl()/hsla()
// of plain numbers. Anything else (a `url(...)` that would fetch, a `var(...)`) is drawn as
// the default colour.

const NUMBER = String.raw`[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:%|deg)?`;
const HEX = /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const FUNCTION = new RegExp(
  String.raw`^(?:rgb|hsl)a?\(\s*${NUMBER}(?:(?:\s*,\s*${NUMBER}){2}(?:\s*[,/]\s*${NUMBER})?|(?:\s+${NUMBER}){2}(?:\s*/\s*${NUMBER})?)\s*\)$`,
  'i',
);
const LONGEST = 64;

// The colour when it may be drawn, else null (the default is drawn).
export function drawableColor(value: unknown): string | null {
  if (typeof value !== 'string' || value.length > LONGEST) return null;
  return HEX.test(value) || FUNCTION.test(value) ? value : null;
}

// The record with a colour that may not be drawn left out.
export function withDrawableColor<T extends { color?: string | null }>(record: T): T {
  if (record.color == null || drawableColor(record.color) !== null) return record;
  const { color: _dropped, ...rest } = record;
  return rest as T;
}
