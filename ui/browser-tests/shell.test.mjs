// The shell's services in the built page: the command-failure tracker with
// error reporting, toasts, the connectivity probe, analytics, and the
// web-view health reports.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { after, before, test } from "node:test";
import { APP_ORIGIN, emitEvent, launch, loopbackSettings, openPage, recordLoopback, shellCore, until } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const core = shellCore({
  cmd_boom: () => { throw "boom"; },
  cmd_numbered: ({ n }) => { throw `boom ${n}`; },
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The library's starter-book rule has run already: this core has no file plug-in.
const STARTER_CHECKED = { "pelio.starter-book.checked": "1" };

async function open(handlers = core, { storage = STARTER_CHECKED, probe, holdTracker } = {}) {
  let loopback;
  const opened = await openPage(browser, handlers, {
    waitUntil: holdTracker ? "domcontentloaded" : "load",
    setup: async (context) => {
      await loopbackSettings(context, storage);
      loopback = await recordLoopback(context, { probe });
      if (holdTracker) await context.route(`${APP_ORIGIN}/analytics/tracker.js`, holdTracker);
    },
  });
  await opened.page.waitForSelector(".app-shell");
  return { ...opened, ...loopback };
}

test("a failed command rejects with its string; unhandled, it is reported once as a ShellCommandError", async () => {
  const { page, reports, close } = await open();
  assert.equal(await page.evaluate(() => window.__PELIO_DEBUG__.invoke("cmd_boom").catch((e) => e)), "boom");
  await page.evaluate(() => { window.__PELIO_DEBUG__.invoke("cmd_boom"); });
  const report = await until(() => reports.find((r) => r.exception.values[0].type === "ShellCommandError"), 10_000, "the error report");
  assert.equal(report.exception.values[0].value, "cmd_boom: boom");
  assert.equal(report.release, "pelio@0.1.58");
  assert.equal(report.tags["app.platform"], "linux");
  await sleep(1_000);
  assert.equal(reports.length, 1, `only the named error is reported: ${JSON.stringify(reports.map((r) => r.exception.values[0]))}`);
  await close();
});

test("more than 20 command failures within 5 s keep the last 20", async () => {
  const { page, close } = await open();
  const claimed = await page.evaluate(async () => {
    const d = window.__PELIO_DEBUG__;
    for (let n = 0; n < 25; n++) await d.invoke("cmd_numbered", { n }).catch(() => {});
    return Array.from({ length: 25 }, (_, n) => d.commandFailures.claim(`boom ${n}`)?.message ?? null);
  });
  assert.deepEqual(claimed.slice(0, 5), [null, null, null, null, null]);
  assert.deepEqual(claimed.slice(5), Array.from({ length: 20 }, (_, i) => `cmd_numbered: boom ${i + 5}`));
  await close();
});

test("toasts show, deduplicate, pause under the pointer and leave after 5 s", async () => {
  const { page, close } = await open();
  const [a, b] = await page.evaluate(() => [window.__PELIO_DEBUG__.toast("Saved", "success"), window.__PELIO_DEBUG__.toast("Saved", "success")]);
  assert.equal(a, b);
  await page.evaluate(() => window.__PELIO_DEBUG__.toast("Still loading", "loading"));
  await page.evaluate(() => window.__PELIO_DEBUG__.toast("Hovered", "info"));
  assert.equal(await page.locator(".toast").count(), 3);
  assert.equal(await page.getAttribute(".toast >> nth=0", "data-type"), "success");
  await page.hover('.toast:has-text("Hovered")');
  await sleep(4_000);
  assert.equal(await page.locator('.toast:has-text("Saved")').count(), 1, "still there at 4 s");
  await page.locator('.toast:has-text("Saved")').waitFor({ state: "detached", timeout: 2_500 });
  assert.equal(await page.locator('.toast:has-text("Hovered")').count(), 1, "paused while hovered");
  assert.equal(await page.locator('.toast:has-text("Still loading")').count(), 1, "loading toasts stay");
  await page.click('.toast:has-text("Still loading") button[aria-label="Dismiss toast"]');
  assert.equal(await page.locator('.toast:has-text("Still loading")').count(), 0);
  await close();
});

test("the reader's top bar probes connectivity: no answer within 5 s is offline, an answer is online", async () => {
  let answer = false;
  const probe = async (route) => {
    if (answer) return route.fulfill({ status: 204, body: "" });
    // Never answered: the page aborts it after 5 s.
  };
  const { page, close } = await open(core, { probe });
  await page.evaluate(() => window.__PELIO_DEBUG__.openBook(new Uint8Array([1, 2, 3]), "book-1", { title: "A Book" }));
  await page.waitForSelector('.topnav[data-online="true"]');
  const started = Date.now();
  await page.waitForSelector('.topnav[data-online="false"]', { timeout: 8_000 });
  assert.ok(Date.now() - started >= 4_000, "offline only after the time-out");
  answer = true;
  await page.waitForSelector('.topnav[data-online="true"]', { timeout: 35_000 });
  await close();
});

test("analytics queues 50 events until the tracker is ready, then sends them with the context", async () => {
  const tracker = await readFile(new URL("../dist/analytics/tracker.js", import.meta.url));
  let release;
  const released = new Promise((r) => { release = r; });
  const holdTracker = async (route) => {
    await released;
    await route.fulfill({ status: 200, contentType: "text/javascript", body: tracker });
  };
  const { page, analytics, close } = await open(core, { holdTracker });
  await page.evaluate(() => {
    for (let i = 0; i < 60; i++) window.__PELIO_DEBUG__.trackEvent(`queued_${i}`, i === 0 ? { surface: "mine" } : { i });
  });
  await sleep(300);
  assert.equal(analytics.length, 0, "nothing is sent before the tracker is ready");
  release();
  await until(() => analytics.some((a) => a.payload.name === "app_opened"), 10_000, "app_opened");
  assert.equal(analytics[0].type, "identify");
  assert.match(analytics[0].payload.id, /^install_[0-9a-f-]{36}$/);
  const events = analytics.filter((a) => a.type === "event");
  assert.deepEqual(events.map((e) => e.payload.name), [...Array.from({ length: 50 }, (_, i) => `queued_${i}`), "app_opened"]);
  assert.deepEqual(events[0].payload.data, { surface: "mine", measurementVersion: 2, appVersion: "0.1.58", platform: "linux", signedIn: false, librarySize: "empty" });
  assert.deepEqual(events[1].payload.data, { surface: "app", measurementVersion: 2, appVersion: "0.1.58", platform: "linux", signedIn: false, librarySize: "empty", i: 1 });
  assert.equal(events[1].payload.id, analytics[0].payload.id);
  await page.evaluate(() => window.__PELIO_DEBUG__.trackEvent("after_ready", {}));
  await until(() => analytics.some((a) => a.payload.name === "after_ready"), 5_000, "an event after readiness");
  await close();
});

test("with analytics disabled nothing is queued or sent", async () => {
  const { page, analytics, close } = await open(core, { storage: { "pelio.analytics.disabled": "1" } });
  await page.evaluate(() => window.__PELIO_DEBUG__.trackEvent("ignored", {}));
  await page.waitForFunction(() => !!window.umami);
  await sleep(1_500);
  await page.evaluate(() => window.__PELIO_DEBUG__.trackEvent("ignored_later", {}));
  await sleep(300);
  assert.deepEqual(analytics, []);
  await close();
});

test("a stored web-view health report and a webview-health event are each sent once as webview_problem", async () => {
  let taken = 0;
  const handlers = { ...core, take_webview_health_report: () => (taken++ === 0 ? { problem: "crashed" } : null) };
  const { page, analytics, close } = await open(handlers);
  await until(() => analytics.some((a) => a.payload.name === "app_opened"), 10_000, "app_opened");
  await emitEvent(page, "webview-health", { problem: "stalled", seconds: 12 });
  await until(() => analytics.filter((a) => a.payload.name === "webview_problem").length === 2, 5_000, "two reports");
  await sleep(500);
  const problems = analytics.filter((a) => a.payload.name === "webview_problem").map((a) => a.payload.data);
  assert.equal(problems.length, 2);
  assert.equal(problems[0].problem, "crashed");
  assert.equal("seconds" in problems[0], false);
  assert.equal(problems[1].problem, "stalled");
  assert.equal(problems[1].seconds, 12);
  assert.equal(taken, 1);
  await close();
});
