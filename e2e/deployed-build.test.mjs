// A build with its own deployment settings, made the way a packager makes
// one: the test writes the deployment file (its loopback HTTPS server as the
// update endpoint and the voice's source, a minisign key it generates, the
// sizes and digests of a Tavlin voice it generates), builds the test twin
// with it, installs that like `make install` does and drives the installed
// copy. It downloads and verifies the voice; it updates itself to a signed
// package; it keeps its own version when a package's signature fails.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { buildEpub } from "../tools/fixtures/epub.mjs";
import { release } from "../tools/packaging/release.mjs";
import { runningFrom, until } from "./lib/processes.mjs";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

const repo = resolve(fileURLToPath(new URL("..", import.meta.url)));
const build = join(repo, "build");
const DIALOG_ANSWER = process.env.PELIO_DIALOG_ANSWER ?? join(build, "e2e", "pelio-e2e-dialog-answer");
const FIXTURE_MODEL = join(build, "runtime", "tavlin-tts", "tests", "tavlin_fixture_model");
const TAVLIN_FOLDER = ["com.pelioapp", "kokoro-models", "tavlin-en-35m-weights-v1"];
const NEXT_VERSION = "0.1.59";

const BOOK = buildEpub({
  identifiers: ["urn:uuid:5b6c7d8e-9f01-4a2b-8c3d-4e5f60718293"],
  title: "The Lantern Keeper",
  authors: ["Ada Fixture"],
  chapters: [{ id: "c1", title: "Lantern", body: "<h1>Lantern</h1><p>The keeper lit the lamp at dusk. The ships saw it from far away.</p>" }],
});
const READY = "return document.querySelector('.app-reader[data-visible=\"true\"] .foliate-reader[data-state=\"ready\"]') !== null";
const PLAY = '.reader-toolbar button.tts-play';

let work;
let server;
let origin;
let caBundle;
const routes = new Map(); // path -> () => { status, body, type }
const requests = []; // paths asked for, in order

const run = (file, args, options = {}) => execFileSync(file, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], ...options });
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// A certificate authority and a certificate for 127.0.0.1 signed by it.
function makeCertificates(dir) {
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  run("openssl", ["req", "-x509", ...ec, "-keyout", join(dir, "ca.key"), "-out", join(dir, "ca.pem"), "-days", "2",
    "-subj", "/CN=Pelio end-to-end test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"]);
  run("openssl", ["req", ...ec, "-keyout", join(dir, "server.key"), "-out", join(dir, "server.csr"), "-subj", "/CN=127.0.0.1"]);
  writeFileSync(join(dir, "server.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  run("openssl", ["x509", "-req", "-in", join(dir, "server.csr"), "-CA", join(dir, "ca.pem"), "-CAkey", join(dir, "ca.key"),
    "-CAcreateserial", "-out", join(dir, "server.pem"), "-days", "2", "-extfile", join(dir, "server.ext")]);
  return { key: readFileSync(join(dir, "server.key")), cert: readFileSync(join(dir, "server.pem")), ca: readFileSync(join(dir, "ca.pem"), "utf8") };
}

function minisignKeys(dir, name) {
  run("minisign", ["-G", "-W", "-p", join(dir, `${name}.pub`), "-s", join(dir, `${name}.key`)]);
  return { publicKey: join(dir, `${name}.pub`), secretKey: join(dir, `${name}.key`) };
}

function serve(path, body, type = "application/octet-stream") {
  routes.set(path, () => ({ status: 200, body, type }));
}

// The installed program's folder: what `make install` lays out, with this
// test's build of the twin as the program.
function installFresh(name) {
  const prefix = join(work, name);
  run("cmake", ["--install", build, "--component", "pelio-test-deployment", "--prefix", prefix, "--strip"], { timeout: 120_000 });
  return join(prefix, "lib", "pelio");
}

function listing(folder) {
  return readdirSync(folder, { recursive: true }).sort();
}

// Folders the updater makes beside the installation while it unpacks or swaps.
function leftovers(folder) {
  return readdirSync(dirname(folder)).filter((n) => n !== basename(folder));
}

function answerDialog(sandbox, ms = 60_000) {
  return new Promise((ok, fail) => {
    const child = spawn(DIALOG_ANSWER, ["--confirm", "--timeout-ms", String(ms)], { env: { ...process.env, ...sandbox.env }, stdio: ["ignore", "inherit", "inherit"] });
    child.on("error", fail);
    child.on("exit", (code) => (code === 0 ? ok() : fail(new Error(`no dialog was answered (${code})`))));
  });
}

