// The Store and the Extensions screen in the real window, against the book
// sources of the loopback stand-in: catalogs listed and searched, books
// downloaded through the upload plug-in into the library one at a time, a
// book whose digest is wrong refused, and a source added by its address,
// refreshed and removed through the native confirmation dialog.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { addBookSources } from "../tools/standin/bookSources.mjs";
import { startWebService } from "../tools/standin/webService.mjs";
import { byText, centreOf, openStoreWithStandIn } from "./lib/store.mjs";
import { TEST_SERVICES_PROGRAM, makeSandbox, startProgram } from "./lib/webdriver.mjs";

const repo = resolve(fileURLToPath(new URL("..", import.meta.url)));
const DIALOG_ANSWER = process.env.PELIO_DIALOG_ANSWER ?? join(repo, "build", "e2e", "pelio-e2e-dialog-answer");

let sandbox;
let service;
let sources;
let session;
let appData;

before(async () => {
  sandbox = makeSandbox();
  appData = join(sandbox.env.XDG_DATA_HOME, "com.pelioapp");
  service = await startWebService();
  sources = addBookSources(service);
  session = await startProgram({ sandbox, binary: TEST_SERVICES_PROGRAM });
  await openStoreWithStandIn(session, service.origin);
});

after(async () => {
  await session?.close();
  await service?.stop();
  sandbox?.remove();
});

// ----- input as a user gives it -----
/** Clicks the centre of the element that `find` (a script body returning it) gives, once it is there. */
async function click(find, what = find) {
  const box = await session
    .waitFor(centreOf(find))
    .catch((error) => {
      throw new Error(`${error.message}\nwhile looking for ${what}`);
    });
  await session.clickAt(box);
}

