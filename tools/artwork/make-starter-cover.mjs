// Draws the starter book's cover (tools/artwork/starter-cover.png): the
// title and author in the interface's own faces over a lit window on the
// night-blue of the old plain tile. Drawn by Debian's Chromium; the starter
// book's script embeds the PNG as it stands, so rebuilding the book needs no
// browser.
//
//   node tools/artwork/make-starter-cover.mjs && node tools/fixtures/starter-book.mjs
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const require = createRequire(new URL("../../ui/package.json", import.meta.url));
const { chromium } = require("playwright-core");

export const STARTER_COVER_PATH = fileURLToPath(new URL("./starter-cover.png", import.meta.url));
const WIDTH = 400;
const HEIGHT = 600;

// The faces inline: a page set from a string may not read local files.
const font = (pkg, file) => `data:font/woff2;base64,${readFileSync(new URL(`../../ui/node_modules/${pkg}/files/${file}`, import.meta.url)).toString("base64")}`;

const PAGE = `<!doctype html>
<style>
  @font-face { font-family: "Cormorant Garamond"; font-weight: 600; src: url("${font("@fontsource/cormorant-garamond", "cormorant-garamond-latin-600-normal.woff2")}"); }
  @font-face { font-family: "Space Grotesk"; font-weight: 300 700; src: url("${font("@fontsource-variable/space-grotesk", "space-grotesk-latin-wght-normal.woff2")}"); }
  html, body { margin: 0; width: ${WIDTH}px; height: ${HEIGHT}px; overflow: hidden; }
  body { background: #24364f; color: #f3ead8; display: flex; flex-direction: column; align-items: center; font-family: "Cormorant Garamond"; }
  .frame { position: absolute; inset: 18px; border: 1.5px solid #f3ead84d; border-radius: 4px; }
  .window { margin-top: 92px; width: 74px; height: 96px; border-radius: 37px 37px 3px 3px; background: #f2c46b;
            box-shadow: 0 0 0 7px #2f4563, 0 0 46px 14px #f2c46b59; display: grid; grid-template-columns: 1fr 1fr; gap: 5px; padding: 0; overflow: hidden; }
  .window i { background: #f7d58c; }
  .window i:nth-child(2n) { background: #f5cf7e; }
  .sill { width: 98px; height: 6px; margin-top: 6px; border-radius: 2px; background: #3a5273; }
  h1 { margin: 62px 32px 0; font-weight: 600; font-size: 64px; line-height: 0.95; letter-spacing: -0.01em; text-align: center; }
  .rule { width: 44px; height: 1.5px; margin: 30px 0 22px; background: #f2c46b; }
  .author { font-family: "Space Grotesk"; font-weight: 500; font-size: 15px; letter-spacing: 0.32em; text-transform: uppercase; padding-left: 0.32em; color: #d9d2c2; }
</style>
<div class="frame"></div>
<div class="window"><i></i><i></i><i></i><i></i></div>
<div class="sill"></div>
<h1>The Night Reader</h1>
<div class="rule"></div>
<div class="author">Pelio</div>`;

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu", "--font-render-hinting=none"] });
try {
  const page = await browser.newPage({ viewport: { width: WIDTH, height: HEIGHT }, deviceScaleFactor: 1 });
  await page.setContent(PAGE);
  await page.evaluate(() => document.fonts.ready);
  const missing = await page.evaluate(() => [...document.fonts].filter((f) => f.status !== "loaded").map((f) => f.family));
  if (missing.length) throw new Error(`the cover's faces did not load: ${missing.join(", ")}`);
  writeFileSync(STARTER_COVER_PATH, await page.screenshot({ type: "png" }));
} finally {
  await browser.close();
}
