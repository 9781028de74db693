// What floats over the page keeps clear of what the user reads and clicks:
// the page arrows beside the book's text, the toasts (the shell's and
// read-aloud's, short and long) in one column at the foot of the book or of
// the tabs' content, and the "Back to Book" pill off the Settings page's
// controls. Each screen is photographed and put through the layout check.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, test } from "node:test";
import { LAYOUT_PROBLEMS } from "../../e2e/lib/layoutCheck.mjs";
import { createFakeTtsCore } from "./fakeTtsCore.mjs";
import { launch, until } from "./harness.mjs";
import { openBook, readerPage, readyAt } from "./readerPage.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const SHOTS = new URL("../../build/test-results/screenshots/", import.meta.url);
const VOICE_CHAT_NOTICE = "Voice chat needs a web engine with WebRTC, which this system's web view does not provide, so calls cannot connect here.";

async function check(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(400);
  const path = new URL(`${name}.png`, SHOTS).pathname;
  await page.screenshot({ path });
  console.log(`screenshot: ${path}`);
  return page.evaluate(`(() => {${LAYOUT_PROBLEMS}})()`);
}

test("in the reader with the contents open, the arrows and each toast cover neither the book's text nor a control", async () => {
  const core = createFakeTtsCore({ secondsPerSentence: 2, renderMs: 5 });
  const { page, close } = await readerPage(browser, {
    width: 1280,
    height: 800,
    handlers: { check_tts_models: () => true, ...core.handlers, render_tts_sentence: () => { throw "Models not downloaded"; } },
  });
  await openBook(page, "lighthouse.epub");
  await readyAt(page);
  await page.click('.reader-toolbar button[aria-label="Contents"]');
  await page.waitForSelector(".app-reader__toc .toc-panel");
  await until(async () => (await page.$eval(".app-reader__toc", (el) => el.getBoundingClientRect().width)) === 288, 5_000, "the contents column");

  const plain = await check(page, "overlays-reader-contents");
  assert.ok(plain.bookLines > 5, `the book's lines are seen (${plain.bookLines})`);
  assert.deepEqual(plain.problems, []);

  // A short toast fits the page's foot; a long one makes the text give room.
  await page.evaluate(() => window.__PELIO_DEBUG__.toast("Book saved locally", "success"));
  await page.waitForSelector(".toast");
  assert.deepEqual((await check(page, "overlays-reader-toast")).problems, []);
  await page.evaluate((text) => window.__PELIO_DEBUG__.toast(text, "error"), VOICE_CHAT_NOTICE);
  await until(() => page.$$eval(".toast", (t) => t.length === 2), 5_000, "two toasts");
  const long = await check(page, "overlays-reader-toasts");
  assert.ok(long.bookLines > 5);
  assert.deepEqual(long.problems, []);
  const rail = await page.$eval(".app-reader__toc", (el) => el.getBoundingClientRect().right);
  assert.ok(await page.$$eval(".toast", (ts, edge) => ts.every((t) => t.getBoundingClientRect().left >= edge), rail), "no toast reaches over the contents");

  // Read-aloud's own notice joins the same column.
  await page.click('.reader-toolbar button[aria-label="Read aloud"]');
  const notice = page.locator(".toast-container .tts-toast[role=alert]");
  await notice.waitFor({ timeout: 10_000 });
  assert.deepEqual((await check(page, "overlays-reader-tts-toast")).problems, []);
  await close();
});

test("the Settings page at its first scroll, and Home, keep their controls clear of the Back to Book pill", async () => {
  const { page, close } = await readerPage(browser, {
    width: 1280,
    height: 800,
    handlers: { check_tts_models: () => true },
  });
  await openBook(page, "lighthouse.epub");
  await readyAt(page);
  // Meta+comma: the Settings tab, the reader hidden, the book still open.
  await page.keyboard.press("Meta+Comma");
  await page.waitForSelector(".settings-page");
  await page.waitForSelector(".back-to-book");
  await page.waitForSelector('.settings-preview__play[aria-label^="Play a sample of"]');
  assert.equal(await page.$eval(".shell-content", (el) => el.scrollTop), 0);
  const result = await check(page, "overlays-settings-back-to-book");
  assert.deepEqual(result.problems, []);
  // Home, a long page: nothing of it is under the pill either, at its first scroll.
  await page.click('.navigation-rail [data-tab="home"]');
  await page.waitForSelector(".reading-history");
  assert.deepEqual((await check(page, "overlays-home-back-to-book")).problems, []);
  const pill = await page.$eval(".back-to-book", (el) => el.getBoundingClientRect().top);
  assert.ok(await page.$eval(".shell-content", (el, top) => el.getBoundingClientRect().bottom <= top, pill), "the content column ends above the pill");
  await close();
});
