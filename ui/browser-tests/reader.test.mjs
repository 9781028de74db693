// The reader in the built page: opening books at saved positions, layout
// changes, keys, the table of contents and the selection menu.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { buildEpub, epubFixtures } from "../../tools/fixtures/epub.mjs";
import { createFakeFiles } from "./fakeFiles.mjs";
import { launch, loopbackSettings, openPage, recordLoopback, until } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const fixtures = Object.fromEntries(epubFixtures().map((f) => [f.name, f.bytes]));
// Three equal, long chapters: page-sized steps are small against the book.
const sentence = (i) => `Line ${i} of the long watch, where the lamp turns and the tide keeps its own slow count.`;
fixtures["three-long-parts.epub"] = buildEpub({
  identifiers: ["urn:uuid:3c2b1a09-8f7e-4d6c-9b5a-4f3e2d1c0b9a"],
  title: "Three Long Parts",
  authors: ["Ada Fixture"],
  chapters: [1, 2, 3].map((n) => ({
    id: `p${n}`,
    title: `Part ${n}`,
    body: `      <h1>Part ${n}</h1>\n${Array.from({ length: 240 }, (_, i) => `      <p>${sentence(i)} ${sentence(i + 1)}</p>`).join("\n")}`,
  })),
});
const core = {
  set_titlebar_theme: () => null,
  take_webview_health_report: () => null,
  "plugin:app|version": () => "0.1.58",
  "plugin:os|platform": () => "linux",
};

async function readerPage({ files = createFakeFiles(), width = 1280, height = 800, setup } = {}) {
  let loopback;
  const opened = await openPage(browser, { ...core, ...files.handlers }, {
    setup: async (context) => {
      await loopbackSettings(context);
      loopback = await recordLoopback(context);
      await setup?.(context);
    },
  });
  await opened.page.setViewportSize({ width, height });
  await opened.page.waitForSelector(".app-shell");
  const warnings = [];
  opened.page.on("console", (m) => { if (m.type() === "warning") warnings.push(m.text()); });
  return { ...opened, ...loopback, files, warnings };
}

async function openBook(page, name, location) {
  await page.evaluate(([bytes, id, loc]) => window.__PELIO_DEBUG__.openBook(new Uint8Array(bytes), id, { title: id }, loc), [bytes(name), name, location]);
}
const bytes = (name) => (name === null ? null : [...fixtures[name]]);

const where = (page) =>
  page.evaluate(() => {
    const view = document.querySelector("foliate-view");
    const loc = view?.lastLocation;
    return loc ? { cfi: loc.cfi, section: loc.section?.current, fraction: loc.fraction, text: loc.range?.toString() ?? "" } : null;
  });

async function readyAt(page) {
  await page.waitForSelector('.foliate-reader[data-state="ready"]', { timeout: 20_000 });
  return until(() => where(page), 10_000, "a relocation");
}

test("a book opens at the start of its text, at a saved CFI exactly, and at the start for an unresolvable one", async () => {
  const { page, errors, warnings, close } = await readerPage();
  await openBook(page, "lighthouse.epub", "0");
  const start = await readyAt(page);
  assert.equal(start.section, 0);
  assert.match(start.text, /Dusk/);

  // A place inside the second chapter, as the view reports it.
  await page.evaluate(() => document.querySelector("foliate-view").goTo("OEBPS/ch2.xhtml#watch"));
  const watch = await until(async () => { const w = await where(page); return w?.section === 1 && w; }, 10_000, "chapter two");
  assert.match(watch.text, /The Watch/);

  await openBook(page, "lighthouse.epub", watch.cfi);
  await until(async () => (await where(page))?.cfi === watch.cfi, 15_000, "the saved position");

  await openBook(page, "lighthouse.epub", "epubcfi(/6/99!/4/2)");
  await readyAt(page);
  await until(async () => (await where(page))?.cfi === start.cfi, 10_000, "the start of the text");
  assert.ok(warnings.some((w) => w.startsWith("Could not restore saved reading position:")), warnings.join("\n"));
  assert.deepEqual(errors, []);
  await close();
});

test("missing bytes and a broken file show the failure message", async () => {
  const { page, consoleErrors, close } = await readerPage();
  await page.evaluate(() => window.__PELIO_DEBUG__.openBook(undefined, "gone", { title: "Gone" }));
  const alert = await page.waitForSelector('.foliate-reader [role="alert"]');
  assert.equal(await alert.textContent(), "This book couldn't be opened. Go back to your library and try importing it again.");
  assert.ok(consoleErrors.includes("Failed to open book: missing book bytes"), consoleErrors.join("\n"));
  await openBook(page, "not-a-zip.epub");
  await page.waitForSelector('.foliate-reader[data-state="failed"] [role="alert"]');
  await until(() => consoleErrors.some((e) => e.startsWith("Failed to open book:") && e !== "Failed to open book: missing book bytes"), 5_000, "the open failure");
  await close();
});

test("crossing the 900 px threshold switches paginated and scrolled and keeps the reading place", async () => {
  const { page, errors, close } = await readerPage();
  await openBook(page, "three-long-parts.epub", "0");
  await readyAt(page);
  const flow = () => page.evaluate(() => document.querySelector("foliate-view").renderer.getAttribute("flow"));
  assert.equal(await flow(), "paginated");
  await page.evaluate(() => document.querySelector("foliate-view").goTo("OEBPS/p2.xhtml"));
  await until(async () => (await where(page))?.section === 1, 10_000, "part two");
  for (let i = 0; i < 12; i++) await page.evaluate(() => document.querySelector("foliate-view").next());
  await new Promise((r) => setTimeout(r, 1_300)); // the settled-location delay
  const before = await where(page);

  await page.setViewportSize({ width: 800, height: 800 });
  await until(async () => (await flow()) === "scrolled", 5_000, "the scrolled flow");
  await until(() => page.evaluate(() => getComputedStyle(document.querySelector(".foliate-reader__view")).opacity === "1"), 5_000, "the view shown again");
  const after = await where(page);
  assert.equal(after.section, before.section);
  assert.ok(Math.abs(after.fraction - before.fraction) <= 0.02, `fraction ${before.fraction} -> ${after.fraction}`);

  await new Promise((r) => setTimeout(r, 1_300));
  await page.setViewportSize({ width: 1280, height: 800 });
  await until(async () => (await flow()) === "paginated", 5_000, "the paginated flow");
  await until(() => page.evaluate(() => getComputedStyle(document.querySelector(".foliate-reader__view")).opacity === "1"), 5_000, "the view shown again");
  const back = await where(page);
  assert.equal(back.section, before.section);
  assert.ok(Math.abs(back.fraction - before.fraction) <= 0.02, `fraction ${before.fraction} -> ${back.fraction}`);
  assert.deepEqual(errors, []);
  await close();
});
