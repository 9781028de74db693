// Start-up, the system's own commands and books named on the command line,
// in the real program.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { launchUntilStep, makeSandbox, startProgram } from "./lib/webdriver.mjs";

const BOOK_ARGS = ["a.epub", "b.EPUB", "a.epub", "notes.txt", "file:///tmp/c%20d.epub"];

let sandbox;
let session;
// 50 MB named on the command line: not a book, so its import fails.
const bigBook = randomBytes(50 * 1024 * 1024);
let bigBookPath;

before(async () => {
  sandbox = makeSandbox();
  bigBookPath = join(sandbox.root, "Big Book.epub");
  writeFileSync(bigBookPath, bigBook);
  session = await startProgram({ sandbox, args: [...BOOK_ARGS, bigBookPath] });
  await session.waitFor("return !!window.__PELIO_IPC__ && document.readyState === 'complete'");
});

after(async () => {
  await session?.close();
  sandbox?.remove();
});

// Runs an async function body in the page; its resolved value comes back.
function run(body, ms = 30_000) {
  return session
    .executeAsync(
      `const done = arguments[arguments.length - 1];
       const ipc = window.__PELIO_IPC__;
       const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ rejected: e }));
       (async () => { ${body} })().then((v) => done({ ok: v }), (e) => done({ error: String(e) }));`,
      [],
      ms,
    )
    .then((r) => {
      if (r.error !== undefined) throw new Error(r.error);
      return r.ok;
    });
}

test("the start-up steps run in their fixed order", { timeout: 60_000 }, async () => {
  const { stderr } = await launchUntilStep("page-loaded");
  const steps = stderr.split("\n").filter((l) => l.startsWith("pelio-startup: ")).map((l) => l.slice(15));
  assert.deepEqual(steps, [
    "context",
    "crash-reporting",
    "command-line-paths",
    "state:TtsState",
    "state:TtsPipelineState",
    "state:ExternalOpenState",
    "permissions",
    "plugin:clipboard-manager",
    "plugin:os",
    "plugin:store",
    "plugin:fs",
    "plugin:dialog",
    "plugin:notification",
    "plugin:opener",
    "plugin:mobile-tts",
    "plugin:device-layout",
    "plugin:upload",
    "plugin:single-instance",
    "plugin:deep-link",
    "plugin:app",
    "plugin:path",
    "plugin:event",
    "plugin:resources",
    "commands",
    "event-loop",
    "setup",
    "plugin:window-state",
    "window",
    "health-monitor",
    "plugin:updater",
    "plugin:process",
    "deep-link-schemes",
    "page-loaded",
  ]);
});