function keepShot(name, base64) {
  if (process.env.PELIO_E2E_SHOTS) writeFileSync(join(process.env.PELIO_E2E_SHOTS, name), Buffer.from(base64, "base64"));
}

let keys;
let voice;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "pelio-deployed-"));
  const tls = makeCertificates(work);
  keys = minisignKeys(work, "update");

  // The voice the build's file table names: a small generated Tavlin model.
  voice = join(work, "voice");
  run(FIXTURE_MODEL, [voice], { timeout: 60_000 });
  const digests = run("bash", [join(repo, "tools", "packaging", "tavlin-digests.sh"), voice]);
  for (const name of readdirSync(voice)) serve(`/tavlin/weights-v1/${name}`, readFileSync(join(voice, name)));

  server = createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    const path = new URL(req.url, "https://127.0.0.1").pathname;
    requests.push(path);
    const route = routes.get(path);
    const answer = route ? route() : { status: 404, body: "" };
    res.writeHead(answer.status, answer.status === 204 ? {} : { "Content-Type": answer.type ?? "application/octet-stream", "Content-Length": Buffer.byteLength(answer.body) });
    res.end(answer.status === 204 ? undefined : answer.body);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  origin = `https://127.0.0.1:${server.address().port}`;
  routes.set("/updates/latest.json", () => ({ status: 204, body: "" }));

  // The deployment file, as a packager writes one: only what differs.
  const settings = join(build, "e2e-deployment");
  mkdirSync(settings, { recursive: true });
  writeFileSync(
    join(settings, "deployment.env"),
    [
      "# Written by e2e/deployed-build.test.mjs.",
      `PELIO_UPDATE_ENDPOINT=${origin}/updates/latest.json`,
      `PELIO_UPDATE_PUBKEY=${readFileSync(keys.publicKey).toString("base64")}`,
      `PELIO_TAVLIN_WEIGHTS_URL=${origin}/tavlin/weights-v1`,
      digests.trim(),
      "",
    ].join("\n"),
  );
  caBundle = join(settings, "ca-bundle.pem");
  writeFileSync(caBundle, `${readFileSync("/etc/ssl/certs/ca-certificates.crt", "utf8")}\n${tls.ca}`);
  run("cmake", ["--build", build, "--target", "pelio-test-deployment"], { timeout: 900_000, stdio: ["ignore", "inherit", "inherit"] });
}, { timeout: 960_000 });

after(async () => {
  await new Promise((ok) => (server ? server.close(ok) : ok()));
  if (work) rmSync(work, { recursive: true, force: true });
});

test("the installed build downloads the voice its deployment file names, checks each file's digest and reads with it", { timeout: 170_000 }, async () => {
  const app = installFresh("voice-install");
  const sandbox = makeSandbox();
  const book = join(sandbox.root, "lantern.epub");
  writeFileSync(book, BOOK);
  const session = await startProgram({ sandbox, binary: join(app, "pelio"), args: [book] });
  try {
    await session.waitFor(READY, 60_000);
    await session.waitFor(`return document.querySelector('${PLAY}')?.title === "TTS models not installed"`, 30_000);
    await session.pointerClick(PLAY);
    const dialog = "document.querySelector('.tts-modal[role=dialog]')";
    await session.waitFor(`return !!${dialog}`, 10_000);
    // The default voice is the one this build can verify now: it downloads.
    await session.execute(`[...${dialog}.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Download').click(); return null;`);
    await session.waitFor(`return !${dialog}`, 90_000);
    const installed = join(sandbox.env.XDG_DATA_HOME, ...TAVLIN_FOLDER);
    for (const name of readdirSync(voice))
      assert.equal(sha256(readFileSync(join(installed, name))), sha256(readFileSync(join(voice, name))), `${name} is the served file`);
    assert.deepEqual(readdirSync(installed).sort(), readdirSync(voice).sort(), "no partial file is left");
    assert.ok(requests.includes("/tavlin/weights-v1/tavlin-en-35m.fp16.safetensors"));
    // Reading starts with the new voice, as the play button asked.
    await session.waitFor(`return document.querySelector('${PLAY}')?.getAttribute('aria-label') === 'Pause reading'`, 60_000);
    keepShot("deployed-voice-reading.png", await session.screenshot());
  } finally {
    await session.close();
    sandbox.remove();
  }
});

