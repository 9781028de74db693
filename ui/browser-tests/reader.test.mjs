// The reader in the built page: opening books at saved positions, layout
// changes, keys, the table of contents and the selection menu.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch, until } from "./harness.mjs";
import { createFakeFiles } from "./fakeFiles.mjs";
import { deepChapterEpub, zipBombEpub } from "../../tools/fixtures/hostile-epub.mjs";
import { fixtures, openBook, readerPage, readyAt, where } from "./readerPage.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

test("a book opens at the start of its text, at a saved CFI exactly, and at the start for an unresolvable one", async () => {
  const { page, errors, warnings, close } = await readerPage(browser);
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
  const { page, consoleErrors, close } = await readerPage(browser);
  await page.evaluate(() => window.__PELIO_DEBUG__.openBook(undefined, "gone", { title: "Gone" }));
  const alert = await page.waitForSelector('.foliate-reader [role="alert"]');
  assert.equal(await alert.textContent(), "This book couldn't be opened. Go back to your library and try importing it again.");
  assert.ok(consoleErrors.includes("Failed to open book: missing book bytes"), consoleErrors.join("\n"));
  await openBook(page, "not-a-zip.epub");
  await page.waitForSelector('.foliate-reader[data-state="failed"] [role="alert"]');
  await until(() => consoleErrors.some((e) => e.startsWith("Failed to open book:") && e !== "Failed to open book: missing book bytes"), 5_000, "the open failure");
  await close();
});

test("a kept book past the limits shows the failure message and the page keeps answering", async () => {
  // Books kept before the import refused such files still come to the reader.
  fixtures["deep-chapter.epub"] = deepChapterEpub();
  fixtures["understated.epub"] = zipBombEpub({ inflatedBytes: 512 * 1024 * 1024, declaredBytes: 2000 });
  const { page, consoleErrors, close } = await readerPage(browser);
  for (const [name, reason] of [
    ["deep-chapter.epub", "a chapter is nested more than 256 levels deep (OEBPS/ch1.xhtml)"],
    ["understated.epub", "a file in the book unpacks to more than its stated size (OEBPS/ch1.xhtml)"],
  ]) {
    await openBook(page, name);
    await page.waitForSelector(`.app-reader[data-book-key] .foliate-reader[data-state="failed"] [role="alert"]`, { timeout: 20_000 });
    await until(() => consoleErrors.some((e) => e.startsWith("Failed to open book:") && e.includes(reason)), 5_000, `the reason for ${name}`);
    assert.equal(await page.evaluate(() => 1 + 1), 2);
  }
  await close();
});

test("crossing the 900 px threshold switches paginated and scrolled and keeps the reading place", async () => {
  const { page, errors, close } = await readerPage(browser);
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

test("while a sidebar is dragged the view keeps its width and ignores the pointer; it takes the new width once, at the end", async () => {
  const { page, errors, close } = await readerPage(browser);
  await openBook(page, "three-long-parts.epub", "0");
  await readyAt(page);
  await page.evaluate(() => document.querySelector("foliate-view").goTo("OEBPS/p2.xhtml"));
  await until(async () => (await where(page))?.section === 1, 10_000, "part two");
  const handle = await page.waitForSelector(".sidebar-resize-handle--left");
  const view = () =>
    page.evaluate(() => {
      const el = document.querySelector("foliate-view");
      return { width: el.getBoundingClientRect().width, pointer: getComputedStyle(el).pointerEvents, host: document.querySelector(".foliate-reader__view").clientWidth };
    });
  const before = await view();
  await page.evaluate(() => {
    window.__renderResizes = 0;
    let first = true;
    new ResizeObserver(() => (first ? (first = false) : window.__renderResizes++)).observe(document.querySelector("foliate-view").renderer);
  });
  const h = await handle.boundingBox();
  await page.mouse.move(h.x + h.width / 2, h.y + 200);
  await page.mouse.down();
  for (let i = 1; i <= 6; i++) {
    await page.mouse.move(h.x + h.width / 2 + 20 * i, h.y + 200);
    const during = await view();
    assert.equal(during.width, before.width, `step ${i}: the view keeps its width`);
    assert.equal(during.pointer, "none", `step ${i}: the view ignores the pointer`);
  }
  assert.ok((await view()).host < before.host - 100, "the sidebar did widen");
  assert.equal(await page.evaluate(() => window.__renderResizes), 0, "no relayout during the drag");
  await page.mouse.up();
  const after = await until(async () => { const v = await view(); return v.width === v.host && v; }, 5_000, "the view at the new width");
  assert.notEqual(after.pointer, "none");
  await until(() => page.evaluate(() => window.__renderResizes > 0), 5_000, "one relayout after the drag");
  assert.equal((await where(page)).section, 1, "the reading place stays in its part");
  assert.deepEqual(errors, []);
  await close();
});

test("reading positions are saved under the library file name as the reader moves, and when the book changes", async () => {
  const name = "2024-03-05-21-07-44_The_Lighthouse_Keeper.epub";
  const files = createFakeFiles({ files: { [`/home/user/.local/share/com.pelioapp/books/${name}`]: fixtures["lighthouse.epub"] } });
  const { page, errors, close } = await readerPage(browser, { files });
  await page.evaluate(([bytes, id]) => window.__PELIO_DEBUG__.openBook(new Uint8Array(bytes), id, { title: "x" }, "0"), [[...fixtures["lighthouse.epub"]], name]);
  await readyAt(page);
  await page.evaluate(() => document.querySelector("foliate-view").goTo("OEBPS/ch2.xhtml"));
  const moved = await until(async () => { const w = await where(page); return w.section === 1 && w; }, 5_000, "chapter two");
  await until(() => files.store("book-locations.json")?.[name] === moved.cfi, 5_000, "the saved position");

  await page.evaluate(() => document.querySelector("foliate-view").goTo("OEBPS/ch3.xhtml"));
  const last = await until(async () => { const w = await where(page); return w.section === 2 && w; }, 5_000, "chapter three");
  await openBook(page, "long-watch.epub", "0"); // another book: the first one's position is saved first
  await until(() => files.store("book-locations.json")?.[name] === last.cfi, 3_000, "the position saved on the change of book");
  assert.deepEqual(errors, []);
  await close();
});
