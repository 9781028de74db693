// Builds the open-source notices the About tray shows: the npm packages in
// the page's bundle with their licence texts, the native libraries the
// program links or ships, the fonts in the page, the voice models, and last
// the licence of the Tavlin weights.
//
//   node tools/licenses/gen-licenses.mjs [out.txt]      (every production package of the lock file)
//   import { buildNotices } from "./gen-licenses.mjs";  (the ui build passes the bundled package folders)
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { fontPackages } from "../fonts/fontAssets.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const ui = join(repo, "ui");
const RULE = "=".repeat(78);

const LICENCE_FILE = /^(licen[cs]e|copying|notice)([-._].*)?$/i;

function licenceTexts(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir)
    .filter((f) => LICENCE_FILE.test(f))
    .sort()
    .map((f) => readFileSync(join(dir, f), "utf8").trim());
}

function section(title, body) {
  return `${RULE}\n${title}\n${RULE}\n\n${body.trim()}\n`;
}

/** The lock file's package entries for folders under ui/node_modules (all production ones when `dirs` is null). */
export function npmPackages(dirs = null) {
  const lock = JSON.parse(readFileSync(join(ui, "package-lock.json"), "utf8"));
  const wanted = dirs ? new Set(dirs.map((d) => relative(ui, d).split("\\").join("/"))) : null;
  const out = [];
  for (const [path, entry] of Object.entries(lock.packages ?? {})) {
    if (!path.startsWith("node_modules/")) continue;
    if (wanted ? !wanted.has(path) : entry.dev === true) continue;
    const dir = join(ui, path);
    let name = path.slice(path.lastIndexOf("node_modules/") + "node_modules/".length);
    let license = entry.license;
    try {
      const pkg = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
      name = pkg.name ?? name;
      license ??= typeof pkg.license === "string" ? pkg.license : pkg.license?.type;
    } catch {
      // the lock entry still names it
    }
    out.push({ name, version: entry.version, license: license ?? "see the package", texts: licenceTexts(dir) });
  }
  return out.sort((a, b) => a.name.localeCompare(b.name));
}

// Libraries the core links (Debian packages found through their files) and
// the header-only JSON library compiled in.
const DEBIAN_LIBRARIES = [
  ["GTK 3", "libgtk-3.so.0"],
  ["WebKitGTK 4.1", "libwebkit2gtk-4.1.so.0"],
  ["libcurl", "libcurl.so.4"],
  ["libarchive", "libarchive.so.13"],
  ["Brotli", "libbrotlidec.so.1"],
  ["libsodium", "libsodium.so.2"],
  ["ICU", "libicuuc.so."],
  ["OpenSSL", "libcrypto.so.3"],
  ["nlohmann/json", "nlohmann/json.hpp"],
];

function debianPackage(file) {
  try {
    const lines = execFileSync("dpkg", ["-S", `*${file}*`], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).split("\n");
    const runtime = lines.find((l) => l && !/-dev[:,]/.test(l.split(": ")[0])) ?? lines.find(Boolean);
    return runtime ? runtime.split(":")[0].split(",")[0].trim() : null;
  } catch {
    return null;
  }
}

function nativeNotices() {
  const parts = [];
  const shipped = join(repo, "tools", "native-deps", "THIRD_PARTY_NOTICES.txt");
  if (existsSync(shipped)) parts.push(section("Bundled native libraries", readFileSync(shipped, "utf8")));
  const common = new Set();
  for (const [label, file] of DEBIAN_LIBRARIES) {
    const pkg = debianPackage(file);
    const copyright = pkg && join("/usr/share/doc", pkg, "copyright");
    if (!copyright || !existsSync(copyright)) {
      parts.push(section(label, "Linked from the system; its copyright file was not found on the build machine."));
      continue;
    }
    const text = readFileSync(copyright, "utf8");
    for (const m of text.matchAll(/\/usr\/share\/common-licenses\/([A-Za-z0-9.+-]+[A-Za-z0-9+])/g)) common.add(m[1]);
    parts.push(section(`${label} (Debian package ${pkg})`, text));
  }
  for (const name of [...common].sort()) {
    const path = join("/usr/share/common-licenses", name);
    if (existsSync(path)) parts.push(section(`Licence text: ${name} (/usr/share/common-licenses/${name})`, readFileSync(path, "utf8")));
  }
  return parts;
}

const OFL_START = "This Font Software is licensed under the SIL Open Font License";

// The fonts the page ships (tools/fonts): each family with its copyright
// lines, then the licence text they share once.
function fontNotices(packages) {
  if (!packages.length) return [];
  const headers = [];
  const bodies = new Set();
  for (const { dir, family } of packages) {
    const text = licenceTexts(dir).join("\n\n");
    const at = text.indexOf(OFL_START);
    const version = JSON.parse(readFileSync(join(dir, "package.json"), "utf8")).version;
    const pkg = relative(join(ui, "node_modules"), dir).split("\\").join("/");
    headers.push(`${family} (${pkg} ${version})\n${at > 0 ? text.slice(0, at).trim() : at === 0 ? "" : text}`.trim());
    if (at >= 0) bodies.add(text.slice(at).trim());
  }
  return [section("Fonts", `${headers.join("\n\n")}\n\n${[...bodies].join("\n\n")}`)];
}

// The reader's font list as its module writes it (a plain list of strings).
function readerFamilies() {
  const source = readFileSync(join(ui, "reader", "fontFamilies.ts"), "utf8");
  return [...source.slice(source.indexOf("[")).matchAll(/"([^"]+)"/g)].map((m) => m[1]);
}

const VOICE_MODELS = `Pelio downloads these voice models on first use.

Kitten (kitten_mini_en_v0_8): Kitten TTS mini 0.8 by KittenML, Apache License 2.0.
Supertonic (supertonic_3_int8): Supertonic 3 by Supertone Inc., in the int8
  export prepared by the sherpa-onnx project. The model weights are licensed
  under the BigScience Open RAIL-M License; its use-based restrictions
  (Attachment A) apply to every use of the voice.`;

const TAVLIN = `The Tavlin voice-model weights (tavlin-en-35m, release "weights-v1") are
distributed under the licence in WEIGHTS_LICENSE.md, which is downloaded
together with the weights and kept beside them in the model folder
"tavlin-en-35m-weights-v1". Using the Tavlin voice means accepting that licence.`;

export function buildNotices(bundledDirs = null, fonts = fontPackages(ui, readerFamilies())) {
  const fontNames = new Set(fonts.map(({ dir }) => JSON.parse(readFileSync(join(dir, "package.json"), "utf8")).name));
  const npm = npmPackages(bundledDirs)
    .filter((p) => !fontNames.has(p.name))
    .map((p) => `${p.name} ${p.version} (${p.license})\n\n${p.texts.length ? p.texts.join("\n\n") : "No licence file ships with this package."}`)
    .join(`\n\n${"-".repeat(78)}\n\n`);
  return [
    "Pelio: notices for the open-source software it uses\n",
    section("Interface packages (npm)", npm),
    ...nativeNotices(),
    ...fontNotices(fonts),
    section("Voice models", VOICE_MODELS),
    section("Tavlin voice-model weights", TAVLIN),
  ].join("\n");
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const text = buildNotices();
  if (process.argv[2]) writeFileSync(process.argv[2], text);
  else process.stdout.write(text);
}
