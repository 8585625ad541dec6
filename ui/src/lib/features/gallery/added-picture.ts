// Uploads of pictures from the page: the size the core accepts, the picture an upload added,
// and the fresh-fetch parameter of a picture address.

// The core refuses byte lists longer than this (50 MiB); bigger files are refused before
// they are read.
export const UPLOAD_LIMIT_BYTES = 52_428_800;
export const UPLOAD_TOO_LARGE = 'Image is too large (limit 50 MB)';

// The refusal text for a file of `size` bytes, or null when it may be sent.
export function uploadRefusal(size: number): string | null {
  return size > UPLOAD_LIMIT_BYTES ? UPLOAD_TOO_LARGE : null;
}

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

// An address with "t=" set to `version`, so that the web view fetches the file afresh.
export function withFreshness(url: string, version: number): string {
  const hash = url.indexOf('#');
  const base = hash >= 0 ? url.slice(0, hash) : url;
  const tail = hash >= 0 ? url.slice(hash) : '';
  return `${base}${base.includes('?') ? '&' : '?'}t=${version}${tail}`;
}
