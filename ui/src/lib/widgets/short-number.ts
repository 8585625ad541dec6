// The short form of a count: 999, 1.5K, 150K, 2.5M, 1.2B.

function scaled(n: number, unit: number, suffix: string, decimalsBelow: number): string {
  // Tenths by integer division, so that 2,300 is 2.3K and never 2.2K through rounding.
  const tenths = Math.floor((n * 10) / unit);
  if (n < decimalsBelow && n % unit !== 0 && tenths % 10 !== 0)
    return `${Math.floor(tenths / 10)}.${tenths % 10}${suffix}`;
  return `${Math.floor(n / unit)}${suffix}`;
}

export function shortNumber(n: number): string {
  if (!Number.isFinite(n)) return '0';
  if (n < 0) return `-${shortNumber(-n)}`;
  if (n < 1_000) return String(Math.floor(n));
  if (n < 1_000_000) return scaled(n, 1_000, 'K', 100_000);
  if (n < 1_000_000_000) return scaled(n, 1_000_000, 'M', 100_000_000);
  return scaled(n, 1_000_000_000, 'B', Infinity);
}
