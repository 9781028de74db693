// WOFF 1.0 to plain sfnt (TrueType or CFF): the font packages ship WOFF and
// WOFF2 only, and the page names one face as a TrueType file. Each table is
// inflated as stored, laid out 4-byte aligned in tag order, with its
// checksum and the head table's whole-font adjustment computed anew.
import { inflateSync } from "node:zlib";

const HEADER = 44;
const ENTRY = 20;

function checksum(bytes) {
  const padded = Buffer.alloc((bytes.length + 3) & ~3);
  bytes.copy(padded);
  let sum = 0;
  for (let i = 0; i < padded.length; i += 4) sum = (sum + padded.readUInt32BE(i)) >>> 0;
  return sum;
}

/** The sfnt inside a WOFF file; throws on anything that is not a well-formed WOFF. */
export function woffToSfnt(woff) {
  const buf = Buffer.from(woff);
  if (buf.length < HEADER || buf.toString("latin1", 0, 4) !== "wOFF") throw new Error("not a WOFF file");
  if (buf.readUInt32BE(8) !== buf.length) throw new Error("WOFF length does not match its header");
  const flavor = buf.readUInt32BE(4);
  const numTables = buf.readUInt16BE(12);
  if (numTables === 0 || HEADER + numTables * ENTRY > buf.length) throw new Error("WOFF table directory out of bounds");
  const tables = [];
  for (let i = 0; i < numTables; i++) {
    const at = HEADER + i * ENTRY;
    const tag = buf.toString("latin1", at, at + 4);
    const offset = buf.readUInt32BE(at + 4);
    const compLength = buf.readUInt32BE(at + 8);
    const origLength = buf.readUInt32BE(at + 12);
    if (offset + compLength > buf.length || compLength > origLength) throw new Error(`WOFF table ${tag} out of bounds`);
    const stored = buf.subarray(offset, offset + compLength);
    const data = compLength < origLength ? inflateSync(stored) : Buffer.from(stored);
    if (data.length !== origLength) throw new Error(`WOFF table ${tag} inflates to ${data.length} bytes, not ${origLength}`);
    tables.push({ tag, data });
  }
  tables.sort((a, b) => (a.tag < b.tag ? -1 : a.tag > b.tag ? 1 : 0));

  const head = tables.find((t) => t.tag === "head");
  if (head) {
    if (head.data.length < 12) throw new Error("head table too short");
    head.data.writeUInt32BE(0, 8); // checkSumAdjustment, set below
  }
  const power = 2 ** Math.floor(Math.log2(numTables));
  const dirSize = 12 + 16 * numTables;
  let size = dirSize;
  for (const t of tables) size += (t.data.length + 3) & ~3;
  const out = Buffer.alloc(size);
  out.writeUInt32BE(flavor, 0);
  out.writeUInt16BE(numTables, 4);
  out.writeUInt16BE(power * 16, 6);
  out.writeUInt16BE(Math.log2(power), 8);
  out.writeUInt16BE(numTables * 16 - power * 16, 10);
  let offset = dirSize;
  tables.forEach((t, i) => {
    const rec = 12 + 16 * i;
    out.write(t.tag, rec, "latin1");
    out.writeUInt32BE(checksum(t.data), rec + 4);
    out.writeUInt32BE(offset, rec + 8);
    out.writeUInt32BE(t.data.length, rec + 12);
    t.data.copy(out, offset);
    t.offset = offset;
    offset += (t.data.length + 3) & ~3;
  });
  if (head) out.writeUInt32BE((0xb1b0afba - checksum(out)) >>> 0, head.offset + 8);
  return out;
}

export const sfntChecksum = checksum;
