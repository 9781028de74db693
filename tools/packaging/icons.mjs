// Draws the application icon (the page's logo: an open book under two sound
// arcs on a dark rounded square) at the sizes the desktop's icon theme gets,
// as PNG files. The shapes are vectors in a 128-unit square, so every size is
// drawn sharp rather than scaled from another.
//
//   node tools/packaging/icons.mjs <folder>   writes 32x32.png, 128x128.png and 128x128@2x.png
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

export const ICON_FILES = [
  { name: "32x32.png", size: 32 },
  { name: "128x128.png", size: 128 },
  { name: "128x128@2x.png", size: 256 },
];

const BACKGROUND = [0x07, 0x13, 0x1c];
const ARCS = [0x8c, 0xad, 0x9f];
const PAGES = [0xf3, 0xf0, 0xe8];

function insideRoundedSquare(x, y) {
  const r = 28;
  const dx = Math.max(r - x, x - (128 - r), 0);
  const dy = Math.max(r - y, y - (128 - r), 0);
  return dx * dx + dy * dy <= r * r;
}

// Two arcs about the book's spine, cut off level with their ends.
function onArc(x, y) {
  if (y > 49) return false;
  const d = Math.hypot(x - 64, y - 64);
  return Math.abs(d - 33.5) <= 2.6 || Math.abs(d - 21.5) <= 2.6;
}

// Two pages that rise towards the spine, with a narrow gap between them.
function onPage(x, y) {
  const t = x < 64 ? (62 - x) / 36 : (x - 66) / 36;
  if (t < 0 || t > 1) return false;
  const top = 63 + 5 * t ** 1.5;
  const bottom = 96 + 4 * t ** 0.8;
  return y >= top && y <= bottom;
}

// Straight (non-premultiplied) RGBA, rows from the top.
export function renderIcon(size) {
  const px = Buffer.alloc(size * size * 4);
  const n = 4; // samples per pixel along each axis
  for (let row = 0; row < size; row++) {
    for (let col = 0; col < size; col++) {
      let covered = 0;
      const sum = [0, 0, 0];
      for (let sy = 0; sy < n; sy++) {
        for (let sx = 0; sx < n; sx++) {
          const x = ((col + (sx + 0.5) / n) * 128) / size;
          const y = ((row + (sy + 0.5) / n) * 128) / size;
          if (!insideRoundedSquare(x, y)) continue;
          const colour = onPage(x, y) ? PAGES : onArc(x, y) ? ARCS : BACKGROUND;
          covered++;
          for (let c = 0; c < 3; c++) sum[c] += colour[c];
        }
      }
      const at = (row * size + col) * 4;
      if (covered === 0) continue;
      for (let c = 0; c < 3; c++) px[at + c] = Math.round(sum[c] / covered);
      px[at + 3] = Math.round((covered * 255) / (n * n));
    }
  }
  return px;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

export function encodePng(size, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bits per sample
  header[9] = 6; // RGBA
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) rgba.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

if (process.argv[1] && import.meta.url === new URL(`file://${process.argv[1]}`).href) {
  const folder = process.argv[2];
  if (!folder) {
    console.error("usage: node tools/packaging/icons.mjs <folder>");
    process.exit(2);
  }
  mkdirSync(folder, { recursive: true });
  for (const { name, size } of ICON_FILES) writeFileSync(join(folder, name), encodePng(size, renderIcon(size)));
}
