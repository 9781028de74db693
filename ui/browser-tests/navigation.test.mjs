// The navigation frame in the built page: tabs, the breakpoints of the rail
// and the reader's bars, the more-options menu and the reading-options sheet,
// the sidebars and their persisted widths, and the Android back button.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { epubFixtures } from "../../tools/fixtures/epub.mjs";
import { createFakeFiles } from "./fakeFiles.mjs";
import { androidBackButton, launch, loopbackSettings, openPage, resize, shellCore, until } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const core = shellCore;

async function open({ handlers = core(), width = 1280, height = 800, storage = {} } = {}) {
  const opened = await openPage(browser, handlers, {
    setup: async (context) => {
      await loopbackSettings(context, storage);
    },
  });
  // The page first renders at the default 1280 px, so a narrow size below is
  // a crossing to narrow (which closes both sidebars).
  await opened.page.waitForSelector(".app-shell");
  await resize(opened.page, width, height);
  return opened;
}

const openBook = (page, title = "The Lighthouse") =>
  page.evaluate((t) => window.__PELIO_DEBUG__.openBook(new Uint8Array([1, 2, 3]), "book-1", { title: t, author: "A. Keeper" }), title);

const visible = (page, selector) => page.locator(selector).first().isVisible();

test("tabs switch from the rail and the bottom bar, Search focuses the library's field from any tab, and the choice persists", async () => {
  // A library with a book, so that the Library tab has its search field.
  const lighthouse = epubFixtures().find((f) => f.name === "lighthouse.epub").bytes;
  const files = createFakeFiles({ files: { "$APPDATA/books/2024-01-02-03-04-05_Lighthouse.epub": lighthouse } });
  const { page, close } = await open({ handlers: core(files.handlers), storage: { "pelio.starter-book.checked": "1" } });
  assert.equal(await page.getAttribute('.navigation-rail [data-tab="home"]', "aria-current"), "page");
  await page.click('.navigation-rail [data-tab="store"]');
  assert.equal(await page.getAttribute(".shell-content", "data-selected-tab"), "store");
  assert.match(await page.getAttribute('.navigation-rail [data-tab="store"]', "class"), /is-active/);
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem("userSettings"))).selectedTab, "store");
  // The Library tab is not shown yet when Search is pressed.
  await page.click(".rail-item--search");
  assert.equal(await page.getAttribute(".shell-content", "data-selected-tab"), "library");
  const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label"));
  await until(async () => (await focused()) === "Search your library", 5_000, "the search field focused");
  // Pressed again while the Library shows, it focuses the field again.
  await page.locator(".rail-item--search").focus();
  await page.keyboard.press("Enter");
  await until(async () => (await focused()) === "Search your library", 5_000, "the search field focused again");
  await page.reload();
  await page.waitForSelector(".app-shell");
  assert.equal(await page.getAttribute(".shell-content", "data-selected-tab"), "library");
  await resize(page, 600, 800);
  await page.click('.bottom-navigation [data-tab="settings"]');
  await page.waitForSelector(".settings-page");
  await close();
});

test("the rail shows from 900 px, the bottom navigation below; the reader's narrow bar below 1,024 px", async () => {
  const { page, close } = await open({ width: 899 });
  assert.equal(await visible(page, ".navigation-rail"), false);
  assert.equal(await visible(page, ".bottom-navigation"), true);
  assert.equal(await page.locator('.bottom-navigation [aria-label="Main navigation"], nav.bottom-navigation[aria-label="Main navigation"]').count(), 1);
  await resize(page, 900, 800);
  await until(() => visible(page, ".navigation-rail"), 5_000, "the rail");
  assert.equal(await visible(page, ".bottom-navigation"), false);

  await resize(page, 1000, 800);
  await openBook(page);
  await page.waitForSelector("header.mobile-reader-header");
  assert.equal(await page.locator(".reader-toolbar").count(), 0);
  assert.equal(await page.textContent(".mobile-reader-header__title"), "The Lighthouse");
  await resize(page, 1280, 800);
  await page.waitForSelector("header.topnav.reader-toolbar");
  await close();
});

