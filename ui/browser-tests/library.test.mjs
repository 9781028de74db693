// The library in the built page over an in-memory file tree: imports by
// picker, drop and open-with, the starter book, and the home and library views.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { epubFixtures } from "../../tools/fixtures/epub.mjs";
import { deepChapterEpub, hugeChapterEpub, zipBombEpub } from "../../tools/fixtures/hostile-epub.mjs";
import { createFakeFiles } from "./fakeFiles.mjs";
import { emitEvent, launch, loopbackSettings, openPage, recordLoopback, shellCore, until } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const fixtures = Object.fromEntries(epubFixtures().map((f) => [f.name, f.bytes]));
const BOOKS = "$APPDATA/books";
const STAMPED = /^\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}_/;
const CHECKED = { "pelio.starter-book.checked": "1" };
const CONTEXT_KEYS = ["surface", "measurementVersion", "appVersion", "platform", "librarySize", "signedIn"];

const baseCore = shellCore();

// `pending` is the core's queue of externally opened paths; `outside` files
// are readable only through read_epub_file.
async function open({ files = {}, storage = CHECKED, pending = [], outside = {}, core = {} } = {}) {
  const fake = createFakeFiles({ files });
  const queue = [...pending];
  const handlers = {
    ...baseCore,
    ...fake.handlers,
    initialize_external_open_listener: () => queue.splice(0),
    take_pending_external_epub_paths: () => queue.splice(0),
    read_epub_file: ({ path }) => {
      if (!path.toLowerCase().endsWith(".epub")) throw "Only EPUB files are supported";
      if (!outside[path]) throw "No such file or directory (os error 2)";
      return new Uint8Array(outside[path]);
    },
    ...(typeof core === "function" ? core(fake) : core),
  };
  for (const path of Object.keys(outside)) fake.forbid(path);
  let loopback;
  const opened = await openPage(browser, handlers, {
    setup: async (context) => {
      await loopbackSettings(context, storage);
      loopback = await recordLoopback(context);
    },
  });
  await opened.page.waitForSelector(".app-shell");
  // An event's own properties, without the common context every event carries.
  const events = (name) =>
    loopback.analytics
      .filter((a) => a.type === "event" && a.payload.name === name)
      .map(({ payload: { data = {} } }) => Object.fromEntries(Object.entries(data).filter(([k]) => !CONTEXT_KEYS.includes(k))));
  const toast = (text) => opened.page.locator(".toast", { hasText: text }).first().waitFor({ timeout: 15_000 });
  // The books themselves, not the cover thumbnails kept beside them.
  const bookFiles = () => fake.list(BOOKS).filter((p) => p.endsWith(".epub")).map((p) => p.slice(p.lastIndexOf("/") + 1));
  const openedBookId = () => opened.page.evaluate(() => window.__PELIO_DEBUG__.currentBookId());
  return { ...opened, ...loopback, fake, queue, events, toast, bookFiles, openedBookId };
}

test("picker import saves one stamped file with position 0 and opens it; the same book again opens the existing copy", async () => {
  const t = await open({ files: { "/home/user/Lighthouse Keeper.epub": fixtures["lighthouse.epub"] } });
  t.fake.dialog.answers.open.push(["/home/user/Lighthouse Keeper.epub"]);
  await t.page.getByRole("button", { name: "Import a book" }).click();
  await t.toast("Book saved locally");
  const [file] = t.bookFiles();
  assert.match(file, STAMPED);
  assert.ok(file.endsWith("_Lighthouse_Keeper.epub"), file);
  assert.deepEqual(t.fake.store("book-locations.json"), { [file]: "0" });
  await t.page.waitForSelector('.app-reader[data-visible="true"]');
  assert.equal(await t.openedBookId(), file);
  // Imported from Home, the tabs behind the reader show the Library.
  assert.equal(await t.page.getAttribute(".shell-content", "data-selected-tab"), "library");
  assert.deepEqual(t.fake.dialog.shown[0].options.filters, [{ name: "EPUB", extensions: ["epub"] }]);
  await until(() => t.events("book_imported").length === 1, 10_000, "book_imported");
  const imported = t.analytics.find((a) => a.payload.name === "book_imported").payload.data;
  assert.equal(imported.signedIn, false);
  assert.equal(imported.online, true);

  // The same book, dropped this time: nothing new is written.
  await emitEvent(t.page, "window://drag-drop", { type: "drop", paths: ["/home/user/Lighthouse Keeper.epub"], position: { x: 5, y: 5 } });
  await t.toast("Opened existing copy of The Lighthouse Keeper");
  assert.deepEqual(t.bookFiles(), [file]);
  assert.equal(await t.openedBookId(), file);
  await t.close();
});

