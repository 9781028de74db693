// The fonts of the program's page (ui/dist/fonts): the interface's seven
// files under their names, the TrueType one a sound font, and a face of
// every family of the reader's font list with the index the program reads.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { READER_FACES, familySlug } from "../fonts/fontAssets.mjs";
import { sfntChecksum, woffToSfnt } from "../fonts/woff.mjs";

const ui = fileURLToPath(new URL("../../ui/", import.meta.url));
const fonts = join(ui, "dist", "fonts");

test("the interface's fonts ship under the names the page uses, the TrueType face a sound sfnt", () => {
  const signatures = {
    "Sora-VariableFont_wght.woff2": "wOF2",
    "SpaceGrotesk-VariableFont_wght.woff2": "wOF2",
    "CormorantGaramond-Light.woff2": "wOF2",
    "CormorantGaramond-Italic.woff2": "wOF2",
    "CormorantGaramond-SemiBold.ttf": "\0\u0001\0\0",
    "Gelasio-Regular.woff2": "wOF2",
    "Roboto-Medium.woff2": "wOF2",
  };
  for (const [name, signature] of Object.entries(signatures)) {
    const bytes = readFileSync(join(fonts, name));
    assert.equal(bytes.toString("latin1", 0, 4), signature, name);
  }
  const ttf = readFileSync(join(fonts, "CormorantGaramond-SemiBold.ttf"));
  const n = ttf.readUInt16BE(4);
  const tags = [];
  for (let i = 0; i < n; i++) {
    const rec = 12 + 16 * i;
    const [tag, sum, offset, length] = [ttf.toString("latin1", rec, rec + 4), ttf.readUInt32BE(rec + 4), ttf.readUInt32BE(rec + 8), ttf.readUInt32BE(rec + 12)];
    assert.equal(offset % 4, 0, tag);
    assert.ok(offset + length <= ttf.length, tag);
    const data = Buffer.from(ttf.subarray(offset, offset + length));
    if (tag === "head") data.writeUInt32BE(0, 8);
    assert.equal(sfntChecksum(data), sum, `checksum of ${tag}`);
    tags.push(tag);
  }
  assert.deepEqual([...tags].sort(), tags, "tables in tag order");
  for (const needed of ["cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name", "post"]) assert.ok(tags.includes(needed), needed);
  assert.equal(sfntChecksum(ttf), 0xb1b0afba, "the whole-font checksum");
  // The family and weight as its name table says them: Cormorant Garamond SemiBold.
  assert.match(ttf.toString("latin1").replace(/\0/g, ""), /Cormorant Garamond SemiBold/);
});

test("every family of the reader's font list ships its Latin faces, listed in the index", () => {
  const source = readFileSync(join(ui, "reader", "fontFamilies.ts"), "utf8");
  const families = [...source.slice(source.indexOf("[")).matchAll(/"([^"]+)"/g)].map((m) => m[1]);
  assert.equal(families.length, 18);
  const index = JSON.parse(readFileSync(join(fonts, "reader", "index.json"), "utf8"));
  assert.deepEqual(Object.keys(index).sort(), families.map(familySlug).sort());
  const asked = READER_FACES.map(([w, s]) => `${w}-${s}`);
  for (const family of families) {
    const entry = index[familySlug(family)];
    assert.equal(entry.family, family);
    assert.match(entry.unicodeRange, /^U\+0000-00FF,/, `${family} is the Latin subset`);
    assert.ok(entry.faces.includes("400-normal"), `${family} has its regular face`);
    for (const face of entry.faces) {
      assert.ok(asked.includes(face), `${family} ${face} is asked for`);
      const file = join(fonts, "reader", `${familySlug(family)}-${face}.woff2`);
      assert.ok(existsSync(file), file);
      assert.equal(readFileSync(file).toString("latin1", 0, 4), "wOF2", file);
    }
  }
});

test("a file that is not a sound WOFF is refused", () => {
  const woff = readFileSync(join(ui, "node_modules", "@fontsource", "cormorant-garamond", "files", "cormorant-garamond-latin-600-normal.woff"));
  assert.throws(() => woffToSfnt(Buffer.from("wOF2 and then some bytes that make up no font at all")), /not a WOFF/);
  assert.throws(() => woffToSfnt(woff.subarray(0, woff.length - 10)), /length/);
  const bent = Buffer.from(woff);
  bent.writeUInt32BE(bent.length + 100, 44 + 4); // the first table's offset past the end
  assert.throws(() => woffToSfnt(bent), /out of bounds/);
});
