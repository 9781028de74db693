// The share dialog's quote card: what the card draws, saving through the
// dialog and fs plug-ins (the toast only after the write), the share
// fallback, the download fallback, and waiting for the card's web fonts.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { after, before, test } from "node:test";
import { createFakeFiles } from "./fakeFiles.mjs";
import { APP_ORIGIN, launch, loopbackSettings, openPage, shellCore, until } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const base = shellCore({ "plugin:updater|check": () => null });

const SESSION = {
  quote: "The sea was calm that night, and the lamp kept its slow turn over the water.",
  title: "The Lighthouse Keeper",
  author: "Mara Quinn",
  coverUrl: null,
  cfi: "epubcfi(/6/4!/4/2/1:0)",
  dark: true,
};

// Records every text drawn on a canvas with its font and whether that font
// was ready at the time.
const recordCanvasText = () => {
  window.__drawn = [];
  const fillText = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (text, x, y, ...rest) {
    window.__drawn.push({ text, font: this.font, ready: document.fonts.check(this.font, text), w: this.canvas.width, h: this.canvas.height });
    return fillText.call(this, text, x, y, ...rest);
  };
};

async function open({ files = createFakeFiles(), handlers = {}, setup } = {}) {
  const opened = await openPage(browser, { ...base, ...files.handlers, ...handlers }, {
    setup: async (context) => {
      await loopbackSettings(context);
      await context.addInitScript(recordCanvasText);
      if (setup) await setup(context);
    },
  });
  await opened.page.waitForSelector(".app-shell");
  await opened.page.evaluate((s) => window.__PELIO_SHARE_TEST__.openShareSession(s), SESSION);
  await opened.page.waitForSelector('[role="dialog"][aria-label="Share quote"]');
  return { ...opened, files };
}

const toasts = (page) => page.evaluate(() => [...document.querySelectorAll(".toast .toast__message")].map((t) => t.textContent));
const pngSize = (bytes) => {
  const view = Buffer.from(bytes);
  assert.equal(view.subarray(1, 4).toString(), "PNG");
  return [view.readUInt32BE(16), view.readUInt32BE(20)];
};

test("Save draws the card and writes pelio-quote.png; the toast comes after the write", async () => {
  const files = createFakeFiles();
  files.dialog.answers.save.push("/home/user/Pictures/pelio-quote.png");
  files.write("/home/user/Pictures/.keep", "");
  let release;
  const gate = new Promise((r) => (release = r));
  let writing = false;
  const write = files.handlers["plugin:fs|write_file"];
  const { page, close } = await open({
    files,
    handlers: {
      "plugin:fs|write_file": async (args, req) => {
        // Only the card's write waits; the library writes its own files at start.
        if (!decodeURIComponent(req.headers().path ?? "").endsWith("pelio-quote.png")) return write(args, req);
        writing = true;
        await gate;
        return write(args, req);
      },
    },
  });
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await until(() => writing, 30_000, "the write");
  const saveDialog = files.dialog.shown.find((d) => d.kind === "save");
  assert.deepEqual(saveDialog.options, { defaultPath: "pelio-quote.png", filters: [{ name: "Image", extensions: ["png"] }] });
  await page.waitForTimeout(200);
  assert.deepEqual(await toasts(page), [], "no toast while the file is being written");
  assert.equal(await page.getByRole("button", { name: "Save", exact: true }).isDisabled(), true);
  release();
  // The fake core takes a few seconds to receive a 1.5 MB body.
  await until(async () => (await toasts(page)).includes("Saved"), 30_000, "the Saved toast");
  const png = files.read("/home/user/Pictures/pelio-quote.png");
  assert.ok(png && png.length > 10_000, "a real image was written");
  assert.deepEqual(pngSize(png), [1080, 1350]);

  const drawn = await page.evaluate(() => window.__drawn.filter((d) => d.w === 1080 && d.h === 1350));
  const texts = drawn.map((d) => d.text);
  assert.ok(texts[0].startsWith("“The sea was calm"), texts.join(" | "));
  assert.ok(texts.join(" ").includes("over the water.”"));
  assert.ok(texts.includes("The Lighthouse Keeper"));
  assert.ok(texts.includes("Mara Quinn"));
  assert.ok(texts.includes("pelio"));
  assert.ok(texts.includes("L.K."), "the monogram stands in for the missing cover");
  assert.match(drawn[0].font, /^600 58px "Cormorant Garamond"/);

  // The pixels: the saved card, drawn back, has light text on the dark aurora background.
  const lightPixels = await page.evaluate(async (bytes) => {
    const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: "image/png" }));
    const c = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = c.getContext("2d");
    ctx.drawImage(bitmap, 0, 0);
    const band = ctx.getImageData(86, 135, 908, 80).data;
    let light = 0;
    for (let i = 0; i < band.length; i += 4) if (band[i] > 200 && band[i + 1] > 200) light++;
    const corner = ctx.getImageData(5, 5, 1, 1).data;
    return { light, corner: [...corner.slice(0, 3)] };
  }, [...png]);
  assert.ok(lightPixels.light > 500, `quote text pixels: ${lightPixels.light}`);
  assert.ok(lightPixels.corner.every((v) => v < 60), `dark background: ${lightPixels.corner}`);
  await close();
});