test("a book named .EPUB is stored as .epub and listed", async () => {
  const t = await open({ files: { "/home/user/LOUD.EPUB": fixtures["ecoute-la-mer.epub"] } });
  t.fake.dialog.answers.open.push(["/home/user/LOUD.EPUB"]);
  await t.page.getByRole("button", { name: "Import a book" }).click();
  await t.toast("Book saved locally");
  const [file] = t.bookFiles();
  assert.ok(file.endsWith("_LOUD.epub"), file);
  // The reader covers the tabs now; the card is there underneath.
  await t.page.locator('.book-card__open[aria-label="Open Écoute la Mer"]').first().waitFor({ state: "attached" });
  await t.close();
});

test("a non-EPUB and a broken EPUB from the picker are refused with their toasts and reasons", async () => {
  const t = await open({ files: { "/home/user/notes.txt": "hello", "/home/user/broken.epub": fixtures["not-a-zip.epub"] } });
  t.fake.dialog.answers.open.push(["/home/user/notes.txt"]);
  await t.page.getByRole("button", { name: "Import a book" }).click();
  await t.toast("Please select an EPUB file");
  t.fake.dialog.answers.open.push(["/home/user/broken.epub"]);
  await t.page.getByRole("button", { name: "Import a book" }).click();
  await t.toast("This book was not imported: the file is not an EPUB: it is not a complete zip archive (");
  await until(() => t.events("book_import_failed").length === 2, 10_000, "two failures");
  assert.deepEqual(t.events("book_import_failed"), [
    { reason: "unsupported_file", source: "picker", fileType: "txt" },
    { reason: "parse", source: "picker" },
  ]);
  assert.deepEqual(t.bookFiles(), []);
  await t.close();
});

test("dropped files: non-EPUBs are refused one by one, EPUBs import", async () => {
  const t = await open({ files: { "/home/user/a.pdf": "x", "/home/user/long.epub": fixtures["long-watch.epub"] } });
  await emitEvent(t.page, "window://drag-over", { type: "over", position: { x: 1, y: 1 } });
  await emitEvent(t.page, "window://drag-drop", { type: "drop", paths: ["/home/user/a.pdf", "/home/user/long.epub"], position: { x: 1, y: 1 } });
  await t.toast("Only EPUB files can be imported");
  await t.toast("Book saved locally");
  assert.equal(t.bookFiles().length, 1);
  await until(() => t.events("book_import_failed").length === 1, 10_000, "the failure event");
  assert.deepEqual(t.events("book_import_failed")[0], { reason: "unsupported_file", source: "drop", fileType: "pdf" });
  await t.close();
});

test("external open: pending paths import in order, the second through read_epub_file; subscribed before the first take", async () => {
  const t = await open({
    files: { "/home/user/first.epub": fixtures["lighthouse.epub"] },
    outside: { "/media/usb/second.epub": fixtures["long-watch.epub"] },
    pending: ["/home/user/first.epub", "/media/usb/second.epub"],
    core: {
      // Announce new paths while the page is still waiting for this answer: a
      // page that subscribed first takes them with the other command.
      initialize_external_open_listener: async (_args, request) => {
        await request.frame().page().evaluate(() => window.__PELIO_IPC__.dispatch("external-epub-open", null));
        return [];
      },
    },
  });
  await until(() => t.calls.some((c) => c.command === "take_pending_external_epub_paths"), 10_000, "the take after the event");
  assert.ok(t.calls.some((c) => c.command === "initialize_external_open_listener"));
  await until(() => t.bookFiles().length === 2, 15_000, "both books saved");
  const reads = t.calls.filter((c) => c.command === "plugin:fs|read_file" || c.command === "read_epub_file").map((c) => `${c.command} ${c.args.path}`);
  assert.deepEqual(reads.slice(0, 3), ["plugin:fs|read_file /home/user/first.epub", "plugin:fs|read_file /media/usb/second.epub", "read_epub_file /media/usb/second.epub"]);
  await until(async () => (await t.openedBookId())?.endsWith("_second.epub"), 10_000, "the second book open");
  await t.close();
});

