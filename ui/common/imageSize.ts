// The size an image declares in its header, read without decoding it, so
// that an image that would take gigabytes once decoded (a few kilobytes
// that declare 100 000 x 100 000 pixels) is known before anything draws it.
//
//   const size = rasterImageSize(bytes);        // PNG, JPEG, GIF, WebP, BMP; null for others
//   const drawn = svgImageSize(root.attributes); // an SVG's width and height, completed by its viewBox
//
// Pure functions over bytes and text; safe anywhere.

export interface ImageSize {
  width: number;
  height: number;
}

const u16be = (b: Uint8Array, at: number) => (b[at] << 8) | b[at + 1];
const u16le = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8);
const u24le = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8) | (b[at + 2] << 16);
const u32be = (b: Uint8Array, at: number) => ((b[at] << 24) >>> 0) + ((b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]);
const i32le = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24);
const ascii = (b: Uint8Array, at: number, text: string) => {
  for (let k = 0; k < text.length; k++) if (b[at + k] !== text.charCodeAt(k)) return false;
  return true;
};

function pngSize(b: Uint8Array): ImageSize | null {
  if (b.length < 24 || !ascii(b, 12, "IHDR")) return null;
  return { width: u32be(b, 16), height: u32be(b, 20) };
}

// The frame markers: SOF0-SOF15 except DHT (C4), JPG (C8) and DAC (CC).
const isStartOfFrame = (m: number) => m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc;

function jpegSize(b: Uint8Array): ImageSize | null {
  let at = 2;
  while (at + 4 <= b.length) {
    if (b[at] !== 0xff) return null;
    const marker = b[at + 1];
    if (marker === 0xff) {
      at++; // fill byte
      continue;
    }
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2; // no length
      continue;
    }
    if (marker === 0xd9 || marker === 0xda) return null; // end, or image data before any frame
    const length = u16be(b, at + 2);
    if (isStartOfFrame(marker)) return at + 9 <= b.length ? { width: u16be(b, at + 7), height: u16be(b, at + 5) } : null;
    if (length < 2) return null;
    at += 2 + length;
  }
  return null;
}

// The logical screen, grown by any frame that reaches past it.
function gifSize(b: Uint8Array): ImageSize | null {
  if (b.length < 13) return null;
  let width = u16le(b, 6);
  let height = u16le(b, 8);
  const skipTable = (flags: number) => (flags & 0x80 ? 3 * (1 << ((flags & 7) + 1)) : 0);
  const skipBlocks = (from: number) => {
    let at = from;
    while (at < b.length && b[at] !== 0) at += b[at] + 1;
    return at + 1;
  };
  let at = 13 + skipTable(b[10]);
  while (at < b.length) {
    const kind = b[at];
    if (kind === 0x21) {
      at = skipBlocks(at + 2);
    } else if (kind === 0x2c) {
      if (at + 10 > b.length) break;
      width = Math.max(width, u16le(b, at + 1) + u16le(b, at + 5));
      height = Math.max(height, u16le(b, at + 3) + u16le(b, at + 7));
      at = skipBlocks(at + 10 + skipTable(b[at + 9]) + 1);
    } else {
      break; // the trailer, or bytes that are not a block
    }
  }
  return { width, height };
}

function webpSize(b: Uint8Array): ImageSize | null {
  if (ascii(b, 12, "VP8L") && b.length >= 25) {
    const bits = (b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24)) >>> 0;
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  if (b.length < 30) return null;
  if (ascii(b, 12, "VP8X")) return { width: u24le(b, 24) + 1, height: u24le(b, 27) + 1 };
  if (ascii(b, 12, "VP8 ")) return { width: u16le(b, 26) & 0x3fff, height: u16le(b, 28) & 0x3fff };
  return null;
}

function bmpSize(b: Uint8Array): ImageSize | null {
  if (b.length < 26) return null;
  const header = u16le(b, 14);
  if (header === 12) return { width: u16le(b, 18), height: u16le(b, 20) };
  return { width: Math.abs(i32le(b, 18)), height: Math.abs(i32le(b, 22)) };
}

/** The pixel size a raster image declares, or null when its format is none of these or its header is cut short. */
export function rasterImageSize(bytes: Uint8Array): ImageSize | null {
  const b = bytes;
  if (b.length >= 8 && ascii(b, 0, "\x89PNG\r\n\x1a\n")) return pngSize(b);
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return jpegSize(b);
  if (b.length >= 6 && (ascii(b, 0, "GIF87a") || ascii(b, 0, "GIF89a"))) return gifSize(b);
  if (b.length >= 12 && ascii(b, 0, "RIFF") && ascii(b, 8, "WEBP")) return webpSize(b);
  if (b.length >= 2 && ascii(b, 0, "BM")) return bmpSize(b);
  return null;
}

// CSS pixels per unit of an SVG length.
const UNIT_PX: Record<string, number> = { "": 1, px: 1, pt: 4 / 3, pc: 16, mm: 96 / 25.4, cm: 96 / 2.54, in: 96, q: 96 / 101.6, em: 16, ex: 8 };

function attribute(attributes: string, name: string): string | null {
  const match = new RegExp(`(?:^|\\s)${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)')`).exec(attributes);
  return match ? (match[1] ?? match[2]) : null;
}

/** A length in CSS pixels; null for a percentage, "auto" or anything unreadable. */
function length(value: string | null): number | null {
  const match = value === null ? null : /^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)\s*([a-z]*)\s*$/i.exec(value);
  if (!match) return null;
  const unit = UNIT_PX[match[2].toLowerCase()];
  const px = Number(match[1]) * (unit ?? NaN);
  return Number.isFinite(px) && px >= 0 ? px : null;
}

/**
 * The size an SVG image is drawn at by itself: its width and height where
 * they are absolute lengths, one of them completed through the viewBox's
 * proportions. An image with neither takes the size of where it is put
 * (null): a viewBox alone sets coordinates, not pixels.
 */
export function svgImageSize(rootAttributes: string): ImageSize | null {
  let width = length(attribute(rootAttributes, "width"));
  let height = length(attribute(rootAttributes, "height"));
  if (width === null && height === null) return null;
  const box = (attribute(rootAttributes, "viewBox") ?? "").trim().split(/[\s,]+/).map(Number);
  const ratio = box.length === 4 && box[2] > 0 && box[3] > 0 && box.every(Number.isFinite) ? box[3] / box[2] : null;
  if (width === null) width = ratio ? height! / ratio : 300;
  if (height === null) height = ratio ? width * ratio : 150;
  return { width, height };
}
