// The Settings tab in the built page: the sentences and their trays, each
// setting saved and read back after a reload, theme tokens and the title bar,
// the Storage and About trays and the licences.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { createFakeFiles } from "./fakeFiles.mjs";
import { launch, loopbackSettings, openPage, resize, shellCore, until } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const core = shellCore;

const SETTINGS_TAB = JSON.stringify({ showGettingStarted: true, selectedTab: "settings", wallpaper: null, theme: "dark" });

async function open({ handlers = core(), width = 1280, height = 800, storage = { userSettings: SETTINGS_TAB } } = {}) {
  const opened = await openPage(browser, handlers, {
    setup: (context) => loopbackSettings(context, storage),
  });
  await resize(opened.page, width, height);
  if (!storage.userSettings) await opened.page.click('.navigation-rail [data-tab="settings"]');
  await opened.page.waitForSelector(".settings-page");
  return opened;
}

const sentences = (page) => page.$$eval(".settings-sentence", (ps) => ps.map((p) => p.textContent));
const tray = (page, title) => page.locator(`[role="dialog"][aria-label="${title}"]`);

test("the three sentences read the current settings, and each tray's choice is saved and survives a reload", async () => {
  // Nothing stored: the defaults, and a reload reads back what was chosen.
  const { page, close } = await open({ storage: {} });
  // The default voice is Tavlin's Nora.
  assert.deepEqual(await sentences(page), [
    "Read to me in Nora's voice and highlight each sentence as I listen.",
    "Keep it dark, with Mountains behind my books.",
    "A cat keeps me company, and Home shows my reading time.",
  ]);
  assert.equal(await page.textContent(".settings-hint"), "Click an underlined word to change it.");
  assert.match(await page.textContent(".settings-footer__account"), /^Your books stay on this computer\. Sign in to sync them\.$/);

  const choose = async (word, title, option) => {
    await page.click(`.settings-value:text-is("${word}")`);
    const t = tray(page, title);
    await t.waitFor();
    await t.locator(`.settings-tray-option:has(.settings-tray-option__label:text-is("${option}"))`).click();
    await page.keyboard.press("Escape");
    await t.waitFor({ state: "detached" });
  };
  await choose("highlight each sentence", "Highlighting", "keep the text plain");
  await choose("dark", "Theme", "light");
  await choose("Mountains", "Background", "Forest");
  await choose("A cat", "Reading companion", "A dog");
  await choose("A dog", "Reading companion", "No one");
  await choose("shows", "Reading time on Home", "hides");
  const expected = [
    "Read to me in Nora's voice and keep the text plain as I listen.",
    "Keep it light, with Forest behind my books.",
    "No one keeps me company, and Home hides my reading time.",
  ];
  assert.deepEqual(await sentences(page), expected);
  const buddy = JSON.parse(await page.evaluate(() => localStorage.getItem("readingBuddySettingsAtom")));
  assert.equal(buddy.showReadingBuddy, false);
  assert.equal(buddy.companionType, "dog", "No one keeps the last companion");
  await page.reload();
  await page.waitForSelector(".settings-page");
  assert.deepEqual(await sentences(page), expected);
  await close();
});

test("an open tray fades the other sentences; hovering an option previews it; popover, sheet and preview follow the window width", async () => {
  const { page, close } = await open({ width: 1280 });
  await page.click('.settings-value:text-is("dark")');
  const t = tray(page, "Theme");
  await t.waitFor();
  assert.deepEqual(
    await page.$$eval(".settings-sentence", (ps) => ps.map((p) => p.classList.contains("settings-sentence--faded"))),
    [true, false, true],
  );
  assert.match(await t.getAttribute("class"), /settings-popover/);
  await t.locator('.settings-tray-option:has-text("light")').hover();
  assert.equal(await page.textContent(".settings-preview__status"), "Previewing light theme");
  assert.equal(await page.getAttribute(".settings-preview__window", "class"), "settings-preview__window settings-preview__window--light");
  // The reader's page is dark in either theme, and so is the preview's: only its bar turns light.
  assert.deepEqual(
    await page.evaluate(() => [".settings-preview__stage", ".settings-preview__text", ".settings-preview__bar"].map((s) => getComputedStyle(document.querySelector(s))).map((c, i) => (i === 1 ? c.color : c.backgroundColor))),
    ["rgb(10, 11, 16)", "rgb(230, 231, 239)", "rgb(255, 253, 248)"],
  );
  await page.mouse.move(5, 5);
  assert.equal(await page.textContent(".settings-preview__status"), "");
  await page.keyboard.press("Escape");

  await resize(page, 1000, 800);
  assert.equal(await page.locator(".settings-preview").count(), 0);
  await page.click('.settings-value:text-is("dark")');
  assert.match(await tray(page, "Theme").getAttribute("class"), /settings-popover/);
  await page.keyboard.press("Escape");
  await resize(page, 800, 600);
  await page.click('.settings-value:text-is("dark")');
  assert.match(await tray(page, "Theme").getAttribute("class"), /settings-sheet/);
  await close();
});