test("external open: a broken book and an unreadable path show their reasons and the next path still imports", async () => {
  const t = await open({
    files: { "/home/user/bad.epub": fixtures["no-container.epub"], "/home/user/good.epub": fixtures["lighthouse.epub"] },
    pending: ["/home/user/bad.epub", "/media/usb/gone.epub", "/home/user/good.epub"],
  });
  await t.toast("This book was not imported: the file is not an EPUB: it has no META-INF/container.xml naming its contents.");
  await t.toast("Failed to open EPUB from the system: No such file or directory (os error 2)");
  await until(() => t.bookFiles().length === 1, 15_000, "the good book saved");
  assert.ok(t.bookFiles()[0].endsWith("_good.epub"));
  // A later launch's path arrives by the event.
  t.fake.write("/home/user/later.epub", fixtures["ecoute-la-mer.epub"]);
  t.queue.push("/home/user/later.epub");
  await emitEvent(t.page, "external-epub-open", null);
  await until(() => t.bookFiles().length === 2, 15_000, "the later book saved");
  await t.close();
});

test("books past the limits are refused with their reason by the picker, a drop and the system, and nothing is kept", async () => {
  const t = await open({
    files: { "/home/user/bomb.epub": zipBombEpub(), "/home/user/huge.epub": hugeChapterEpub() },
    outside: { "/media/usb/deep.epub": deepChapterEpub() },
  });
  t.fake.dialog.answers.open.push(["/home/user/bomb.epub"]);
  await t.page.getByRole("button", { name: "Import a book" }).click();
  await t.toast("This book was not imported: the book unpacks to more than 1 GB.");
  await emitEvent(t.page, "window://drag-drop", { type: "drop", paths: ["/home/user/huge.epub"], position: { x: 5, y: 5 } });
  await t.toast("This book was not imported: a chapter is larger than 16 MB (OEBPS/ch1.xhtml).");
  t.queue.push("/media/usb/deep.epub");
  await emitEvent(t.page, "external-epub-open", null);
  await t.toast("This book was not imported: a chapter is nested more than 256 levels deep (OEBPS/ch1.xhtml).");
  await until(() => t.events("book_import_failed").length === 3, 10_000, "three failures");
  assert.deepEqual(t.events("book_import_failed"), [
    { reason: "parse", source: "picker" },
    { reason: "parse", source: "drop" },
    { reason: "parse", source: "system" },
  ]);
  // One toast each, with the reason, and no file, position or open book.
  for (const generic of ["Failed to select EPUB file", "Failed to import book", "Failed to open EPUB from the system"])
    assert.equal(await t.page.locator(".toast", { hasText: generic }).count(), 0, generic);
  assert.deepEqual(t.bookFiles(), []);
  assert.deepEqual(t.fake.store("book-locations.json") ?? {}, {});
  assert.equal(await t.openedBookId(), null);
  assert.equal(await t.page.evaluate(() => 1 + 1), 2);
  await t.close();
});

test("the starter book is added once to a fresh profile and stays deleted", async () => {
  const t = await open({ storage: {} });
  await until(() => t.bookFiles().some((f) => STAMPED.test(f) && f.endsWith("_The_Night_Reader.epub")), 15_000, "the starter book");
  await until(() => t.page.evaluate(() => localStorage.getItem("pelio.starter-book.checked") === "1"), 5_000, "the flag");
  assert.deepEqual(t.fake.store("book-locations.json"), {}, "no position: it counts as unread");
  await until(() => t.events("starter_book_added").length === 1, 10_000, "starter_book_added");

  await t.page.getByRole("button", { name: "More actions for The Night Reader" }).first().click();
  await t.page.getByRole("menuitem", { name: "Remove from library" }).click();
  await t.toast("Book removed from your library");
  assert.deepEqual(t.bookFiles(), []);
  await t.page.reload();
  await t.page.getByRole("heading", { name: "Bring your books with you." }).waitFor();
  await t.page.waitForTimeout(500);
  assert.deepEqual(t.bookFiles(), [], "not added again");
  await t.close();
});

