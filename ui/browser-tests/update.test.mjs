// The update check against a fake updater plug-in: the questions, the banner
// with download progress, the failure toast, and silence without an update.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { createFakeFiles } from "./fakeFiles.mjs";
import { launch, loopbackSettings, openPage, shellCore, until } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const base = shellCore();
const RELEASE = { rid: 7, currentVersion: "0.1.58", version: "0.2.0", date: "2026-12-01T00:00:00Z", body: "Fixes", rawJson: {} };

// Sends one channel message to the page, as the core does.
const sendChannel = (page, arg, index, message) =>
  page.evaluate(([id, i, m]) => window.__PELIO_IPC__.channel(id, { index: i, message: m }), [Number(String(arg).split(":")[1]), index, message]);

async function open(handlers) {
  const files = createFakeFiles();
  const ref = {};
  const opened = await openPage(browser, { ...base, ...files.handlers, ...handlers(ref, files) }, { setup: (c) => loopbackSettings(c) });
  ref.page = opened.page;
  await opened.page.waitForSelector(".app-shell");
  return { ...opened, files };
}

const bannerText = (page) => page.evaluate(() => document.querySelector(".update-banner")?.textContent ?? null);
const toasts = (page) => page.evaluate(() => [...document.querySelectorAll(".toast .toast__message")].map((t) => t.textContent));

test("a newer version asks, shows the download's progress, and ends with Update ready", async () => {
  let release;
  const released = new Promise((r) => (release = r));
  const { page, calls, files, close } = await open((ref, files) => {
    files.dialog.answers.message.push("Yes", "No");
    return {
      "plugin:updater|check": () => RELEASE,
      "plugin:updater|download_and_install": async ({ rid, onEvent }) => {
        assert.equal(rid, 7);
        await sendChannel(ref.page, onEvent, 0, { event: "Started", data: { contentLength: 1000 } });
        await sendChannel(ref.page, onEvent, 1, { event: "Progress", data: { chunkLength: 250 } });
        await released;
        await sendChannel(ref.page, onEvent, 2, { event: "Progress", data: { chunkLength: 750 } });
        await sendChannel(ref.page, onEvent, 3, { event: "Finished" });
        return null;
      },
      "plugin:process|restart": () => null,
    };
  });
  await until(async () => (await bannerText(page))?.includes("25%"), 10_000, "the progress banner");
  assert.match(await bannerText(page), /Downloading update\s*25%/);
  assert.equal(await page.evaluate(() => document.querySelector(".update-banner__bar").style.width), "25%");
  release();
  await until(async () => (await bannerText(page))?.includes("Update ready"), 10_000, "the ready banner");
  assert.equal(await bannerText(page), "Update readyv0.2.0Restart to install the latest version.");
  const questions = () => files.dialog.shown.filter((d) => d.buttons !== undefined);
  const messages = await until(() => questions().length === 2 && questions(), 10_000, "the restart question");
  assert.deepEqual(
    messages.map((m) => [m.title, m.kind, m.buttons, m.message]),
    [
      ["App Update Available", "info", "YesNo", "Update available: 0.2.0\n\nWould you like to download and install it now?"],
      ["Update Ready", "info", "YesNo", "Update downloaded successfully!\n\nRestart the app now to apply the update?"],
    ],
  );
  assert.equal(calls.filter((c) => c.command === "plugin:process|restart").length, 0, "a declined restart does not restart");
  await close();
});

test("accepting the restart restarts through the process plug-in", async () => {
  const { calls, close } = await open((ref) => ({
    "plugin:updater|check": () => RELEASE,
    "plugin:updater|download_and_install": async ({ onEvent }) => {
      await sendChannel(ref.page, onEvent, 0, { event: "Started", data: { contentLength: null } });
      await sendChannel(ref.page, onEvent, 1, { event: "Finished" });
      return null;
    },
    "plugin:process|restart": () => null,
  }));
  await until(() => calls.some((c) => c.command === "plugin:process|restart"), 10_000, "the restart");
  await close();
});

test("a failed download shows Update download failed and no banner", async () => {
  const { page, consoleErrors, close } = await open(() => ({
    "plugin:updater|check": () => RELEASE,
    "plugin:updater|download_and_install": () => { throw "signature of pelio_0.2.0.tar.gz does not verify"; },
  }));
  await until(async () => (await toasts(page)).includes("Update download failed"), 10_000, "the failure toast");
  assert.equal(await bannerText(page), null);
  assert.ok(consoleErrors.some((e) => e.startsWith("❌ Update download failed:")), consoleErrors.join("\n"));
  await close();
});

test("without a newer version nothing is asked or shown", async () => {
  const { page, calls, files, close } = await open(() => ({ "plugin:updater|check": () => null }));
  await until(() => calls.some((c) => c.command === "plugin:updater|check"), 10_000, "the check");
  await page.waitForTimeout(300);
  assert.equal(await bannerText(page), null);
  assert.deepEqual(files.dialog.shown, []);
  assert.equal(calls.filter((c) => c.command === "plugin:updater|check").length, 1);
  await close();
});
