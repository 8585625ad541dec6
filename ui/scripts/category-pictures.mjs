// Writes the 14 category pictures the gallery shows for assets without a preview: a light
// glyph (two letters and a frame) on a dark square, 512 × 512 (Font and Material 1024 × 1024),
// as PNG files under src/lib/assets/categories/. A file is rewritten only when its bytes would
// change, so repeated builds leave the sources untouched.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = path.join(here, '..', 'src', 'lib', 'assets', 'categories');

export const PICTURES = {
  Animation: 'AN',
  Blueprint: 'BP',
  Data: 'DT',
  Foliage: 'FL',
  Font: 'FN',
  Level: 'LV',
  Material: 'MT',
  Mesh: 'SM',
  Niagara: 'FX',
  Sequencer: 'SQ',
  Skeletal: 'SK',
  Sound: 'SN',
  Texture: 'TX',
  Widget: 'UI',
};
const LARGE = new Set(['Font', 'Material']);

// 5 × 7 letters, one text row per pixel row.
const FONT = {
  A: ['01110', '10001', '10001', '11111', '10001', '10001', '10001'],
  B: ['11110', '10001', '10001', '11110', '10001', '10001', '11110'],
  D: ['11110', '10001', '10001', '10001', '10001', '10001', '11110'],
  F: ['11111', '10000', '10000', '11110', '10000', '10000', '10000'],
  I: ['11111', '00100', '00100', '00100', '00100', '00100', '11111'],
  K: ['10001', '10010', '10100', '11000', '10100', '10010', '10001'],
  L: ['10000', '10000', '10000', '10000', '10000', '10000', '11111'],
  M: ['10001', '11011', '10101', '10101', '10001', '10001', '10001'],
  N: ['10001', '11001', '10101', '10011', '10001', '10001', '10001'],
  P: ['11110', '10001', '10001', '11110', '10000', '10000', '10000'],
  Q: ['01110', '10001', '10001', '10001', '10101', '10010', '01101'],
  S: ['01111', '10000', '10000', '01110', '00001', '00001', '11110'],
  T: ['11111', '00100', '00100', '00100', '00100', '00100', '00100'],
  U: ['10001', '10001', '10001', '10001', '10001', '10001', '01110'],
  V: ['10001', '10001', '10001', '10001', '10001', '01010', '00100'],
  X: ['10001', '10001', '01010', '00100', '01010', '10001', '10001'],
};

const DARK = [0x1e, 0x22, 0x2a];
const LIGHT = [0xd8, 0xde, 0xe9];
const DIM = [0x4c, 0x56, 0x6a];

// The picture's pixels, RGB rows top to bottom.
export function drawPicture(letters, size) {
  const px = Buffer.alloc(size * size * 3);
  const put = (x, y, c) => {
    const i = (y * size + x) * 3;
    px[i] = c[0];
    px[i + 1] = c[1];
    px[i + 2] = c[2];
  };
  for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) put(x, y, DARK);
  // A frame with rounded corners, one sixteenth in from the edges.
  const inset = size / 16;
  const stroke = Math.max(2, Math.round(size / 128));
  const radius = size / 10;
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      const cx = Math.min(Math.max(x, inset + radius), size - inset - radius);
      const cy = Math.min(Math.max(y, inset + radius), size - inset - radius);
      const d = Math.hypot(x - cx, y - cy);
      if (d >= radius - stroke && d < radius) put(x, y, DIM);
    }
  // The letters, centred, 1 px of space between them.
  const cell = Math.floor(size / 22);
  const width = (letters.length * 6 - 1) * cell;
  const left = Math.floor((size - width) / 2);
  const top = Math.floor((size - 7 * cell) / 2);
  [...letters].forEach((ch, k) => {
    FONT[ch].forEach((row, r) =>
      [...row].forEach((bit, c) => {
        if (bit !== '1') return;
        for (let y = 0; y < cell; y++)
          for (let x = 0; x < cell; x++) put(left + (k * 6 + c) * cell + x, top + r * cell + y, LIGHT);
      }),
    );
  });
  return px;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An 8-bit RGB PNG of the pixels, every row unfiltered.
export function encodePng(rgb, size) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  const raw = Buffer.alloc(size * (size * 3 + 1));
  for (let y = 0; y < size; y++) rgb.copy(raw, y * (size * 3 + 1) + 1, y * size * 3, (y + 1) * size * 3);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function writeIfChanged(file, bytes) {
  try {
    if (readFileSync(file).equals(bytes)) return false;
  } catch {
    // not there yet
  }
  writeFileSync(file, bytes);
  return true;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  mkdirSync(outDir, { recursive: true });
  let written = 0;
  for (const [name, letters] of Object.entries(PICTURES)) {
    const size = LARGE.has(name) ? 1024 : 512;
    if (writeIfChanged(path.join(outDir, `${name}.png`), encodePng(drawPicture(letters, size), size))) written++;
  }
  if (written) console.log(`category pictures: wrote ${written} of ${Object.keys(PICTURES).length}`);
}
