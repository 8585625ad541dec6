export const PICTURES: Record<string, string>;
export function drawPicture(letters: string, size: number): Uint8Array;
export function encodePng(rgb: Uint8Array, size: number): Uint8Array;