// Version B: the installed folder with one more file, packed by the package
// tool and described by the release tool, signed with the build's key.
function prepareRelease(app, name) {
  const folder = join(work, `${name}-folder`);
  cpSync(app, folder, { recursive: true, verbatimSymlinks: true });
  writeFileSync(join(folder, "release-b.txt"), `${NEXT_VERSION}\n`);
  const pkg = join(work, `${name}.tar.gz`);
  run("bash", [join(repo, "tools", "packaging", "package.sh"), folder, pkg]);
  const { description } = release({
    package: pkg,
    version: NEXT_VERSION,
    url: `${origin}/releases/${name}.tar.gz`,
    secretKey: keys.secretKey,
    publicKey: keys.publicKey,
    notes: "Test release",
    out: join(work, `${name}.json`),
  });
  return { pkg, description };
}

test("the installed program updates itself to a signed package and restarts from its own folder as the new version", { timeout: 170_000 }, async () => {
  const app = installFresh("update-install");
  const { pkg, description } = prepareRelease(app, "good");
  serve("/releases/good.tar.gz", readFileSync(pkg));
  let offered = 0;
  routes.set("/updates/latest.json", () => (offered++ === 0 ? { status: 200, body: JSON.stringify(description), type: "application/json" } : { status: 204, body: "" }));
  const sandbox = makeSandbox();
  const program = join(app, "pelio");
  const session = await startProgram({ sandbox, binary: program });
  try {
    // "App Update Available": yes.
    await answerDialog(sandbox);
    const chip = "document.querySelector('.update-banner[data-state=ready] .update-banner__chip')?.textContent";
    assert.equal(await session.waitFor(`return ${chip}`, 60_000), `v${NEXT_VERSION}`);
    keepShot("update-ready.png", await session.screenshot());
    assert.equal(readFileSync(join(app, "release-b.txt"), "utf8"), `${NEXT_VERSION}\n`, "the installed folder is version B");
    assert.ok(existsSync(join(app, ".pelio-install")));
    assert.deepEqual(leftovers(app), [], "no unpacked or old folder is left beside the installation");
    assert.deepEqual(runningFrom(program), [], "the running program is the replaced file");

    // "Update Ready": restart. The new process runs from the installed folder and checks again.
    const checks = requests.filter((p) => p === "/updates/latest.json").length;
    await answerDialog(sandbox);
    await until("the restarted program", () => runningFrom(program).length === 1, 30_000);
    await until("its update check", () => requests.filter((p) => p === "/updates/latest.json").length > checks, 60_000);
  } finally {
    await session.close();
    sandbox.remove();
  }
});

test("a package whose signature does not verify is refused and leaves the installed version in place", { timeout: 170_000 }, async () => {
  const app = installFresh("refused-install");
  const { pkg, description } = prepareRelease(app, "tampered");
  // The signed bytes with one byte changed on the way.
  const bytes = readFileSync(pkg);
  bytes[bytes.length - 100] ^= 0x01;
  serve("/releases/tampered.tar.gz", bytes);
  routes.set("/updates/latest.json", () => ({ status: 200, body: JSON.stringify(description), type: "application/json" }));
  const contents = () => listing(app).map((name) => [name, statSync(join(app, name)).isFile() ? sha256(readFileSync(join(app, name))) : "folder"]);
  const installed = contents();
  const sandbox = makeSandbox();
  const program = join(app, "pelio");
  const session = await startProgram({ sandbox, binary: program });
  try {
    await answerDialog(sandbox);
    const failure = await until("the refusal", () => session.output().find((l) => l.includes("❌ Update download failed:")), 60_000);
    assert.match(failure, /the update was refused: the package's signature does not verify/);
    await session.waitFor("return [...document.querySelectorAll('.toast .toast__message')].some((t) => t.textContent === 'Update download failed')", 10_000);
    keepShot("update-refused.png", await session.screenshot());
    assert.ok(requests.includes("/releases/tampered.tar.gz"));
    assert.deepEqual(contents(), installed, "the installed folder is as it was");
    assert.deepEqual(leftovers(app), []);
    assert.equal(await session.execute("return document.querySelector('.update-banner[data-state=ready]')"), null);
    assert.equal(runningFrom(program).length, 1, "version A still runs");
  } finally {
    await session.close();
    sandbox.remove();
  }
});