async function type(text) {
  const keys = [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
  await session.actions([{ type: "key", id: "keyboard", actions: keys }]);
}

async function clearAndType(selector, text) {
  await click(`return document.querySelector(${JSON.stringify(selector)});`);
  await session.execute(`document.querySelector(${JSON.stringify(selector)}).select(); return true;`);
  await type(text.length ? text : "\uE003"); // nothing to type: Backspace clears the selection
}

const tab = (label) => click(byText(".navigation-rail .rail-item", label), `the ${label} tab`);

// ----- what the page shows -----
const sectionTitles = (catalog) =>
  session.execute(`const s = [...document.querySelectorAll('.store-catalog')].find((el) => el.querySelector('h2')?.textContent === arguments[0]);
    return s ? [...s.querySelectorAll('.store-book-card__title')].map((t) => t.textContent) : null;`, [catalog]);
const activities = () => session.execute(`return [...document.querySelectorAll('.loading-card')].map((c) => ({
    title: c.querySelector('.loading-card__title')?.textContent,
    detail: c.querySelector('.loading-card__detail')?.textContent ?? null,
    width: c.querySelector('.loading-card__fill')?.style.width ?? null }));`);
const toasts = () => session.execute("return window.__toasts;");
const toastShown = (text) => session.waitFor(`return window.__toasts.includes(${JSON.stringify(text)});`, 30_000);
const listing = (folder) => (existsSync(join(appData, folder)) ? readdirSync(join(appData, folder)) : []);

// The dialog rises into place; a click is aimed once it stands still.
const dialogSettled = () =>
  session.waitFor("const p = document.querySelector('.store-detail-panel'); return !!p && !p.hasAttribute('data-transition') && getComputedStyle(p).transform === 'none';");

async function openDetails(title) {
  await click(`return document.querySelector('.store-book-card__open[aria-label=${JSON.stringify(`View details for ${title}`)}]');`, `the card of ${title}`);
  await dialogSettled();
}

async function closeDetails() {
  await click("return document.querySelector('.store-detail-close');");
  await session.waitFor("return !document.querySelector('.store-detail-panel');");
}

async function addToLibrary(title) {
  await openDetails(title);
  await click(byText(".store-detail-get", "Add to Library"), `Add to Library of ${title}`);
  await session.waitFor(`return ['Queued', 'In Library'].includes(document.querySelector('.store-detail-get')?.textContent.trim()) || window.__toasts.includes(${JSON.stringify(`Failed to download ${title}`)});`);
  await closeDetails();
}

test("the Store lists and searches the built-in sources and downloads books into the library, one at a time", { timeout: 170_000 }, async () => {
  // What the first page, gone with the reload, left behind does not count.
  const errorsBefore = session.unexpectedConsoleErrors().length;
  await tab("Store");
  await session.waitFor("return document.querySelectorAll('.store-book-card').length === 26", 30_000);
  const first = await sectionTitles("Standard Ebooks");
  assert.equal(first.length, 24);
  assert.deepEqual(first.slice(0, 3), ["The Long Voyage", "The Broken Seal", "The Lamp of Morning"]);
  assert.deepEqual(await sectionTitles("From the authors"), ["First Light", "Quiet Rooms"]);
  assert.ok(await session.execute("return !!document.querySelector('.store-load-more')"), "a second page is offered");
  // Covers from the source load as images under the page's security policy.
  await session.waitFor("return document.querySelectorAll('.store-book-cover__image.is-loaded').length >= 8", 20_000);
  const accept = service.requests.find((r) => r.path.startsWith("/extensions/standard-ebooks/catalog/"))?.headers.accept;
  assert.equal(accept, "application/json");

  // Search narrows every catalog; the authors' catalog, empty now, is hidden.
  await clearAndType(".store-search input", "lamp");
  await session.waitFor(`const s = document.querySelectorAll('.store-catalog'); return s.length === 1 && s[0].querySelectorAll('.store-book-card').length === 3;`, 20_000);
  assert.deepEqual(await sectionTitles("Standard Ebooks"), ["The Lamp of Morning", "The Lamp in Spring", "The Lamp at Dusk"]);
  await clearAndType(".store-search input", "");
  await session.waitFor("return document.querySelectorAll('.store-book-card').length === 26", 20_000);

  // A 2 MiB book: the download's progress shows in the tray, then the book is in the library.
  const held = sources.holdFile("the-long-voyage");
  await addToLibrary("The Long Voyage");
  await held.halfway;
  await session.waitFor(
    `return [...document.querySelectorAll('.loading-card')].some((c) => c.querySelector('.loading-card__detail')?.textContent === 'The Long Voyage · 1.0 MB / 2.0 MB' && c.querySelector('.loading-card__fill')?.style.width === '50%');`,
    20_000,
  ).catch(async (error) => {
    throw new Error(`${error.message}\nactivities: ${JSON.stringify(await activities())}`);
  });
  held.release();
  await toastShown("Book saved locally");
  await session.waitFor("return document.querySelectorAll('.loading-card').length === 0", 20_000);
  const [stored] = listing("books").filter((name) => name.endsWith("_the-long-voyage.epub"));
  assert.ok(stored, `the library holds the book: ${listing("books")}`);
  assert.ok(readFileSync(join(appData, "books", stored)).equals(Buffer.from(sources.epub("the-long-voyage"))));
  assert.deepEqual(listing("store-downloads"), []);
  await openDetails("The Long Voyage");
  await session.waitFor("return document.querySelector('.store-detail-get')?.textContent.trim() === 'In Library';");
  await closeDetails();

  // A file that does not match the digest its source announced is refused and nothing stays.
  await addToLibrary("The Broken Seal");
  await toastShown("Failed to download The Broken Seal");
  await session.waitFor("return document.querySelectorAll('.loading-card').length === 0", 20_000);
  assert.deepEqual(listing("books").filter((name) => name.includes("broken-seal")), []);
  assert.deepEqual(listing("store-downloads"), []);

  // Three books added in a row: one runs, two wait, in the order added.
  const three = [
    ["the-lamp-of-morning", "The Lamp of Morning"],
    ["the-river-of-morning", "The River of Morning"],
    ["the-garden-of-morning", "The Garden of Morning"],
  ];
  const gate = sources.holdFile(three[0][0]);
  for (const [, title] of three) await addToLibrary(title);
  await gate.halfway;
  await session.waitFor("return document.querySelectorAll('.loading-card').length === 3");
  const waiting = await activities();
  assert.equal(waiting[0].title, "Downloading book");
  assert.deepEqual(waiting.slice(1).map((a) => [a.title, a.detail]), [
    ["Queued download", "The River of Morning waiting in queue"],
    ["Queued download", "The Garden of Morning waiting in queue"],
  ]);
  assert.equal(service.requests.filter((r) => r.path.includes("/download/book/the-river") || r.path.includes("/download/book/the-garden")).length, 0, "the others wait for the first");
  // The queue belongs to the page: a Store opened again shows the waiting book as queued.
  await tab("Library");
  await session.waitFor("return !document.querySelector('.store-page')");
  await tab("Store");
  await openDetails("The River of Morning");
  await session.waitFor("const b = document.querySelector('.store-detail-get'); return b?.textContent.trim() === 'Queued' && b.disabled;");
  await closeDetails();
  assert.equal((await activities()).length, 3);
  gate.release();
  await session.waitFor("return document.querySelectorAll('.loading-card').length === 0", 60_000);
  assert.deepEqual(sources.files().filter((id) => three.some(([t]) => t === id)), three.map(([id]) => id));
  for (const [id] of three) assert.equal(listing("books").filter((name) => name.endsWith(`_${id}.epub`)).length, 1, id);
  assert.deepEqual(listing("store-downloads"), []);
  const errors = session.unexpectedConsoleErrors().slice(errorsBefore);
  assert.deepEqual(errors.filter((line) => !line.includes("Failed to download extension book: Download does not match its SHA-256 digest")), []);
});

function answerDialog(how) {
  return new Promise((ok, fail) => {
    const child = spawn(DIALOG_ANSWER, [how], { env: { ...process.env, ...sandbox.env, DISPLAY: process.env.DISPLAY }, stdio: ["ignore", "inherit", "inherit"] });
    child.on("error", fail);
    child.on("exit", (code) => (code === 0 ? ok() : fail(new Error(`the dialog was not answered (${code})`))));
  });
}

test("the Extensions screen adds a source after its preview, refreshes and removes it, and the Store follows", { timeout: 170_000 }, async () => {
  assert.ok(existsSync(DIALOG_ANSWER), `${DIALOG_ANSWER} is built with the program`);
  await tab("Settings");
  await click(byText(".settings-footer__links .settings-link", "Extensions"));
  await session.waitFor("return document.querySelector('.extensions-heading')?.textContent === 'The Store gets books from Standard Ebooks and Pelio.'");

  // Look it up: the field shows the completed address, the preview what it offers.
  await clearAndType("#settings-store-url", `${service.origin}/sources/tales`);
  await click(byText(".extensions-form button[type=submit]", "Look it up"));
  await session.waitFor("return document.querySelector('.extensions-preview__name')?.textContent === 'Tales Press'", 20_000);
  assert.equal(await session.execute("return document.querySelector('#settings-store-url').value"), `${service.origin}/sources/tales/manifest.json`);
  assert.equal(await session.execute("return document.querySelector('.extensions-preview__count').textContent"), "1 catalog");
  await click(byText(".extensions-form button[type=submit]", "Add Tales Press"));
  await toastShown("Store added");
  await session.waitFor("return document.querySelector('.extensions-heading')?.textContent === 'The Store gets books from Standard Ebooks, Pelio and Tales Press.'");
  assert.equal(await session.execute("return document.querySelector('#settings-store-url').value"), "");
  const stored = JSON.parse(readFileSync(join(appData, "extensions.json"), "utf8"));
  assert.deepEqual(stored.installedExtensions.map((r) => r.manifest.id), ["standard-ebooks", "pelio-authors", "tales-press"]);

  await tab("Store");
  await session.waitFor(`return [...document.querySelectorAll('.store-catalog h2')].some((h) => h.textContent === 'Short Tales') && document.querySelectorAll('.store-book-card').length >= 29`, 30_000);
  assert.deepEqual(await sectionTitles("Short Tales"), ["A Kettle Song", "The Paper Boat", "Under the Stairs"]);

  // Refresh: the source now names its catalog differently.
  const revised = structuredClone(sources.sources.tales.manifest);
  revised.catalogs[0].name = "Short Tales, Revised";
  service.route("GET", "/sources/tales/manifest.json", () => ({ json: revised }));
  await tab("Settings");
  const card = (name, button) => `return [...document.querySelectorAll('.extensions-card')].find((c) => c.querySelector('.extensions-card__name')?.textContent === ${JSON.stringify(name)})?.querySelector(${JSON.stringify(button)});`;
  await click(card("Tales Press", ".extensions-card__actions button:first-child"), "Refresh of Tales Press");
  await toastShown("Store refreshed");
  await tab("Store");
  await session.waitFor("return [...document.querySelectorAll('.store-catalog h2')].some((h) => h.textContent === 'Short Tales, Revised')", 30_000);

  // Remove, confirmed in the program's own dialog.
  await tab("Settings");
  const answered = answerDialog("--confirm");
  await click(card("Tales Press", ".extensions-remove"), "Remove of Tales Press");
  await answered;
  await toastShown("Tales Press removed");
  await session.waitFor("return document.querySelector('.extensions-heading')?.textContent === 'The Store gets books from Standard Ebooks and Pelio.'");
  await tab("Store");
  await session.waitFor("return document.querySelectorAll('.store-catalog').length === 2 && ![...document.querySelectorAll('.store-catalog h2')].some((h) => h.textContent.startsWith('Short Tales'))", 30_000);
  assert.deepEqual(JSON.parse(readFileSync(join(appData, "extensions.json"), "utf8")).deletedSeedManifestUrls, [`${service.origin}/sources/tales/manifest.json`]);
  assert.deepEqual((await toasts()).filter((text) => /Couldn't|Failed/.test(text) && text !== "Failed to download The Broken Seal"), []);
});
