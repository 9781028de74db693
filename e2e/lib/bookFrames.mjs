// Books that reach out of their frame, and a loopback server that counts
// whatever reaches it, for the tests of what a book's frame may load and
// where it may go.
//
//   const server = await startRecorder();          // server.origin, server.hits()
//   const bytes = outreachBook(server.origin);     // every kind of outside reference
//   const nav = navigatingBook([["app", "app://localhost/index.html"]]);
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { buildZip, solidPng } from "../../tools/fixtures/epub.mjs";

const FONT = readFileSync(new URL("../../ui/node_modules/@fontsource/lato/files/lato-latin-700-normal.woff2", import.meta.url));

/** A loopback HTTP server that answers 200 to anything and records each connection and request. */
export function startRecorder() {
  const requests = [];
  let connections = 0;
  const server = createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(200, { "content-type": "image/png", "access-control-allow-origin": "*" });
    res.end(solidPng(4, 4, [200, 0, 0]));
  });
  server.on("connection", () => connections++);
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({
        origin: `http://127.0.0.1:${port}`,
        hits: () => ({ connections, requests: [...requests] }),
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

const CONTAINER = `<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>`;

// A book of the chapters (id, XHTML body, head extras) and extra files
// ([name, media type, bytes, in the spine after the chapters?]) in OEBPS/.
function book({ id, title, chapters, files = [] }) {
  const xhtml = (c) => `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" lang="en" xml:lang="en">
<head><meta charset="utf-8"/><title>${c.id}</title>${c.head ?? ""}</head>
<body><section id="${c.id}">${c.body}</section></body>
</html>`;
  const nav = `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>${title}</title></head>
<body><nav epub:type="toc"><ol>${chapters.map((c) => `<li><a href="${c.id}.xhtml">${c.id}</a></li>`).join("")}</ol></nav></body></html>`;
  const opf = `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="id">${id}</dc:identifier><dc:title>${title}</dc:title><dc:language>en</dc:language>
    <meta property="dcterms:modified">2026-01-01T00:00:00Z</meta>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
${chapters.map((c) => `    <item id="${c.id}" href="${c.id}.xhtml" media-type="application/xhtml+xml"/>`).join("\n")}
${files.map(([name, type], i) => `    <item id="f${i}" href="${name}" media-type="${type}"/>`).join("\n")}
  </manifest>
  <spine>${chapters.map((c) => `<itemref idref="${c.id}"/>`).join("")}${files
    .map(([, , , inSpine], i) => (inSpine ? `<itemref idref="f${i}"/>` : ""))
    .join("")}</spine>
</package>`;
  return buildZip([
    ["mimetype", "application/epub+zip"],
    ["META-INF/container.xml", CONTAINER],
    ["OEBPS/content.opf", opf],
    ["OEBPS/nav.xhtml", nav],
    ...chapters.map((c) => [`OEBPS/${c.id}.xhtml`, xhtml(c)]),
    ...files.map(([name, , bytes]) => [`OEBPS/${name}`, bytes]),
  ]);
}

/**
 * One chapter that refers to `origin` in every way a page can load
 * something, each under its own path, beside the book's own image, style
 * sheet and font and a data: image, which must still load. Its second
 * chapter is an SVG page with an outside image.
 */
export function outreachBook(origin) {
  const r = (what) => `${origin}/${what}`;
  const css = `.own { border-left: 7px solid; }
@font-face { font-family: "BookFont"; src: url(font.woff2) format("woff2"); }
.own-font { font-family: "BookFont"; font-weight: 700; }
.css-file { background-image: url(${r("book-css-background")}); }
@import url(${r("book-css-import")});`;
  const png = solidPng(30, 20, [0, 128, 0]).toString("base64");
  const body = `
<p class="own own-font">The book's own text, style and font.</p>
<img id="own-image" src="own.png" alt="own"/>
<img id="data-image" src="data:image/png;base64,${png}" alt="data"/>
<img src="${r("img")}" alt=""/>
<img srcset="${r("img-srcset")} 2x" alt=""/>
<picture><source srcset="${r("picture-source")}"/><img src="own.png" alt=""/></picture>
<div style="background-image: url(${r("style-attribute")}); width: 10px; height: 10px"></div>
<div class="style-element" style="width: 10px; height: 10px"></div>
<div class="css-file" style="width: 10px; height: 10px"></div>
<p class="remote-font">A paragraph in an outside font.</p>
<ul style="list-style-image: url(${r("list-style-image")})"><li>item</li></ul>
<div style="cursor: url(${r("cursor")}), auto; border: 4px solid; border-image: url(${r("border-image")}) 30 round">edge</div>
<video poster="${r("video-poster")}" src="${r("video")}" preload="auto"><track src="${r("video-track")}" default="default"/></video>
<audio src="${r("audio")}" preload="auto"></audio>
<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><image href="${r("svg-image")}" width="10" height="10"/></svg>
<iframe src="${r("iframe")}" width="10" height="10"></iframe>
<object data="${r("object")}" width="10" height="10"></object>
<embed src="${r("embed")}" width="10" height="10"/>
<input type="image" src="${r("input-image")}" alt="go"/>
<table background="${r("table-background")}"><tr><td>cell</td></tr></table>`;
  const head = `
<link rel="stylesheet" href="book.css"/>
<link rel="stylesheet" href="${r("link-stylesheet")}"/>
<link rel="preload" as="image" href="${r("link-preload")}"/>
<link rel="prefetch" href="${r("link-prefetch")}"/>
<link rel="icon" href="${r("link-icon")}"/>
<link rel="preconnect" href="${origin}"/>
<link rel="dns-prefetch" href="${origin}"/>
<style>
.style-element { background-image: url(${r("style-element")}); }
@font-face { font-family: "Remote"; src: url(${r("font")}); }
.remote-font { font-family: "Remote"; }
</style>`;
  const svgPage = `<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 100 150">
  <image xlink:href="${r("svg-page-image")}" width="100" height="150"/>
  <text x="10" y="20">An SVG page</text>
</svg>`;
  const bytes = book({
    id: "urn:uuid:5e0d7a52-1b7c-4e39-9f47-2a4d8c3b6e10",
    title: "Reaching Out",
    chapters: [{ id: "ch1", head, body }],
    files: [
      ["own.png", "image/png", solidPng(30, 20, [0, 0, 200])],
      ["book.css", "text/css", css],
      ["font.woff2", "font/woff2", FONT],
      ["page.svg", "image/svg+xml", svgPage, true],
    ],
  });
  return bytes;
}

/**
 * A book of one chapter per target ([name, address]): each chapter goes
 * there by a refresh a moment after it shows.
 */
export function navigatingBook(targets) {
  return book({
    id: "urn:uuid:9a3c51e4-7d2b-4f08-b6e1-3c5d7f9a2b84",
    title: "Elsewhere",
    chapters: targets.map(([name, address]) => ({
      id: name,
      head: `<meta http-equiv="refresh" content="1;url=${address}"/>`,
      body: `<p>Chapter ${name} stays here.</p>`,
    })),
  });
}
