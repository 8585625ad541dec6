// Colour arithmetic of collection colours: the written form ("#" and six lower-case hexadecimal
// digits) and the hue/saturation/lightness form the colour picker's sliders move.

export interface Hsl {
  h: number; // 0–360
  s: number; // 0–100
  l: number; // 0–100
}

export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

// "" → "#000000"; " #ABC" → "#aabbcc"; otherwise the first six characters after the "#",
// lower-cased. It does not check the digits: `isValidHex` does.
export function normalizeHex(text: string): string {
  if (!text) return '#000000';
  let hex = text.trim().replace(/^#/, '');
  hex = hex.length === 3 ? [...hex].map((d) => d + d).join('') : hex.slice(0, 6);
  return `#${hex.toLowerCase()}`;
}

// Six or three hexadecimal digits, with or without a leading "#".
export function isValidHex(text: string): boolean {
  return /^#?([0-9a-f]{6}|[0-9a-f]{3})$/i.test(text);
}

// Whole degrees and percents; an invalid colour gives {0, 0, 50}.
export function hexToHsl(text: string): Hsl {
  if (!isValidHex(text)) return { h: 0, s: 0, l: 50 };
  const hex = normalizeHex(text);
  const [r, g, b] = [1, 3, 5].map((i) => Number.parseInt(hex.slice(i, i + 2), 16) / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  let h = 0;
  let s = 0;
  const d = max - min;
  if (d !== 0) {
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h *= 60;
  }
  return { h: Math.round(h), s: Math.round(s * 100), l: Math.round(l * 100) };
}

const hexByte = (channel: number): string =>
  Math.round(clamp(channel, 0, 1) * 255)
    .toString(16)
    .padStart(2, '0');

// The hue wraps round (−120 is 240); saturation and lightness are clamped to 0–100.
export function hslToHex(h: number, s: number, l: number): string {
  const hue = (((h % 360) + 360) % 360) / 360;
  const sat = clamp(s, 0, 100) / 100;
  const light = clamp(l, 0, 100) / 100;
  if (sat === 0) return `#${hexByte(light).repeat(3)}`;
  const q = light < 0.5 ? light * (1 + sat) : light + sat - light * sat;
  const p = 2 * light - q;
  const channel = (t: number): number => {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  return `#${hexByte(channel(hue + 1 / 3))}${hexByte(channel(hue))}${hexByte(channel(hue - 1 / 3))}`;
}
