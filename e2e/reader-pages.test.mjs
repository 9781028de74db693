// The paginated reader on a book shaped like the manuals people read, in the
// real window: code keeps a monospace face and is not justified, headings and
// the bold labels of tables and notes stay on the page of the line after
// them, and quick clicks on "Next page" turn as many pages as asked.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { buildEpub } from "../tools/fixtures/epub.mjs";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

const SENTENCES = [
  "The package manager reads the list of sources and fetches what it needs.",
  "Each archive is signed, and the signature is checked before anything is unpacked.",
  "A dependency names another package that must be installed first.",
  "Configuration files are kept when a package is upgraded unless the administrator agrees.",
  "Logs of every run are written under the system's log folder.",
];
const sentences = (count, seed) => Array.from({ length: count }, (_, i) => SENTENCES[(i + seed) % SENTENCES.length]).join(" ");

// Sections of uneven length, so that headings and labels fall at every height
// of a page, some at its foot; one chapter long enough for twenty pages.
function manualChapter() {
  const blocks = [];
  for (let i = 1; i <= 60; i++) {
    blocks.push(`<h2>6.${i} Working with packages, part ${i}</h2>`);
    if (i % 4 === 0) blocks.push(`<h3>6.${i}.1 A closer look</h3>`);
    blocks.push(`<p>${sentences(1 + ((i * 7) % 6), i)}</p>`);
    if (i % 5 === 0) {
      blocks.push(`<p><strong>Table 3.${i}. Matching operating system and architecture</strong></p>`);
      blocks.push("<table><tr><th>Operating system</th><th>Architecture</th></tr><tr><td>Linux</td><td>amd64</td></tr><tr><td>Hurd</td><td>i386</td></tr></table>");
    }
    if (i % 3 === 0) blocks.push(`<p><strong><em>NOTE</em> Keeping the configuration ${i}</strong></p><p>${sentences(2, i + 1)}</p>`);
    if (i % 6 === 0) blocks.push("<pre>Replaces: apt-transport-https (&lt;&lt; 1.5~alpha4~), apt-utils (&lt;&lt; 1.3~exp2~)\nBreaks: apt-utils (&lt;&lt; 1.3~exp2~)</pre>");
    blocks.push(`<p>${sentences(1 + ((i * 3) % 5), i + 2)}</p>`);
  }
  return blocks.join("\n");
}

const MANUAL = buildEpub({
  identifiers: ["urn:uuid:9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b"],
  title: "Administering Packages",
  authors: ["Ada Fixture"],
  chapters: [
    {
      id: "c6",
      title: "Packages",
      // As pandoc writes books: justified text, wrapped code.
      style: "body { text-align: justify } code, pre { white-space: pre-wrap }",
      body: `<h1>Chapter 6. Packages</h1>\n${manualChapter()}`,
    },
  ],
});

const READY = "return document.querySelector('.app-reader[data-visible=\"true\"] .foliate-reader[data-state=\"ready\"]') !== null";

let sandbox;
let session;

before(async () => {
  sandbox = makeSandbox();
  const book = join(sandbox.root, "packages.epub");
  writeFileSync(book, MANUAL);
  session = await startProgram({ sandbox, args: [book] });
  await session.waitFor(READY, 60_000);
  // The section's fonts in place, so the layout measured is the one shown.
  await session.executeAsync("const done = arguments[0]; document.querySelector('foliate-view').renderer.getContents()[0].doc.fonts.ready.then(() => setTimeout(done, 300));", [], 10_000);
});

after(async () => {
  await session?.close();
  sandbox?.remove();
});

// Page script: for each heading and label of the shown section, the page of
// its last line and of the first line of text after it (pages are the view's
// width apart in the section's own coordinates).
const SPLITS = `
  const doc = document.querySelector("foliate-view").renderer.getContents()[0].doc;
  const size = document.querySelector("foliate-view").renderer.size;
  const page = (rect) => Math.floor(rect.left / size);
  const lines = (node) => { const r = doc.createRange(); r.selectNodeContents(node); return [...r.getClientRects()].filter((x) => x.width > 0); };
  const firstLineAfter = (el) => {
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    let last = el;
    while (last.lastChild) last = last.lastChild;
    walker.currentNode = last;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.textContent.trim() && lines(n).length) return lines(n)[0];
    return null;
  };
  const blocks = [...doc.querySelectorAll("h2, h3, p")].filter((el) => el.localName !== "p" || (el.children.length === 1 && el.children[0].localName === "strong" && el.textContent.trim() === el.children[0].textContent.trim()));
  return blocks.map((el) => {
    const after = firstLineAfter(el);
    return { text: el.textContent.trim().slice(0, 50), at: page(lines(el).at(-1)), next: after ? page(after) : null };
  }).filter((b) => b.next !== null && b.at !== b.next);`;

