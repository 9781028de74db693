import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch, loopbackSettings, openPage, recordLoopback } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

test("the built page boots to the root view with its tabs, in the stored theme", async () => {
  const { page, errors, calls, close } = await openPage(browser, {
    set_titlebar_theme: () => null,
    take_webview_health_report: () => null,
  }, {
    setup: async (context) => {
      await loopbackSettings(context, { userSettings: JSON.stringify({ showGettingStarted: true, selectedTab: "library", wallpaper: null, theme: "light" }) });
      await recordLoopback(context);
    },
  });
  await page.waitForSelector(".navigation-rail");
  const tabs = await page.$$eval(".navigation-rail .rail-item[data-tab]", (els) => els.map((e) => e.textContent));
  assert.deepEqual(tabs, ["Home", "Library", "Store", "Settings"]);
  assert.equal(await page.getAttribute('.rail-item[data-tab="library"]', "aria-current"), "page");
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), false);
  assert.deepEqual(calls.find((c) => c.command === "set_titlebar_theme")?.args, { dark: false });

  await page.click('.rail-item[data-tab="settings"]');
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem("userSettings"))).selectedTab, "settings");
  assert.deepEqual(errors, []);
  await close();
});