test("the wide toolbar: breadcrumb, progress, contents, the more-options menu and Reader Settings", async () => {
  const { page, close } = await open();
  await openBook(page);
  await page.waitForSelector(".reader-toolbar");
  assert.equal(await page.textContent(".reader-toolbar__title"), "The Lighthouse");
  assert.equal(await page.textContent(".reader-toolbar__progress"), "0% read");
  const contents = page.locator('.reader-toolbar button[aria-label="Contents"]');
  const before = await contents.getAttribute("aria-pressed");
  await contents.click();
  assert.notEqual(await contents.getAttribute("aria-pressed"), before);

  await page.click('button[aria-label="More reading options"]');
  const menu = page.locator('[role="dialog"][aria-label="More reading options"]');
  await menu.waitFor();
  assert.deepEqual(await menu.locator(".reader-menu__item").allTextContents(), ["Hide Book Details", "Start Voice Chat", "Share Selection", "Reader Settings"]);
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  await page.click('button[aria-label="More reading options"]');
  await page.mouse.click(640, 500);
  await menu.waitFor({ state: "detached" });

  await page.click('button[aria-label="More reading options"]');
  await menu.locator("text=Hide Book Details").click();
  await page.locator(".sidebar--left").waitFor({ state: "detached" });
  await page.click('button[aria-label="More reading options"]');
  assert.equal(await menu.locator(".reader-menu__item").first().textContent(), "Book Details");
  await menu.locator("text=Reader Settings").click();
  await page.waitForSelector(".settings-page");
  assert.equal(await page.getAttribute(".app-reader", "data-visible"), "false");
  await page.click(".back-to-book >> text=Back to Book");
  assert.equal(await page.getAttribute(".app-reader", "data-visible"), "true");
  await page.click(".reader-toolbar__crumb");
  await page.locator(".app-reader").waitFor({ state: "detached" });
  await close();
});

test("the reading-options sheet on narrow windows: views, the scrim and closing back to the root view", async () => {
  const { page, close } = await open({ width: 800, height: 600 });
  await openBook(page);
  await page.click('.mobile-reader-header button[aria-label="More reading options"]');
  const sheet = page.locator('[role="dialog"][aria-label="Reading options"]');
  await sheet.waitFor();
  assert.equal(await sheet.getAttribute("data-view"), "root");
  await sheet.locator(".mobile-reader-menu__tile >> text=Appearance").click();
  assert.equal(await sheet.getAttribute("data-view"), "appearance");
  assert.equal(await sheet.locator(".mobile-reader-menu__heading").textContent(), "Typography");
  await sheet.locator('button[aria-label="Back to reading options"]').click();
  assert.equal(await sheet.getAttribute("data-view"), "root");
  await sheet.locator(".mobile-reader-menu__tile >> text=Appearance").click();
  // The appearance view's sheet leaves only a strip of scrim at the top.
  await page.click('button[aria-label="Close reading options"]', { position: { x: 20, y: 4 } });
  await sheet.waitFor({ state: "detached" });
  await page.click('.mobile-reader-header button[aria-label="More reading options"]');
  assert.equal(await sheet.getAttribute("data-view"), "root", "closing resets the view");
  await close();
});

async function drag(page, handle, toX) {
  const box = await page.locator(handle).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(toX, box.y + 100, { steps: 4 });
  await page.mouse.up();
}

test("sidebars resize within 200..600 px; the left width persists in settings.json, the right one in local storage", async () => {
  const files = createFakeFiles();
  const handlers = core(files.handlers);
  const { page, consoleErrors, close } = await open({ handlers });
  await openBook(page);
  await page.waitForSelector(".sidebar--left");
  assert.equal(Math.round((await page.locator(".sidebar--left").boundingBox()).width), 288);

  await drag(page, ".sidebar-resize-handle--left", 400);
  await until(() => files.store("settings.json").sidebarWidth === 400, 5_000, "the saved width");
  assert.equal(Math.round((await page.locator(".sidebar--left").boundingBox()).width), 400);
  await drag(page, ".sidebar-resize-handle--left", 5);
  await until(() => files.store("settings.json").sidebarWidth === 200, 5_000, "the clamped width");

  await drag(page, ".sidebar-resize-handle--right", 0);
  assert.equal(await page.evaluate(() => localStorage.getItem("rightSideBarWidthAtom")), "600");
  await drag(page, ".sidebar-resize-handle--right", 1279);
  assert.equal(await page.evaluate(() => localStorage.getItem("rightSideBarWidthAtom")), "200");
  // A press and release without a move keeps the stored width.
  const box = await page.locator(".sidebar-resize-handle--right").boundingBox();
  await page.mouse.click(box.x + 2, box.y + 50);
  assert.equal(await page.evaluate(() => localStorage.getItem("rightSideBarWidthAtom")), "200");

  await page.reload();
  await page.waitForSelector(".app-shell");
  await openBook(page);
  await until(async () => Math.round((await page.locator(".sidebar--left").boundingBox()).width) === 200, 5_000, "the width read back");
  assert.equal(Math.round((await page.locator(".sidebar--right").boundingBox()).width), 200);

  await page.click('button[aria-label="Side panel"]');
  await page.locator(".sidebar--right").waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => localStorage.getItem("showRightSidebar")), "false");
  assert.deepEqual(consoleErrors.filter((e) => e.includes("sidebar width")), []);
  await close();
});

