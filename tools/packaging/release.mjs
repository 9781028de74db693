// Signs an update package with minisign and writes the release description
// the updater reads from its endpoint.
//
//   node tools/packaging/release.mjs --package build/pelio-0.1.59-linux-x86_64.tar.gz \
//     --version 0.1.59 --url https://update.pelioapp.com/releases/pelio-0.1.59-linux-x86_64.tar.gz \
//     --secret-key ~/.minisign/pelio.key [--public-key pelio.pub] \
//     [--notes "..." | --notes-file notes.md] [--pub-date 2026-01-31T12:00:00Z] [--out latest.json]
//
// Writes <package>.minisig beside the package and the description (by default
// latest.json beside the package):
//   {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url", "signature"}}}
// where "signature" is the base64 of the .minisig file's text. With
// --public-key the new signature is verified against it first, so a package
// signed with the wrong key is never published. minisign asks for the secret
// key's password itself, when it has one.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { parseArgs } from "node:util";

export const TARGET = "linux-x86_64";

const SEMVER = /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$/;
const RFC3339 = /^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$/;

function fail(message) {
  throw new Error(`release: ${message}`);
}

// The entries of the package, as the updater will see them: the program and
// the marker at the top, nothing that leaves the folder.
export function checkPackageEntries(names) {
  const top = new Set();
  for (const raw of names) {
    if (raw.startsWith("/")) fail(`the package entry ${raw} has an absolute path`);
    const parts = raw.split("/").filter((p) => p !== "" && p !== ".");
    if (parts.includes("..")) fail(`the package entry ${raw} leaves its folder`);
    if (parts.length === 1) top.add(parts[0]);
  }
  for (const needed of ["pelio", ".pelio-install"])
    if (!top.has(needed)) fail(`the package has no ${needed} at its top level; make it with \`make package\``);
}

export function releaseDescription({ version, notes, pubDate, url, signatureText }) {
  return {
    version,
    notes,
    pub_date: pubDate,
    platforms: { [TARGET]: { url, signature: Buffer.from(signatureText, "utf8").toString("base64") } },
  };
}

export function release(options) {
  const { package: pkg, url, secretKey, publicKey } = options;
  const version = options.version?.replace(/^v/, "");
  if (!pkg || !existsSync(pkg)) fail(`no package ${pkg ?? "(give --package)"}`);
  if (!version || !SEMVER.test(version)) fail(`the version ${options.version ?? "(give --version)"} is not a semantic version`);
  if (!url || !/^https:\/\/\S+$/.test(url)) fail(`the package's address must be an https:// URL (the updater uses nothing else), not ${url ?? "(give --url)"}`);
  if (!secretKey || !existsSync(secretKey)) fail(`no secret key ${secretKey ?? "(give --secret-key)"}`);
  const pubDate = options.pubDate ?? new Date().toISOString().replace(/\.\d+Z$/, "Z");
  if (!RFC3339.test(pubDate)) fail(`the publication date ${pubDate} is not an RFC 3339 date and time`);
  let notes = options.notes ?? "";
  if (options.notesFile) notes = readFileSync(options.notesFile, "utf8").trimEnd();

  checkPackageEntries(execFileSync("tar", ["-tzf", pkg], { encoding: "utf8", maxBuffer: 64 << 20 }).split("\n").filter(Boolean));

  const signature = `${pkg}.minisig`;
  const sign = spawnSync(
    "minisign",
    ["-S", "-s", secretKey, "-m", pkg, "-x", signature, "-t", `pelio ${version} ${basename(pkg)}`],
    { stdio: ["inherit", "pipe", "inherit"], encoding: "utf8" },
  );
  if (sign.error) fail(`minisign could not run: ${sign.error.message} (install the minisign package)`);
  if (sign.status !== 0) fail("minisign could not sign the package");
  if (publicKey) {
    const check = spawnSync("minisign", ["-V", "-q", "-p", publicKey, "-m", pkg, "-x", signature], { encoding: "utf8" });
    if (check.status !== 0) fail(`the signature does not verify against ${publicKey}: ${(check.stderr || check.stdout).trim()}`);
  }

  const description = releaseDescription({ version, notes, pubDate, url, signatureText: readFileSync(signature, "utf8") });
  const out = options.out ?? join(dirname(pkg), "latest.json");
  writeFileSync(`${out}.tmp`, `${JSON.stringify(description, null, 2)}\n`);
  renameSync(`${out}.tmp`, out);
  return { out, signature, description };
}

if (process.argv[1] && import.meta.url === new URL(`file://${process.argv[1]}`).href) {
  const { values } = parseArgs({
    options: {
      package: { type: "string" },
      version: { type: "string" },
      url: { type: "string" },
      "secret-key": { type: "string" },
      "public-key": { type: "string" },
      notes: { type: "string" },
      "notes-file": { type: "string" },
      "pub-date": { type: "string" },
      out: { type: "string" },
    },
  });
  try {
    const { out } = release({
      package: values.package,
      version: values.version,
      url: values.url,
      secretKey: values["secret-key"],
      publicKey: values["public-key"],
      notes: values.notes,
      notesFile: values["notes-file"],
      pubDate: values["pub-date"],
      out: values.out,
    });
    console.log(out);
  } catch (error) {
    console.error(error.message);
    process.exit(1);
  }
}
