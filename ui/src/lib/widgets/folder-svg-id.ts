// Ids of the gradients and clip path of a folder card's drawing. They are referenced as
// url(#id), which breaks on characters such as the colon of "system:all", and two cards of the
// same collection (a panel closed and reopened) must not share them.

let counter = 0;

export function svgSafe(folderId: string): string {
  return folderId.replace(/[^A-Za-z0-9_-]/g, '');
}

export interface FolderSvgIds {
  back: string;
  front: string;
  clip: string;
}

export function folderSvgIds(folderId: string, instance = ++counter): FolderSvgIds {
  const base = `folder-${svgSafe(folderId)}-${instance}`;
  return { back: `${base}-back`, front: `${base}-front`, clip: `${base}-clip` };
}