test("books named on the command line are pending once, normalised, and the page takes them in order", async () => {
  // None of them exists, so the library's import of each fails with a line
  // that ends in the path it was handed.
  const failures = () => session.output().filter((l) => l.includes("Failed to import externally opened EPUB:"));
  const expected = ["a.epub", "b.EPUB", "/tmp/c d.epub", bigBookPath];
  for (const end = Date.now() + 30_000; failures().length < expected.length; ) {
    if (Date.now() > end) assert.fail(`the page's imports: ${JSON.stringify(failures())}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(failures().length, expected.length);
  failures().forEach((line, i) => assert.ok(line.endsWith(` ${expected[i]}`), line));
  const result = await run(`
    return [await ipc.invoke("initialize_external_open_listener"), await ipc.invoke("take_pending_external_epub_paths")];`);
  assert.deepEqual(result, [[], []]);
});

test("every own command answers by name, exactly as spelled", async () => {
  const names = [
    "take_pending_external_epub_paths", "initialize_external_open_listener", "set_titlebar_theme", "local_summarize",
    "get_tts_render_speed", "read_epub_file", "calculate_file_hash", "render_tts_sentence", "render_tts_preview",
    "warm_tts_engine", "check_tts_models", "get_tts_model_asset_hash", "get_tts_render_identity", "reset_tts_runtime",
    "set_active_tts_id", "cancel_tts_render", "get_tts_model_path", "take_webview_health_report", "cancel_tts_model_download",
    "cleanup_other_tts_models", "cleanup_all_tts_models", "list_tts_model_files", "tts_pipeline_start",
    "tts_pipeline_append", "tts_pipeline_stop", "download_tts_models", "audio_output_available",
  ];
  // A download gets a model id it refuses at once, so nothing goes out.
  const argsOf = (name) => (name === "download_tts_models" ? { modelId: "nope" } : {});
  const result = await run(`
    const out = {};
    const argsOf = ${argsOf.toString()};
    for (const name of ${JSON.stringify(names)}) out[name] = await settle(ipc.invoke(name, argsOf(name)));
    out.wrongCase = await settle(ipc.invoke("Set_Titlebar_Theme", { dark: true }));
    out.dark = await settle(ipc.invoke("set_titlebar_theme", { dark: true }));
    for (const id of [-1, 4294967296, 1.5]) out["id " + id] = await settle(ipc.invoke("set_active_tts_id", { id }));
    return out;`);
  for (const name of names) {
    const text = JSON.stringify(result[name]);
    assert.ok(!text.includes("not found"), `${name}: ${text}`);
  }
  assert.deepEqual(result.wrongCase, { rejected: "Command Set_Titlebar_Theme not found" });
  assert.deepEqual(result.set_titlebar_theme, {
    rejected: "invalid args `dark` for command `set_titlebar_theme`: command set_titlebar_theme missing required key dark",
  });
  assert.deepEqual(result.dark, { ok: null });
  for (const id of [-1, 4294967296, 1.5]) {
    const r = result["id " + id];
    assert.ok(r.rejected?.startsWith("invalid args `id` for command `set_active_tts_id`: "), JSON.stringify(r));
  }
});

test("read_epub_file hands a 50 MB book named on the command line over byte for byte, and nothing the user did not name", { timeout: 120_000 }, async () => {
  const expected = createHash("sha256").update(bigBook).digest("hex");
  // What a page script could try: links named ".epub" to a private file
  // and into /proc, /proc itself, and a file beside the named book.
  const links = join(sandbox.root, "links");
  mkdirSync(links);
  writeFileSync(join(sandbox.env.HOME, "id_rsa"), "-----BEGIN PRIVATE KEY-----");
  symlinkSync(join(sandbox.env.HOME, "id_rsa"), join(links, "key.epub"));
  symlinkSync("/proc/self/environ", join(links, "environ.epub"));
  const refused = {
    key: join(links, "key.epub"),
    environ: join(links, "environ.epub"),
    proc: `/proc/self/root${bigBookPath}`,
    beside: join(sandbox.root, "none.epub"),
  };
  const result = await run(
    `const buffer = await ipc.invoke("read_epub_file", { path: ${JSON.stringify(bigBookPath)} });
     const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", buffer));
     const refused = {};
     for (const [name, path] of Object.entries(${JSON.stringify(refused)}))
       refused[name] = await settle(ipc.invoke("read_epub_file", { path }));
     return { length: buffer.byteLength, sha: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join(""),
              txt: await settle(ipc.invoke("read_epub_file", { path: "notes.txt" })), refused };`,
    90_000,
  );
  assert.equal(result.length, bigBook.length);
  assert.equal(result.sha, expected);
  assert.deepEqual(result.txt, { rejected: "Only EPUB files are supported" });
  assert.deepEqual(result.refused, {
    key: { rejected: "Only EPUB files opened with Pelio can be read" },
    environ: { rejected: "Only regular files can be read" },
    proc: { rejected: "Only regular files can be read" },
    beside: { rejected: "Only EPUB files opened with Pelio can be read" },
  });
});

test("local_summarize keeps short texts whole and empty text empty, and refuses 50 MB", async () => {
  const result = await run(`
    return [await ipc.invoke("local_summarize", { data: "The cat sat. The dog ran. The bird flew." }),
            await ipc.invoke("local_summarize", { data: "" }),
            await settle(ipc.invoke("local_summarize", { data: "The cat sat. ".repeat(4_000_000) })),
            await ipc.invoke("local_summarize", { data: "The window still answers." })];`);
  assert.deepEqual(result, [
    "The cat sat. The dog ran. The bird flew.",
    "",
    { rejected: "Text too long to summarize: at most 16384 bytes" },
    "The window still answers.",
  ]);
});
