// The program as a desktop gets it: `make install` into a staging folder
// (DESTDIR), checked by the desktop's own validators, then, with the staged
// tree on XDG_DATA_DIRS and PATH, named as the handler of EPUB files and
// pelio: links, and started by `gio open book.epub` as the installed copy,
// which opens the book and finds everything it loads beside itself.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, lstatSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { epubFixtures } from "../tools/fixtures/epub.mjs";
import { descendantsOf, runningFrom, until } from "./lib/processes.mjs";
import { makeSandbox } from "./lib/webdriver.mjs";

const repo = resolve(fileURLToPath(new URL("..", import.meta.url)));
const PREFIX = "/usr/local";
const lighthouse = epubFixtures().find((f) => f.name === "lighthouse.epub").bytes;

let stage;
let tree; // the staged prefix
let app; // its program folder

const run = (file, args, options = {}) => execFileSync(file, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], ...options });

before(() => {
  stage = mkdtempSync(join(tmpdir(), "pelio-install-"));
  run("make", ["-s", "install", `DESTDIR=${stage}`, `PREFIX=${PREFIX}`], { cwd: repo, timeout: 180_000 });
  tree = join(stage, PREFIX);
  app = join(tree, "lib", "pelio");
});

after(() => {
  if (stage) rmSync(stage, { recursive: true, force: true });
});