test("a click beside an open popover closes it and still reaches the control under it; its own word only closes it", async () => {
  const { page, close } = await open({ width: 1280 });
  const centre = async (selector) => {
    const box = await page.locator(selector).first().boundingBox();
    return [box.x + box.width / 2, box.y + box.height / 2];
  };
  const selectedTab = () => page.$eval(".shell-content", (el) => el.dataset.selectedTab);
  await page.click('.settings-value:text-is("dark")');
  await tray(page, "Theme").waitFor();
  // One click on the rail's Store tab: the tray closes and the Store opens.
  await page.mouse.click(...(await centre('.navigation-rail [data-tab="store"]')));
  await until(async () => (await selectedTab()) === "store", 5_000, "the Store tab after one click");
  await until(async () => (await tray(page, "Theme").count()) === 0, 5_000, "the tray gone with the Settings tab");

  await page.click('.navigation-rail [data-tab="settings"]');
  await page.click('.settings-value:text-is("dark")');
  await tray(page, "Theme").waitFor();
  await page.mouse.click(...(await centre('.settings-value:text-is("dark")')));
  await until(async () => (await tray(page, "Theme").count()) === 0, 5_000, "the tray closed by its own word");
  await page.waitForTimeout(200);
  assert.equal(await tray(page, "Theme").count(), 0, "and not opened again");
  // Another word while a tray is open opens that word's tray.
  await page.click('.settings-value:text-is("dark")');
  await tray(page, "Theme").waitFor();
  await page.mouse.click(...(await centre('.settings-value:text-is("nothing"), .settings-value:text-is("Mountains")')));
  await tray(page, "Background").waitFor();
  assert.equal(await tray(page, "Theme").count(), 0);
  await close();
});

test("a sentence near the window's bottom opens its popover above", async () => {
  const { page, close } = await open({ width: 1000, height: 420 });
  await page.click('.settings-value:text-is("A cat")');
  const t = tray(page, "Reading companion");
  await t.waitFor();
  const [trayBox, paragraph] = await Promise.all([t.boundingBox(), page.locator(".settings-sentence >> nth=2").boundingBox()]);
  assert.ok(trayBox.y + trayBox.height <= paragraph.y, `the tray (${trayBox.y}+${trayBox.height}) ends above the sentence (${paragraph.y})`);
  await close();
});

test("theme: light, dark and system change the tokens' colours and the title bar follows", async () => {
  const { page, calls, close } = await open();
  const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  const lastTitlebar = () => calls.filter((c) => c.command === "set_titlebar_theme").at(-1)?.args;
  const titlebar = (dark) => until(() => lastTitlebar()?.dark === dark, 5_000, `set_titlebar_theme dark ${dark}`);
  assert.equal(await bg(), "rgb(16, 18, 16)");
  await titlebar(true);
  const pick = async (word, option) => {
    await page.click(`.settings-value:text-is("${word}")`);
    await tray(page, "Theme").locator(`.settings-tray-option:has(.settings-tray-option__label:text-is("${option}"))`).click();
    await page.keyboard.press("Escape");
  };
  await pick("dark", "light");
  await until(async () => (await bg()) === "rgb(247, 245, 239)", 5_000, "light tokens");
  await titlebar(false);
  await page.emulateMedia({ colorScheme: "dark" });
  await pick("light", "like my computer");
  await until(async () => (await bg()) === "rgb(16, 18, 16)", 5_000, "the desktop's dark scheme");
  await titlebar(true);
  await page.emulateMedia({ colorScheme: "light" });
  await until(async () => (await bg()) === "rgb(247, 245, 239)", 5_000, "following the desktop");
  await titlebar(false);
  assert.deepEqual(lastTitlebar(), { dark: false });
  await close();
});