test("a profile that already has books gets no starter book", async () => {
  const t = await open({ storage: {}, files: { [`${BOOKS}/2024-01-01-10-00-00_a.epub`]: fixtures["lighthouse.epub"] } });
  await until(() => t.page.evaluate(() => localStorage.getItem("pelio.starter-book.checked") === "1"), 10_000, "the rule to run");
  assert.equal(t.bookFiles().length, 1);
  await t.close();
});

test("home shelves, library search, sort, empty results and removal", async () => {
  const files = {
    [`${BOOKS}/2024-01-01-10-00-00_lighthouse.epub`]: fixtures["lighthouse.epub"],
    [`${BOOKS}/2024-01-02-10-00-00_long.epub`]: fixtures["long-watch.epub"],
    [`${BOOKS}/2024-01-03-10-00-00_mer.epub`]: fixtures["ecoute-la-mer.epub"],
    [`${BOOKS}/2024-01-04-10-00-00_ignored.EPUB`]: fixtures["quiet-script.epub"],
  };
  const t = await open({ files });
  t.fake.setStore("book-locations.json", {
    "2024-01-01-10-00-00_lighthouse.epub": "epubcfi(/6/4!/4/2/1:0)",
    "2024-01-02-10-00-00_long.epub": "0",
  });
  const page = t.page;
  await page.getByText("Good to see you").waitFor();
  const shelf = (heading) => page.locator("section.library-shelf", { has: page.getByRole("heading", { name: heading }) });
  assert.deepEqual(await shelf("Continue Reading").getByRole("button", { name: /^Resume / }).allInnerTexts().then((l) => l.length), 1);
  await shelf("Continue Reading").getByRole("button", { name: "Resume The Lighthouse Keeper" }).waitFor();
  assert.deepEqual(
    await shelf("Recently Added").locator(".book-card__open").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label"))),
    ["Open Écoute la Mer", "Open A Long Watch", "Open The Lighthouse Keeper"],
  );

  await shelf("Recently Added").getByRole("button", { name: "See all" }).click();
  await page.getByText("3 books").waitFor();
  const grid = () => page.locator('[data-view="library"] .library-grid .book-card__open').evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
  await page.getByLabel("Search your library").fill("  ECOUTE ");
  await until(async () => (await grid()).length === 1, 5_000, "one match");
  assert.deepEqual(await grid(), ["Open Écoute la Mer"]);
  await page.getByLabel("Search your library").fill("zzz");
  await page.getByRole("heading", { name: "No books match “zzz”." }).waitFor();
  await page.getByRole("button", { name: "Clear search" }).click();
  await page.getByLabel("Sort by").selectOption("title");
  await until(async () => (await grid())[0] === "Open A Long Watch", 5_000, "title order");
  assert.deepEqual(await grid(), ["Open A Long Watch", "Open Écoute la Mer", "Open The Lighthouse Keeper"]);

  await page.locator('[data-view="library"]').getByRole("button", { name: "More actions for The Lighthouse Keeper" }).click();
  await page.getByRole("menuitem", { name: "Remove from library" }).click();
  await t.toast("Book removed from your library");
  await page.getByText("2 books").waitFor();
  assert.equal(t.fake.read(`${BOOKS}/2024-01-01-10-00-00_lighthouse.epub`), undefined);
  assert.equal(t.fake.store("book-locations.json")["2024-01-01-10-00-00_lighthouse.epub"], "epubcfi(/6/4!/4/2/1:0)", "the position stays");
  await t.close();
});

test("opening a book that cannot be read shows the failure and keeps the file", async () => {
  const path = `${BOOKS}/2024-01-01-10-00-00_locked.epub`;
  let locked = false;
  const t = await open({
    files: { [path]: fixtures["lighthouse.epub"] },
    core: (fake) => ({
      "plugin:fs|read_file": (args, request) => {
        if (locked && args.path.endsWith("_locked.epub")) throw "failed to read file: Input/output error (os error 5)";
        return fake.handlers["plugin:fs|read_file"](args, request);
      },
    }),
  });
  await t.page.getByRole("button", { name: "Open The Lighthouse Keeper" }).first().waitFor();
  locked = true;
  await t.page.getByRole("button", { name: "Open The Lighthouse Keeper" }).first().click();
  await t.toast("Failed to load book");
  assert.ok(t.fake.read(path), "the book file is still there");
  await t.close();
});
