// Typography in the built page: the stored colour and family reach the
// section's text, web-font style sheets are fetched once and then read from
// the cache, and a stored family outside the font list never reaches a path.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { buildEpub } from "../../tools/fixtures/epub.mjs";
import { createFakeFiles } from "./fakeFiles.mjs";
import { LOOPBACK, launch, until } from "./harness.mjs";
import { fixtures, openBook, readerPage, readyAt } from "./readerPage.mjs";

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
  // The reading family's sheet, and the face of code.
  assert.deepEqual(requests.toSorted(), ["?family=open-sans:400,400i,700,700i,900&display=swap", "?family=source-code-pro:400,400i,700,700i,900&display=swap"]);
  assert.equal(new TextDecoder().decode(files.read("$APPDATA/fonts/open-sans.css")), FONT_CSS);
  await first.close();

  const second = await readerPage(browser, { files, setup: fontService(requests) });
  await openBook(second.page, "lighthouse.epub", "0");
  await readyAt(second.page);
  assert.ok((await until(async () => { const s = await sectionStyle(second.page); return s.hasFontSheet && s; }, 10_000, "the cached sheet")).hasFontSheet);
  assert.equal(requests.length, 2, "the cache answers the second time");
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
  assert.ok(requests.every((q) => q.startsWith("?family=lato:") || q.startsWith("?family=source-code-pro:")), JSON.stringify(requests));
  await close();
});

// A justified book with listings: one unstyled, one in a monospace family of
// the book's own, one the book sets in a serif face, and inline code.
fixtures["listings.epub"] = buildEpub({
  identifiers: ["urn:uuid:5a0c3e1d-2b4f-4a6e-9c8d-7e6f5a4b3c2d"],
  title: "Listings",
  authors: ["Ada Fixture"],
  chapters: [
    {
      id: "c1",
      title: "Packages",
      style: "body { text-align: justify; hyphens: auto } pre.own { font-family: 'Courier New', monospace } pre.serif { font-family: Georgia, serif; white-space: pre-wrap }",
      body: [
        "<h1>Packages</h1>",
        "<p>The control file names what a package replaces, and the tools read it as written, so it is shown here exactly.</p>",
        "<pre>Replaces: apt-transport-https (&lt;&lt; 1.5~alpha4~)\nBreaks: apt-utils (&lt;&lt; 1.3~exp2~)</pre>",
        "<pre class=\"own\">$ apt-cache <span>policy</span> apt</pre>",
        "<pre class=\"serif\">Get:1 http://deb.debian.org/debian bookworm/main amd64 apt-transport-https all 2.6.1 [25.2 kB]</pre>",
        "<p>Run <code>apt update</code> first, then press <kbd>Enter</kbd>.</p>",
      ].join("\n"),
    },
  ],
});

test("code keeps a monospace face and is never justified, while the text keeps the reading family", async () => {
  const { page, close } = await readerPage(browser, { files: createFakeFiles({ stores: { "settings.json": { fontFamily: "Merriweather" } } }) });
  await openBook(page, "listings.epub", "0");
  await readyAt(page);
  const styles = await until(
    () =>
      page.evaluate(() => {
        const doc = document.querySelector("foliate-view")?.renderer?.getContents?.()[0]?.doc;
        const pick = (selector) => {
          const s = doc.defaultView.getComputedStyle(doc.querySelector(selector));
          return { family: s.fontFamily, align: s.textAlign, hyphens: s.hyphens };
        };
        if (!doc?.querySelector("kbd") || !doc.querySelector("[data-pelio-code-face]")) return null;
        return {
          text: pick("p"),
          plain: pick("pre"),
          own: pick("pre.own"),
          ownSpan: pick("pre.own span"),
          serif: pick("pre.serif"),
          code: pick("code"),
          kbd: pick("kbd"),
        };
      }),
    10_000,
    "the section's code styled",
  );
  assert.match(styles.text.family, /^Merriweather, sans-serif/);
  assert.equal(styles.text.align, "justify", "the book's own alignment stays for text");
  for (const name of ["plain", "serif", "code", "kbd"]) assert.match(styles[name].family, /^"Source Code Pro", monospace$/, name);
  assert.match(styles.own.family, /^"Courier New", monospace$/, "the book's own monospace family stays");
  assert.match(styles.ownSpan.family, /^"Courier New", monospace$/, "inside a listing, the listing's face");
  for (const name of ["plain", "own", "serif"]) {
    assert.notEqual(styles[name].align, "justify", name);
    assert.equal(styles[name].hyphens, "manual", name);
  }
  await close();
});
