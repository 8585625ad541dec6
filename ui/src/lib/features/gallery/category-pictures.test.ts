import { describe, expect, it } from 'vitest';
import { drawPicture, encodePng, PICTURES } from '../../../../scripts/category-pictures.mjs';
import { CATEGORIES } from './category-picture';

describe('category pictures', () => {
  it('exist for exactly the categories the cards choose from, with distinct glyphs', () => {
    expect(Object.keys(PICTURES).sort()).toEqual([...CATEGORIES].sort());
    expect(new Set(Object.values(PICTURES)).size).toBe(CATEGORIES.length);
  });

  it('encode as a PNG whose header, checksums and rows decode to the drawn pixels', async () => {
    const size = 64;
    const rgb = drawPicture('SK', size);
    const png = encodePng(rgb, size);
    const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
    expect([...png.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const chunks = new Map<string, Uint8Array>();
    for (let at = 8; at < png.length;) {
      const length = view.getUint32(at);
      const type = String.fromCharCode(...png.subarray(at + 4, at + 8));
      const data = png.subarray(at + 8, at + 8 + length);
      // CRC-32 over type and data, checked against a second implementation.
      let c = ~0;
      for (const b of png.subarray(at + 4, at + 8 + length)) {
        c ^= b;
        for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
      }
      expect(view.getUint32(at + 8 + length)).toBe(~c >>> 0);
      chunks.set(type, data);
      at += 12 + length;
    }
    const ihdr = new DataView(Uint8Array.from(chunks.get('IHDR')!).buffer);
    expect([ihdr.getUint32(0), ihdr.getUint32(4), ihdr.getUint8(8), ihdr.getUint8(9)]).toEqual([size, size, 8, 2]);
    const inflated = new Blob([Uint8Array.from(chunks.get('IDAT')!)])
      .stream()
      .pipeThrough(new DecompressionStream('deflate'));
    const raw = new Uint8Array(await new Response(inflated).arrayBuffer());
    expect(raw.length).toBe(size * (size * 3 + 1));
    const row = 20;
    expect([...raw.subarray(row * (size * 3 + 1) + 1, (row + 1) * (size * 3 + 1))]).toEqual([
      ...rgb.subarray(row * size * 3, (row + 1) * size * 3),
    ]);
  });

  it('draw a light glyph on a dark ground', () => {
    const size = 512;
    const rgb = drawPicture('TX', size);
    const brightness = (x: number, y: number) =>
      rgb[(y * size + x) * 3] + rgb[(y * size + x) * 3 + 1] + rgb[(y * size + x) * 3 + 2];
    expect(brightness(0, 0)).toBeLessThan(150);
    let light = 0;
    for (let y = 0; y < size; y += 4) for (let x = 0; x < size; x += 4) if (brightness(x, y) > 600) light++;
    expect(light).toBeGreaterThan(100);
  });
});