test("headings and the labels of tables and notes stay on the page of the line after them", async () => {
  assert.deepEqual(await session.execute(SPLITS), []);
  // The book does put some of them at a page's foot: without the reader's
  // marks the same layout leaves them there alone.
  const unkept = await session.executeAsync(
    `const done = arguments[0];
     const doc = document.querySelector("foliate-view").renderer.getContents()[0].doc;
     const marked = [...doc.querySelectorAll("[data-pelio-keep], [data-pelio-whole]")].map((el) => [el, el.getAttribute("data-pelio-keep"), el.getAttribute("data-pelio-whole")]);
     for (const [el] of marked) { el.removeAttribute("data-pelio-keep"); el.removeAttribute("data-pelio-whole"); }
     const splits = (() => { ${SPLITS} })();
     for (const [el, keep, whole] of marked) { if (keep !== null) el.setAttribute("data-pelio-keep", keep); if (whole !== null) el.setAttribute("data-pelio-whole", whole); }
     setTimeout(() => done({ marked: marked.length, splits }), 500);`,
    [],
    10_000,
  );
  assert.ok(unkept.marked > 60, `${unkept.marked} blocks marked`);
  assert.ok(unkept.splits.length > 0, "the fixture puts a heading or label at a page's foot");
});

test("a listing keeps a monospace face without justification, while the text keeps the reading family", async () => {
  const faces = await session.executeAsync(
    `const done = arguments[0];
     const doc = document.querySelector("foliate-view").renderer.getContents()[0].doc;
     const style = (el) => doc.defaultView.getComputedStyle(el);
     const pre = doc.querySelector("pre");
     doc.fonts.load("16px 'Source Code Pro'").then(() => done({
       pre: style(pre).fontFamily, preAlign: style(pre).textAlign,
       p: style(doc.querySelector("p")).fontFamily, pAlign: style(doc.querySelector("p")).textAlign,
       codeFaceLoaded: doc.fonts.check("16px 'Source Code Pro'") && [...doc.fonts].some((f) => f.family.replace(/["']/g, "") === "Source Code Pro" && f.status === "loaded"),
     }));`,
    [],
    10_000,
  );
  assert.match(faces.pre, /^"Source Code Pro", monospace$/);
  assert.notEqual(faces.preAlign, "justify");
  assert.match(faces.p, /^Lato, sans-serif/);
  assert.equal(faces.pAlign, "justify", "the book's own alignment stays for text");
  assert.ok(faces.codeFaceLoaded, "the shipped code face loaded in the section");
});

test("twenty clicks on Next page 50 ms apart turn twenty pages", async () => {
  const start = await session.execute("const r = document.querySelector('foliate-view').renderer; return { page: r.page, pages: r.pages };");
  assert.ok(start.pages - start.page > 22, `the chapter has room for twenty more pages (${JSON.stringify(start)})`);
  await session.executeAsync(
    `const done = arguments[0];
     const next = document.querySelector('.reader-page__turn[aria-label="Next page"]');
     let clicks = 0;
     const timer = setInterval(() => { next.click(); if (++clicks === 20) { clearInterval(timer); done(); } }, 50);`,
    [],
    10_000,
  );
  const end = await session.waitFor(
    `const r = document.querySelector('foliate-view').renderer;
     const now = r.page;
     if (window.__lastPage !== now) { window.__lastPage = now; window.__lastChange = performance.now(); return false; }
     return performance.now() - window.__lastChange > 500 && { page: now, section: document.querySelector('foliate-view').lastLocation.section.current };`,
    10_000,
  );
  assert.equal(end.section, 0);
  assert.equal(end.page - start.page, 20, `turned ${end.page - start.page} pages for 20 clicks`);
});