test("Share without a share sheet opens the save dialog; cancelling it shows nothing", async () => {
  const { page, files, close } = await open();
  await page.getByRole("button", { name: "Share", exact: true }).click();
  await until(() => files.dialog.shown.some((d) => d.kind === "save"), 10_000, "the save dialog");
  assert.equal(files.dialog.shown.find((d) => d.kind === "save").options.defaultPath, "pelio-quote.png");
  await page.waitForTimeout(300);
  assert.deepEqual(await toasts(page), []);
  assert.equal(await page.locator('[role="dialog"]').count(), 1, "the dialog stays open");
  await close();
});

test("a failing save dialog falls back to a download", async () => {
  const { page, close } = await open({ handlers: { "plugin:dialog|save": () => { throw "no portal"; } } });
  const download = page.waitForEvent("download");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  assert.equal((await download).suggestedFilename(), "pelio-quote.png");
  await until(async () => (await toasts(page)).includes("Download started"), 10_000, "the download toast");
  await close();
});

test("Copy Text copies the caption; the theme picker and Escape work", async () => {
  let copied = null;
  const { page, close } = await open({ handlers: { "plugin:clipboard-manager|write_text": ({ text }) => ((copied = text), null) } });
  await page.getByRole("button", { name: "Copy Text" }).click();
  await until(async () => (await toasts(page)).includes("Copied quote"), 10_000, "the copy toast");
  assert.equal(copied, `“${SESSION.quote}” — The Lighthouse Keeper, Mara Quinn`);
  await page.getByRole("radio", { name: "Parchment" }).click();
  assert.equal(await page.locator(".share-preview").getAttribute("data-theme"), "parchment");
  await page.keyboard.press("Escape");
  await until(async () => (await page.locator('[role="dialog"]').count()) === 0, 5_000, "the dialog to close");
  await close();
});

test("the card waits for its web fonts before drawing", async () => {
  const font = await readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  let served = false;
  const files = createFakeFiles();
  files.dialog.answers.save.push("/tmp/pelio-quote.png");
  files.write("/tmp/.keep", "");
  const { page, close } = await open({
    files,
    setup: async (context) => {
      await context.route(`${APP_ORIGIN}/test-fonts/sora.ttf`, async (route) => {
        await new Promise((r) => setTimeout(r, 1_000));
        served = true;
        await route.fulfill({ status: 200, body: font, contentType: "font/ttf" });
      });
    },
  });
  await page.addStyleTag({ content: '@font-face { font-family: "Sora"; src: url(/test-fonts/sora.ttf); font-weight: 100 900; }' });
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await until(() => files.read("/tmp/pelio-quote.png"), 30_000, "the saved card");
  assert.ok(served);
  const title = await page.evaluate(() => window.__drawn.find((d) => d.text === "The Lighthouse Keeper" && d.w === 1080));
  assert.match(title.font, /Sora/);
  assert.equal(title.ready, true, "the title was drawn with Sora loaded");
  await close();
});