test("a stored width of 0 is ignored and a failed read keeps 288 with its message", async () => {
  const files = createFakeFiles();
  const { page, close } = await open({ handlers: core({ ...files.handlers, "plugin:store|get": () => [0, true] }) });
  await openBook(page);
  await page.waitForSelector(".sidebar--left");
  assert.equal(Math.round((await page.locator(".sidebar--left").boundingBox()).width), 288);
  await close();

  const failing = await open({ handlers: core({ ...files.handlers, "plugin:store|get": () => { throw "store broken"; } }) });
  await openBook(failing.page);
  await failing.page.waitForSelector(".sidebar--left");
  await until(() => failing.consoleErrors.some((e) => e.startsWith("Failed to get sidebar width:")), 5_000, "the failure message");
  assert.equal(Math.round((await failing.page.locator(".sidebar--left").boundingBox()).width), 288);
  await failing.close();
});

test("on narrow windows the sidebars are overlays, one at a time, closed by their backdrop", async () => {
  const { page, close } = await open({ width: 800, height: 600, storage: { showLeftSidebar: "true", showRightSidebar: "true" } });
  await openBook(page);
  await page.waitForSelector("header.mobile-reader-header");
  // Becoming narrow closed both; nothing sits beside the reader.
  assert.equal(await page.locator(".sidebar").count(), 0);
  await page.click('.mobile-reader-header button[aria-label="More reading options"]');
  await page.click('.mobile-reader-menu >> text=Start Voice Chat');
  await page.waitForSelector(".sidebar-overlay--right .sidebar--right");
  assert.equal(await page.locator(".sidebar-overlay--left").count(), 0);
  assert.equal(await page.locator('[role="dialog"][aria-label="Reading options"]').count(), 0, "the sheet closed");
  assert.equal(await page.locator(".sidebar__app.is-active").textContent(), "Voice Chat");
  await page.mouse.click(20, 300);
  await page.locator(".sidebar-overlay").waitFor({ state: "detached" });
  await close();
});

test("on Android the back button closes the sheet first, then the book; elsewhere nothing listens", async () => {
  const android = androidBackButton();
  const { listeners } = android;
  const { page, close } = await open({ handlers: core(android.handlers), width: 800, height: 600 });
  const back = () => android.press(page);
  assert.equal(listeners.length, 0, "nothing registered without an overlay");
  await openBook(page);
  await page.click('.mobile-reader-header button[aria-label="More reading options"]');
  await page.locator('[role="dialog"][aria-label="Reading options"]').waitFor();
  await until(() => listeners.some((l) => l.live), 5_000, "the listener");
  await back();
  await page.locator('[role="dialog"][aria-label="Reading options"]').waitFor({ state: "detached" });
  assert.equal(await page.locator(".app-reader").count(), 1, "the book stays open");
  await back();
  await page.locator(".app-reader").waitFor({ state: "detached" });
  await until(() => listeners.every((l) => !l.live), 5_000, "the listener removed");
  await close();

  const calls = [];
  const desktop = await open({ handlers: core({ "plugin:app|register_listener": (a) => calls.push(a) }), width: 800, height: 600 });
  await openBook(desktop.page);
  await desktop.page.click('.mobile-reader-header button[aria-label="More reading options"]');
  await desktop.page.locator('[role="dialog"][aria-label="Reading options"]').waitFor();
  assert.deepEqual(calls, []);
  await desktop.close();
});

test("the reader's bars at 1280x800 and 800x600, light and dark, have no overlapping or clipped controls", async () => {
  const { LAYOUT_PROBLEMS } = await import("../../e2e/lib/layoutCheck.mjs");
  const { mkdirSync } = await import("node:fs");
  const shots = new URL("../../build/test-results/screenshots/", import.meta.url);
  mkdirSync(shots, { recursive: true });
  const problems = [];
  for (const theme of ["light", "dark"]) {
    const settings = JSON.stringify({ showGettingStarted: true, selectedTab: "home", wallpaper: null, theme });
    for (const [width, height] of [[1280, 800], [800, 600]]) {
      const { page, close } = await open({ width, height, storage: { userSettings: settings } });
      await openBook(page, "A Rather Long Title for a Book About Lighthouses and the Sea");
      await page.waitForSelector(width >= 1024 ? ".reader-toolbar" : ".mobile-reader-header");
      const path = new URL(`reader-${width}x${height}-${theme}.png`, shots);
      await page.screenshot({ path: path.pathname });
      console.log(`screenshot: ${path.pathname}`);
      const result = await page.evaluate(`(() => {${LAYOUT_PROBLEMS}})()`);
      problems.push(...result.problems.map((p) => `reader ${width}x${height} ${theme}: ${p}`));
      await close();
    }
  }
  assert.deepEqual(problems, []);
});
