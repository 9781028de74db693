// The fonts the page ships, taken from the @fontsource packages (SIL Open
// Font License): the interface's own faces under the names its page and
// stylesheet use, and for each family of the reader's font list the Latin
// WOFF2 faces that the reader's style-sheet request asks for, with an index
// that the program reads to answer that request ("/css?family=...").
//
//   fontFiles(uiDir, readerFamilies) -> Map(fileName -> Buffer)   (fileName relative to the page's root)
//   fontPackages(uiDir, readerFamilies) -> [{ dir, family }]      (for the notices)
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { woffToSfnt } from "./woff.mjs";

const variable = (id) => join("@fontsource-variable", id);
const staticPackage = (id) => join("@fontsource", id);

// The interface's faces: [file under fonts/, package, file in its files/ folder, transform].
const INTERFACE_FACES = [
  ["Sora-VariableFont_wght.woff2", variable("sora"), "sora-latin-wght-normal.woff2"],
  ["SpaceGrotesk-VariableFont_wght.woff2", variable("space-grotesk"), "space-grotesk-latin-wght-normal.woff2"],
  ["CormorantGaramond-Light.woff2", staticPackage("cormorant-garamond"), "cormorant-garamond-latin-300-normal.woff2"],
  ["CormorantGaramond-SemiBold.ttf", staticPackage("cormorant-garamond"), "cormorant-garamond-latin-600-normal.woff", woffToSfnt],
  ["CormorantGaramond-Italic.woff2", staticPackage("cormorant-garamond"), "cormorant-garamond-latin-400-italic.woff2"],
  // Gelasio is metric-compatible with Georgia, which the reading-history card
  // and the companion name and a Linux desktop lacks; the page declares it
  // under that name.
  ["Gelasio-Regular.woff2", staticPackage("gelasio"), "gelasio-latin-400-normal.woff2"],
  // The Google button's face (Google's branding: Roboto Medium).
  ["Roboto-Medium.woff2", staticPackage("roboto"), "roboto-latin-500-normal.woff2"],
];

// What the reader asks for: "400,400i,700,700i,900".
export const READER_FACES = [
  [400, "normal"],
  [400, "italic"],
  [700, "normal"],
  [700, "italic"],
  [900, "normal"],
];

export const READER_FONT_DIR = "fonts/reader";

/** The reader's name of a family in addresses and files: lower case, runs of white space as "-". */
export const familySlug = (family) => family.toLowerCase().replace(/\s+/g, "-");

function readerPackage(uiDir, family) {
  const dir = join(uiDir, "node_modules", staticPackage(familySlug(family)));
  if (!existsSync(join(dir, "metadata.json"))) throw new Error(`the font list's ${family} has no package @fontsource/${familySlug(family)}`);
  const meta = JSON.parse(readFileSync(join(dir, "metadata.json"), "utf8"));
  if (meta.family !== family) throw new Error(`@fontsource/${familySlug(family)} holds ${meta.family}, not ${family}`);
  return { dir, meta };
}

export function fontFiles(uiDir, readerFamilies) {
  const modules = join(uiDir, "node_modules");
  const files = new Map();
  for (const [name, pkg, file, transform] of INTERFACE_FACES) {
    const bytes = readFileSync(join(modules, pkg, "files", file));
    files.set(`fonts/${name}`, transform ? transform(bytes) : bytes);
  }
  const index = {};
  for (const family of readerFamilies) {
    const { dir, meta } = readerPackage(uiDir, family);
    const slug = familySlug(family);
    const unicode = JSON.parse(readFileSync(join(dir, "unicode.json"), "utf8"));
    const faces = [];
    for (const [weight, style] of READER_FACES) {
      const source = join(dir, "files", `${meta.id}-latin-${weight}-${style}.woff2`);
      if (!existsSync(source)) continue;
      files.set(`${READER_FONT_DIR}/${slug}-${weight}-${style}.woff2`, readFileSync(source));
      faces.push(`${weight}-${style}`);
    }
    if (faces.length === 0) throw new Error(`@fontsource/${slug} has no Latin face the reader asks for`);
    index[slug] = { family, unicodeRange: unicode.latin ?? "", faces };
  }
  files.set(`${READER_FONT_DIR}/index.json`, Buffer.from(JSON.stringify(index)));
  return files;
}

/** The packages whose fonts ship, with their family names. */
export function fontPackages(uiDir, readerFamilies) {
  const modules = join(uiDir, "node_modules");
  const seen = new Map();
  for (const [, pkg] of INTERFACE_FACES) {
    const dir = join(modules, pkg);
    seen.set(dir, JSON.parse(readFileSync(join(dir, "metadata.json"), "utf8")).family);
  }
  for (const family of readerFamilies) seen.set(readerPackage(uiDir, family).dir, family);
  return [...seen].map(([dir, family]) => ({ dir, family })).sort((a, b) => a.family.localeCompare(b.family));
}
