// Book content in the real window: a section's inline script never runs under
// the page's content-security policy, and the section frame has no bridge;
// both for the view on its own and for a book opened from the command line.
import assert from "node:assert/strict";
import { readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { epubFixtures } from "../tools/fixtures/epub.mjs";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

let sandbox;
let session;

before(async () => {
  sandbox = makeSandbox();
  session = await startProgram({ sandbox });
  await session.waitFor("return !!window.__PELIO_IPC__ && document.readyState === 'complete' && !!document.querySelector('.app-shell')", 30_000);
});

after(async () => {
  await session?.close();
  sandbox?.remove();
});

// The reader's e-book view as the interface ships it: the bundle's own chunk.
const viewChunk = readdirSync(new URL("../ui/dist/assets/", import.meta.url)).find((f) => /^view-[\w-]+\.js$/.test(f));

// Page script: the view's first shown section document, once its scripts
// would have had time to run.
const SHOWN_DOCUMENT = `async function shownDocument(view) {
  let doc = null;
  for (let i = 0; i < 100 && !doc; i++) {
    doc = view.renderer.getContents()[0]?.doc ?? null;
    if (!doc) await new Promise((r) => setTimeout(r, 50));
  }
  await new Promise((r) => setTimeout(r, 500));
  return doc;
}`;

test("a book with an inline script opens, the script does not run and calls no command", async () => {
  assert.ok(viewChunk, "the built interface carries the e-book view");
  const book = epubFixtures().find((f) => f.name === "quiet-script.epub").bytes;
  const result = await session.executeAsync(
    `const [chunk, b64, done] = arguments;
     ${SHOWN_DOCUMENT}
     (async () => {
       await import("/assets/" + chunk);
       const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
       const view = document.createElement("foliate-view");
       view.style.cssText = "position:fixed;inset:0;z-index:9999";
       document.body.append(view);
       await view.open(new File([bytes], "book.epub", { type: "application/epub+zip" }));
       await view.init({ showTextStart: true });
       const doc = await shownDocument(view);
       const win = doc.defaultView;
       return {
         text: doc.body.textContent.trim(),
         scripts: doc.querySelectorAll("script").length,
         ran: win.__bookScriptRan === true,
         bridge: "__PELIO_IPC__" in win,
         origin: win.location.protocol,
       };
     })().then((v) => done({ ok: v }), (e) => done({ error: String(e && e.stack || e) }));`,
    [viewChunk, Buffer.from(book).toString("base64")],
    30_000,
  );
  assert.equal(result.error, undefined, result.error);
  const r = result.ok;
  assert.match(r.text, /This page carries a script that must never run\./);
  assert.equal(r.scripts, 1, "the section does carry its script");
  assert.equal(r.origin, "blob:");
  assert.equal(r.ran, false, "the book's script did not run");
  assert.equal(r.bridge, false, "the section frame has no bridge");
  const out = session.output().join("\n");
  assert.match(out, /blob:app:\/\/localhost\/[^\n]*Refused to execute a script/, "the policy refused the section's script");
  assert.doesNotMatch(out, /read_epub_file/, "no command was asked for by the book");
});

test("`pelio quiet-script.epub` opens the book in the reader and its script neither runs nor calls a command", { timeout: 120_000 }, async () => {
  const own = makeSandbox();
  const path = join(own.root, "quiet-script.epub");
  writeFileSync(path, epubFixtures().find((f) => f.name === "quiet-script.epub").bytes);
  const launched = await startProgram({ sandbox: own, args: [path] });
  try {
    await launched.waitFor(
      "return document.querySelector('.app-reader[data-visible=\"true\"] .foliate-reader[data-state=\"ready\"]') !== null",
      60_000,
    );
    const result = await launched.executeAsync(
      `const done = arguments[0];
       ${SHOWN_DOCUMENT}
       (async () => {
         const view = document.querySelector("foliate-view");
         const doc = await shownDocument(view);
         const win = doc.defaultView;
         return {
           title: view.book.metadata.title,
           text: doc.body.textContent.trim(),
           scripts: doc.querySelectorAll("script").length,
           ran: win.__bookScriptRan === true,
           bridge: "__PELIO_IPC__" in win,
           origin: win.location.protocol,
           requests: win.performance.getEntriesByType("resource").map((e) => e.name).filter((n) => !n.startsWith("blob:")),
         };
       })().then((v) => done({ ok: v }), (e) => done({ error: String(e && e.stack || e) }));`,
      [],
      30_000,
    );
    assert.equal(result.error, undefined, result.error);
    const r = result.ok;
    assert.equal(r.title, "The Quiet Script");
    assert.match(r.text, /This page carries a script that must never run\./);
    assert.equal(r.scripts, 1, "the section does carry its script");
    assert.equal(r.origin, "blob:");
    assert.equal(r.ran, false, "the book's script did not run");
    assert.equal(r.bridge, false, "the section frame has no bridge");
    assert.deepEqual(r.requests, [], "the section asked nothing of the core");
    const out = launched.output().join("\n");
    assert.match(out, /blob:app:\/\/localhost\/[^\n]*Refused to execute a script/, "the policy refused the section's script");
    assert.doesNotMatch(out, /ipc:\/\/localhost\/read_epub_file/, "no command was asked for by the book");
    assert.deepEqual(launched.consoleErrors().filter((l) => /Failed to (import|open|read)/.test(l)), []);
  } finally {
    await launched.close();
    own.remove();
  }
});