function pngSize(path) {
  const bytes = readFileSync(path);
  assert.equal(bytes.toString("latin1", 1, 4), "PNG", `${path} is a PNG`);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

// The dynamic section's run paths of an ELF file.
function runPaths(path) {
  return run("readelf", ["-d", path])
    .split("\n")
    .filter((l) => /\((RUNPATH|RPATH)\)/.test(l))
    .map((l) => l.replace(/^.*\[(.*)\].*$/, "$1"));
}

test("the staged tree holds a self-contained program folder, a valid desktop entry, metadata and icons", () => {
  // The program's folder, as the updater expects it.
  for (const file of ["pelio", ".pelio-install", "THIRD_PARTY_NOTICES.txt", "lib/libsherpa-onnx-c-api.so", "lib/libonnxruntime.so",
    "webkit-extensions/libpeliowebext.so", "gstreamer-1.0/libpeliomediacompat.so"])
    assert.ok(existsSync(join(app, file)), `${file} is in the program's folder`);
  assert.equal(readFileSync(join(app, ".pelio-install")).length, 0);
  // Nothing points back into the build: the program finds its libraries beside itself.
  assert.deepEqual(runPaths(join(app, "pelio")), ["$ORIGIN:$ORIGIN/lib"]);
  for (const file of ["webkit-extensions/libpeliowebext.so", "gstreamer-1.0/libpeliomediacompat.so"])
    assert.deepEqual(runPaths(join(app, file)).filter((p) => p.includes(repo)), [], file);
  assert.equal(readlinkSync(join(tree, "bin", "pelio")), "../lib/pelio/pelio");

  const entry = join(tree, "share", "applications", "com.pelioapp.desktop");
  assert.equal(run("desktop-file-validate", [entry]), "");
  const fields = Object.fromEntries(readFileSync(entry, "utf8").split("\n").filter((l) => l.includes("=")).map((l) => l.split(/=(.*)/s).slice(0, 2)));
  assert.equal(fields.Exec, "pelio %U");
  assert.equal(fields.MimeType, "application/epub+zip;x-scheme-handler/pelio;");
  assert.equal(fields.Icon, "com.pelioapp");

  const metainfo = join(tree, "share", "metainfo", "com.pelioapp.pelio.metainfo.xml");
  assert.match(run("appstreamcli", ["validate", "--no-net", metainfo]), /Validation was successful/);
  assert.match(readFileSync(metainfo, "utf8"), /<launchable type="desktop-id">com\.pelioapp\.desktop<\/launchable>/);

  for (const [folder, size] of [["32x32", 32], ["128x128", 128], ["256x256", 256], ["128x128@2", 256]])
    assert.deepEqual(pngSize(join(tree, "share", "icons", "hicolor", folder, "apps", "com.pelioapp.png")), [size, size], folder);
});

test("every library the installed program loads is found, in its own folder or from a package on the run-time list", () => {
  const listed = new Set(
    readFileSync(join(repo, "tools", "packaging", "runtime-packages.txt"), "utf8")
      .split("\n")
      .map((l) => l.replace(/#.*/, "").trim())
      .filter(Boolean),
  );
  const files = ["pelio", "webkit-extensions/libpeliowebext.so", "gstreamer-1.0/libpeliomediacompat.so", "lib/libsherpa-onnx-c-api.so"].map((f) => join(app, f));
  for (const file of files) assert.doesNotMatch(run("ldd", [file]), /not found/, file);
  // What each links itself, and what the program opens when first needed.
  const sonames = new Set(["libcurl.so.4", "libcrypto.so.3"]);
  for (const file of files)
    for (const m of run("readelf", ["-d", file]).matchAll(/\(NEEDED\)\s+Shared library: \[(.+)\]/g)) sonames.add(m[1]);
  const cache = run("ldconfig", ["-p"]);
  const paths = new Map(); // soname -> the paths dpkg may know it by
  for (const soname of sonames) {
    if (existsSync(join(app, "lib", soname))) continue;
    const path = cache.split("\n").find((l) => l.trim().startsWith(`${soname} (libc6,x86-64)`))?.split("=> ")[1]?.trim();
    assert.ok(path, `${soname} is installed`);
    // dpkg knows a file by the path its package gave, on either side of the /usr merge.
    const real = realpathSync(path);
    paths.set(soname, [...new Set([path, real, path.replace(/^\/usr\/lib\//, "/lib/"), real.replace(/^\/usr\/lib\//, "/lib/")])]);
  }
  const owners = new Map();
  const search = spawnSync("dpkg", ["-S", ...[...paths.values()].flat()], { encoding: "utf8" });
  for (const line of search.stdout.split("\n")) {
    const m = /^([^:,\s]+)(?::\S+)?: (\/.*)$/.exec(line);
    if (m) owners.set(m[2], m[1]);
  }
  const unlisted = [];
  for (const [soname, candidates] of paths) {
    const owner = candidates.map((p) => owners.get(p)).find(Boolean);
    if (!listed.has(owner)) unlisted.push(`${soname} (${owner ?? "no package"})`);
  }
  assert.deepEqual(unlisted, [], "tools/packaging/runtime-packages.txt names every package the program needs");
});

test("with the staged tree on XDG_DATA_DIRS, the desktop names Pelio for EPUB files and `gio open` opens a book in the installed program", { timeout: 150_000 }, async () => {
  const sandbox = makeSandbox();
  const program = realpathSync(join(app, "pelio"));
  const env = {
    ...process.env,
    ...sandbox.env,
    XDG_DATA_DIRS: `${tree}/share:/usr/local/share:/usr/share`,
    PATH: `${tree}/bin:${process.env.PATH}`,
  };
  delete env.XDG_CURRENT_DESKTOP;
  let started = [];
  try {
    // What a package's installation scripts do after unpacking (and what
    // `make install` does itself when it installs in place).
    run("update-desktop-database", ["-q", join(tree, "share", "applications")]);
    assert.equal(run("xdg-mime", ["query", "default", "application/epub+zip"], { env }).trim(), "com.pelioapp.desktop");
    assert.equal(run("xdg-mime", ["query", "default", "x-scheme-handler/pelio"], { env }).trim(), "com.pelioapp.desktop");

    const book = join(sandbox.root, "Harbour Light.epub");
    writeFileSync(book, lighthouse);
    // The sandbox's own session bus: the program started here is the only instance there.
    const gio = spawn("gio", ["open", book], { env, cwd: sandbox.root, stdio: ["ignore", "ignore", "pipe"] });
    let gioErrors = "";
    gio.stderr.on("data", (d) => (gioErrors += d));
    const gioStatus = await new Promise((ok) => gio.on("exit", ok));
    assert.equal(gioStatus, 0, gioErrors);
    started = await until("the installed program", () => {
      const pids = runningFrom(program);
      return pids.length ? pids : null;
    }, 30_000);

    // The book is imported into the library and opened in the reader.
    const data = join(sandbox.env.XDG_DATA_HOME, "com.pelioapp");
    const imported = await until("the imported book", () => {
      const name = existsSync(join(data, "books")) ? readdirSync(join(data, "books")).find((n) => n.endsWith("_Harbour_Light.epub")) : undefined;
      const positions = existsSync(join(data, "book-locations.json")) ? readFileSync(join(data, "book-locations.json"), "utf8") : "";
      return name && positions.includes(name) ? name : null;
    }, 60_000);
    assert.ok(readFileSync(join(data, "books", imported)).equals(lighthouse));

    // The web process loaded the extension of the installed folder.
    const webProcesses = started.flatMap(descendantsOf).filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("WebKitWebProcess");
      } catch {
        return false;
      }
    });
    await until("the installed web-process extension in a web process", () =>
      webProcesses.some((pid) => readFileSync(`/proc/${pid}/maps`, "utf8").includes(join(realpathSync(app), "webkit-extensions", "libpeliowebext.so"))), 30_000);
    // ...and looks for GStreamer plug-ins in the installed folder too.
    const gstPaths = webProcesses.map((pid) => readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").find((v) => v.startsWith("GST_PLUGIN_PATH")) ?? "");
    assert.ok(gstPaths.every((v) => v.split(/[=:]/).includes(join(realpathSync(app), "gstreamer-1.0"))), gstPaths.join("\n"));

    if (process.env.PELIO_E2E_SHOTS) {
      // The whole screen: the program a user runs lets no driver take one.
      const shot = join(process.env.PELIO_E2E_SHOTS, "installed-gio-open.png");
      spawnSync("gst-launch-1.0", ["-q", "ximagesrc", "num-buffers=1", "!", "videoconvert", "!", "pngenc", "!", "filesink", `location=${shot}`], { env, timeout: 30_000 });
    }

    // The per-user entry the program writes for its links runs the same
    // program and stays out of the menus.
    const handler = join(sandbox.env.XDG_DATA_HOME, "applications", "pelio-handler-pelio.desktop");
    await until("the link handler's entry", () => existsSync(handler), 20_000);
    const text = readFileSync(handler, "utf8");
    assert.match(text, /^NoDisplay=true$/m);
    assert.equal(/^Exec="([^"]+)" %u$/m.exec(text)?.[1], program);
    assert.equal(realpathSync(join(tree, "bin", "pelio")), program);
    assert.ok(lstatSync(join(tree, "bin", "pelio")).isSymbolicLink());
  } finally {
    for (const pid of started) {
      for (const child of descendantsOf(pid))
        try {
          process.kill(child, "SIGKILL");
        } catch {
          // already gone
        }
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
    sandbox.remove();
  }
});