test("Storage names the downloaded models and deletes them after the question; a failure keeps them", async () => {
  const files = createFakeFiles();
  let cleanups = 0;
  let failCleanup = false;
  const downloaded = new Set(["kitten_mini_en_v0_8", "supertonic_3_int8"]);
  const handlers = core({
    ...files.handlers,
    check_tts_models: ({ modelId }) => downloaded.has(modelId),
    cleanup_all_tts_models: () => {
      cleanups++;
      if (failCleanup) throw "disk busy";
      downloaded.clear();
      return null;
    },
  });
  const { page, consoleErrors, close } = await open({ handlers });
  await page.click('.settings-link:text-is("Storage")');
  const t = tray(page, "Storage");
  await until(async () => (await t.locator(".settings-storage__line").textContent()) === "Kitten and Supertonic are downloaded on this device.", 5_000, "the model list");

  failCleanup = true;
  files.dialog.answers.message.push("Delete");
  await t.locator("text=Delete downloaded voices").click();
  await page.locator('.toast:has-text("Couldn\'t delete the voices")').waitFor();
  assert.ok(consoleErrors.some((e) => e.startsWith("Failed to clear TTS models:")));
  assert.equal(await t.locator(".settings-storage__line").textContent(), "Kitten and Supertonic are downloaded on this device.");
  const question = files.dialog.shown.find((d) => d.message !== undefined);
  assert.equal(question.message, "Delete every downloaded voice? Read aloud will download one again the next time you use it.");
  assert.equal(question.okButtonLabel, "Delete");

  failCleanup = false;
  files.dialog.answers.message.push("Cancel");
  await t.locator("text=Delete downloaded voices").click();
  await until(() => files.dialog.shown.filter((d) => d.message !== undefined).length === 2, 5_000, "the second question");
  assert.equal(cleanups, 1, "cancelled: nothing deleted");

  files.dialog.answers.message.push("Delete");
  await t.locator("text=Delete downloaded voices").click();
  await page.locator('.toast:has-text("Downloaded voices deleted")').waitFor();
  assert.equal(cleanups, 2);
  assert.equal(await t.locator(".settings-storage__line").textContent(), "No voices are downloaded on this device.");
  assert.equal(await t.locator("text=Delete downloaded voices").isDisabled(), true);
  await close();
});

test("About shows the version, runs the update check and opens the licences", async () => {
  let checks = 0;
  const handlers = core({ "plugin:updater|check": () => { checks++; return null; } });
  const { page, close } = await open({ handlers });
  await page.click('.settings-link:text-is("About")');
  const t = tray(page, "About");
  await t.locator("text=Version 0.1.58").waitFor();
  // The update service also checks once at start-up.
  await until(() => checks >= 1, 10_000, "the start-up check");
  const before = checks;
  await t.locator("text=Check for updates").click();
  await page.locator('.toast:has-text("Update check finished")').waitFor();
  assert.equal(checks, before + 1);
  await t.locator("text=Open-source licenses").click();
  await t.waitFor({ state: "detached" });
  const dialog = page.locator('[role="dialog"]:has(h2:text-is("Open-source licenses"))');
  await dialog.waitFor();
  await until(async () => ((await dialog.locator("pre").textContent()) ?? "").length > 10_000, 10_000, "the notices");
  const text = await dialog.locator("pre").textContent();
  assert.ok(text.startsWith("Pelio: notices"), "a title line with the product name");
  for (const name of ["react-dom 18.3.1", "jotai 2.9.3", "@sentry/browser 11.27.0", "WebKitGTK", "libsodium", "sherpa-onnx", "Voice models"]) assert.ok(text.includes(name), name);
  assert.ok(!text.includes("vitest"), "no build-only package");
  assert.ok(text.lastIndexOf("Tavlin voice-model weights") > text.lastIndexOf("Voice models"), "the weights' licence comes last");
  await dialog.locator("button:text-is('Close')").click();
  await dialog.waitFor({ state: "detached" });
  await close();
});

test("a failed version read hides the version line with its message", async () => {
  const { page, consoleErrors, close } = await open({ handlers: core({ "plugin:app|version": () => { throw "no version"; } }) });
  await page.click('.settings-link:text-is("About")');
  await until(() => consoleErrors.some((e) => e.startsWith("Failed to get app version:")), 5_000, "the message");
  assert.equal(await tray(page, "About").locator(".settings-about__version").count(), 0);
  await close();
});
