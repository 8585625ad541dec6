// The picture an upload of an asset preview added.

// The picture an upload added: the entry of the answered list that the list fetched just
// before lacks. The core lists byte-wise and new names end in random characters, so the new
// picture is not reliably the last one. Null when nothing new is there.
export function addedPicture(before: readonly string[], after: readonly string[]): string | null {
  const remaining = new Map<string, number>();
  for (const p of before) remaining.set(p, (remaining.get(p) ?? 0) + 1);
  for (const p of after) {
    const n = remaining.get(p) ?? 0;
    if (n === 0) return p;
    remaining.set(p, n - 1);
  }
  return null;
}
