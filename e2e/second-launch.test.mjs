// A second launch hands its books to the running program and ends at once.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { epubFixtures } from "../tools/fixtures/epub.mjs";
import { PROGRAM, makeSandbox, startProgram } from "./lib/webdriver.mjs";

let sandbox;
let session;

before(async () => {
  sandbox = makeSandbox();
  session = await startProgram({ sandbox });
  await session.waitFor("return !!window.__PELIO_IPC__ && document.readyState === 'complete'");
});

after(async () => {
  await session?.close();
  sandbox?.remove();
});

// Every path below the program's data and configuration folders, except the
// web view's own data, which the running program keeps writing, the
// library, which the page fills (the starter book, imported books, their
// details and cover thumbnails), and the
// reading history and the settings, which the page writes on its first use
// (the theme goes to the settings for the core's first frame), and the window's
// size and place, which the running program keeps when its window is raised
// or moved. A file written by the running program may show with the temporary
// file of a write under way beside it.
const PAGE_WRITES = ["books", "book-locations.json", "library-index.json", "reading-history-v1.json", "settings.json", ".window-state.json"];
const writtenByPage = (name) => PAGE_WRITES.some((own) => name === own || name.startsWith(`${own}.tmp-`));

function ownFiles() {
  const out = [];
  const walk = (dir, rel) => {
    if (!existsSync(dir)) return;
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (entry.name.startsWith("webview") || writtenByPage(entry.name)) continue;
      const path = join(rel, entry.name);
      out.push(path);
      if (entry.isDirectory()) walk(join(dir, entry.name), path);
    }
  };
  walk(join(sandbox.env.XDG_DATA_HOME, "com.pelioapp"), "data");
  walk(join(sandbox.env.XDG_CONFIG_HOME, "com.pelioapp"), "config");
  return out.sort();
}

test("a second launch exits 0, creates nothing, and the running page takes its book", { timeout: 60_000 }, async () => {
  const ready = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const ipc = window.__PELIO_IPC__;
    window.__opened = 0;
    ipc.listen("external-epub-open", () => { window.__opened += 1; });
    ipc.invoke("initialize_external_open_listener", {}).then(done, (e) => done({ error: String(e) }));`);
  assert.deepEqual(ready, []);

  const before = ownFiles();
  const started = Date.now();
  const book = join(sandbox.root, "x.epub");
  writeFileSync(book, epubFixtures().find((f) => f.name === "lighthouse.epub").bytes);
  const second = spawnSync(PROGRAM, [book], {
    env: { ...process.env, ...sandbox.env },
    encoding: "utf8",
    timeout: 15_000,
  });
  const seconds = (Date.now() - started) / 1000;
  assert.equal(second.status, 0, `second launch: ${second.stderr}`);
  assert.ok(seconds < 3, `the second launch took ${seconds} s`);

  await session.waitFor("return window.__opened > 0");
  // The page's library took the path on the event and imported the book.
  const library = join(sandbox.env.XDG_DATA_HOME, "com.pelioapp", "books");
  const imported = () => existsSync(library) && readdirSync(library).some((name) => name.endsWith("_x.epub"));
  for (const end = Date.now() + 20_000; !imported(); ) {
    if (Date.now() > end) assert.fail("the page did not import the second launch's book");
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(ownFiles(), before, "the second launch wrote nothing");
});
