// Typography in the built page: the stored colour and family reach the
// section's text, web-font style sheets are fetched once and then read from
// the cache, and a stored family outside the font list never reaches a path.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { createFakeFiles } from "./fakeFiles.mjs";
import { LOOPBACK, launch, until } from "./harness.mjs";
import { openBook, readerPage, readyAt } from "./readerPage.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const FONT_CSS = "@font-face { font-family: 'Open Sans'; src: local('DejaVu Sans'); }";

function fontService(requests) {
  return (context) =>
    context.route(`${LOOPBACK}/css**`, (route) => {
      requests.push(new URL(route.request().url()).search);
      return route.fulfill({ status: 200, headers: { "Access-Control-Allow-Origin": "*" }, contentType: "text/css", body: FONT_CSS });
    });
}

const sectionStyle = (page) =>
  until(
    () =>
      page.evaluate(() => {
        const doc = document.querySelector("foliate-view")?.renderer?.getContents?.()[0]?.doc;
        const p = doc?.querySelector("p");
        if (!p) return null;
        const s = doc.defaultView.getComputedStyle(p);
        return { color: s.color, family: s.fontFamily, hasFontSheet: [...doc.querySelectorAll("style")].some((el) => el.textContent.includes("@font-face")) };
      }),
    10_000,
    "the section's style",
  );

test("the stored colour and family reach the section; the style sheet is fetched once, then read from fonts/", async () => {
  const files = createFakeFiles({ stores: { "settings.json": { fontColor: "#C9CED8", fontFamily: "Open Sans" } } });
  const requests = [];
  const first = await readerPage(browser, { files, setup: fontService(requests) });
  await openBook(first.page, "lighthouse.epub", "0");
  await readyAt(first.page);
  const style = await until(async () => { const s = await sectionStyle(first.page); return s.hasFontSheet && s; }, 10_000, "the font style sheet");
  assert.equal(style.color, "rgb(201, 206, 216)");
  assert.match(style.family, /^"Open Sans", sans-serif/);
  assert.deepEqual(requests, ["?family=open-sans:400,400i,700,700i,900&display=swap"]);
  assert.equal(new TextDecoder().decode(files.read("$APPDATA/fonts/open-sans.css")), FONT_CSS);
  await first.close();

  const second = await readerPage(browser, { files, setup: fontService(requests) });
  await openBook(second.page, "lighthouse.epub", "0");
  await readyAt(second.page);
  assert.ok((await until(async () => { const s = await sectionStyle(second.page); return s.hasFontSheet && s; }, 10_000, "the cached sheet")).hasFontSheet);
  assert.equal(requests.length, 1, "the cache answers the second time");
  await second.close();
});

test("a stored family outside the font list falls back to Lato without touching any path outside fonts/", async () => {
  const files = createFakeFiles({ stores: { "settings.json": { fontFamily: "../../../.ssh/id_rsa", fontColor: "red; } body { display: none" } } });
  const requests = [];
  const { page, calls, close } = await readerPage(browser, { files, setup: fontService(requests) });
  await openBook(page, "lighthouse.epub", "0");
  await readyAt(page);
  const style = await sectionStyle(page);
  assert.match(style.family, /^Lato, sans-serif/);
  assert.equal(style.color, "rgb(230, 231, 239)", "the default colour");
  // write_file carries its path in a header; the file tree shows where it went.
  const paths = calls.filter((c) => c.command.startsWith("plugin:fs|") && c.command !== "plugin:fs|write_file").map((c) => c.args?.path);
  // (the location saver lists "books", the library keeps cover thumbnails in "books/covers"; nothing else may appear)
  const library = (p) => p === "books" || p === "books/covers" || p.startsWith("books/covers/");
  assert.ok(paths.length > 0 && paths.every((p) => p === "fonts" || library(p) || (p.startsWith("fonts/") && !p.includes(".."))), JSON.stringify(paths));
  assert.ok(paths.includes("fonts/lato.css"), JSON.stringify(paths));
  assert.ok(files.read("$APPDATA/fonts/lato.css"), "the fallback family's sheet is cached");
  assert.ok(requests.every((q) => q.startsWith("?family=lato:")), JSON.stringify(requests));
  await close();
});
