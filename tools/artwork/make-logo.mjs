// Draws the Pelio logo mark (ui/public/pelio-logo.png): an open book under
// two sound arcs on a dark rounded square. Run: node tools/artwork/make-logo.mjs
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";
import { fileURLToPath } from "node:url";

const SIZE = 128;
const SS = 4; // supersamples per axis

function crc32(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "ascii");
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
function png(rgba) {
  const raw = Buffer.alloc((SIZE * 4 + 1) * SIZE);
  for (let y = 0; y < SIZE; y++) rgba.copy(raw, y * (SIZE * 4 + 1) + 1, y * SIZE * 4, (y + 1) * SIZE * 4);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(SIZE, 0);
  ihdr.writeUInt32BE(SIZE, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

const BG = [7, 19, 28];
const PAGE = [243, 240, 232];
const ARC = [140, 173, 159];

function insideRoundedSquare(x, y) {
  const r = 30;
  const cx = Math.min(Math.max(x, r), SIZE - r);
  const cy = Math.min(Math.max(y, r), SIZE - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}
// Two pages that dip toward the spine at x = 64.
function onPage(x, y) {
  const dx = Math.abs(x - 64);
  if (dx < 2 || dx > 38) return false;
  const top = 62 + dx * 0.18 - (dx > 30 ? (dx - 30) * 0.1 : 0);
  const bottom = 96 + dx * 0.12;
  return y >= top && y <= bottom;
}
function onArc(x, y) {
  const d = Math.hypot(x - 64, y - 60);
  if (y > 50) return false;
  return (d >= 16 && d <= 21) || (d >= 28 && d <= 33);
}

const rgba = Buffer.alloc(SIZE * SIZE * 4);
for (let py = 0; py < SIZE; py++) {
  for (let px = 0; px < SIZE; px++) {
    let r = 0, g = 0, b = 0, a = 0;
    for (let sy = 0; sy < SS; sy++) {
      for (let sx = 0; sx < SS; sx++) {
        const x = px + (sx + 0.5) / SS;
        const y = py + (sy + 0.5) / SS;
        if (!insideRoundedSquare(x, y)) continue;
        const c = onPage(x, y) ? PAGE : onArc(x, y) ? ARC : BG;
        r += c[0];
        g += c[1];
        b += c[2];
        a += 1;
      }
    }
    const o = (py * SIZE + px) * 4;
    const n = SS * SS;
    if (a > 0) {
      rgba[o] = Math.round(r / a);
      rgba[o + 1] = Math.round(g / a);
      rgba[o + 2] = Math.round(b / a);
    }
    rgba[o + 3] = Math.round((a / n) * 255);
  }
}

writeFileSync(fileURLToPath(new URL("../../ui/public/pelio-logo.png", import.meta.url)), png(rgba));
