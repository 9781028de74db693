// A book named on the command line is imported into the library and opened
// in the real window; the file lies outside the page's file scope, so the
// page reads it through the core's read_epub_file.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { epubFixtures } from "../tools/fixtures/epub.mjs";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

const lighthouse = epubFixtures().find((f) => f.name === "lighthouse.epub").bytes;

test("`pelio book.EPUB` imports the book into the library and opens it", { timeout: 120_000 }, async () => {
  const sandbox = makeSandbox();
  const book = join(sandbox.root, "Harbour Light.EPUB");
  writeFileSync(book, lighthouse);
  const session = await startProgram({ sandbox, args: [book] });
  try {
    await session.waitFor("return document.querySelector('.app-reader[data-visible=\"true\"]') !== null", 60_000);
    const data = join(sandbox.env.XDG_DATA_HOME, "com.pelioapp");
    const books = () => (existsSync(join(data, "books")) ? readdirSync(join(data, "books")) : []);
    const imported = books().find((name) => name.endsWith("_Harbour_Light.epub"));
    assert.ok(imported, `library folder: ${books().join(", ")}`);
    assert.ok(readFileSync(join(data, "books", imported)).equals(lighthouse), "the library copy is the book");
    const positions = JSON.parse(readFileSync(join(data, "book-locations.json"), "utf8"));
    assert.equal(positions[imported], "0");
    assert.equal(await session.execute("return document.querySelector('.app-reader').dataset.visible"), "true");
    assert.ok(existsSync(book), "the user's file stays where it was");
    assert.deepEqual(session.consoleErrors().filter((l) => /Failed to (import|open|read)/.test(l)), []);
  } finally {
    await session.close();
    sandbox.remove();
  }
});
