// The shell in the real window: each tab and the reader at 1280x800 and
// 800x600, light and dark, photographed into build/test-results/screenshots/
// and checked for overlapping or clipped controls.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { epubFixtures } from "../tools/fixtures/epub.mjs";
import { LAYOUT_PROBLEMS } from "./lib/layoutCheck.mjs";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..");
const SHOTS = join(repo, "build", "test-results", "screenshots");
const SIZES = [
  [1280, 800],
  [800, 600],
];
const TABS = ["home", "library", "store", "settings"];
// The reader's top bar turns from the wide toolbar into the narrow header here.
const READER_NARROW_BELOW = 1024;

async function resizeViewport(session, width, height) {
  // The window's frame (if any) takes its share: resize, measure, correct.
  let outer = { width, height };
  for (let attempt = 0; attempt < 3; attempt++) {
    await session.setWindowRect(outer);
    const inner = await session.waitFor(
      `const w = innerWidth, h = innerHeight; return (w === ${width} && h === ${height}) || window.__lastSize === w + "x" + h ? { w, h } : ((window.__lastSize = w + "x" + h), null);`,
      5_000,
    ).catch(() => null);
    const now = inner ?? (await session.execute("return { w: innerWidth, h: innerHeight }"));
    if (now.w === width && now.h === height) return;
    outer = { width: outer.width + (width - now.w), height: outer.height + (height - now.h) };
  }
  const final = await session.execute("return { w: innerWidth, h: innerHeight }");
  assert.deepEqual(final, { w: width, h: height }, "the viewport takes the asked size");
}

// Photographs the window as it stands and adds its layout problems to `failures`.
async function photograph(t, session, name, [width, height], minControls, failures) {
  // Let fonts, images and transitions settle before judging the layout.
  await session.executeAsync("const done = arguments[arguments.length - 1]; document.fonts.ready.then(() => requestAnimationFrame(() => setTimeout(done, 300)));");
  const path = join(SHOTS, name);
  writeFileSync(path, Buffer.from(await session.screenshot(), "base64"));
  t.diagnostic(`screenshot ${path}`);
  console.log(`screenshot: ${path}`);
  const result = await session.execute(LAYOUT_PROBLEMS);
  assert.deepEqual([result.width, result.height], [width, height]);
  assert.ok(result.controls >= minControls, `${name}: the bar's controls are seen (${result.controls})`);
  for (const p of result.problems) failures.push(`${name}: ${p}`);
}

const useSettings = (session, theme, selectedTab) =>
  session.reload(
    `localStorage.setItem("userSettings", JSON.stringify({ showGettingStarted: true, selectedTab: arguments[1], wallpaper: null, theme: arguments[0] }))`,
    [theme, selectedTab],
  );

test("each tab, light and dark, at 1280x800 and 800x600 has no overlapping or clipped controls", { timeout: 240_000 }, async (t) => {
  mkdirSync(SHOTS, { recursive: true });
  const sandbox = makeSandbox();
  const session = await startProgram({ sandbox });
  const failures = [];
  try {
    await session.waitFor("return !!document.querySelector('.app-shell')");
    for (const theme of ["light", "dark"]) {
      await useSettings(session, theme, "home");
      await session.waitFor(`return !!document.querySelector('.app-shell') && document.documentElement.classList.contains("dark") === ${theme === "dark"}`);
      for (const [width, height] of SIZES) {
        await resizeViewport(session, width, height);
        const nav = width >= 900 ? ".navigation-rail" : ".bottom-navigation";
        for (const tab of TABS) {
          await session.execute(`document.querySelector(arguments[0] + ' [data-tab="' + arguments[1] + '"]').click();`, [nav, tab]);
          await session.waitFor(`return document.querySelector(".shell-content")?.dataset.selectedTab === "${tab}"`);
          await photograph(t, session, `${tab}-${width}x${height}-${theme}.png`, [width, height], 4, failures);
        }
      }
    }
    assert.deepEqual(failures, []);
  } finally {
    await session.close();
    sandbox.remove();
  }
});

test("the reader, light and dark, with the wide top bar at 1280x800 and the narrow header (and its contents sheet) at 800x600 has no overlapping or clipped controls", { timeout: 240_000 }, async (t) => {
  mkdirSync(SHOTS, { recursive: true });
  const sandbox = makeSandbox();
  const book = join(sandbox.root, "lighthouse.epub");
  writeFileSync(book, epubFixtures().find((f) => f.name === "lighthouse.epub").bytes);
  // The book named at launch is imported; each theme then opens it again from the library.
  const session = await startProgram({ sandbox, args: [book] });
  const failures = [];
  try {
    await session.waitFor(`return document.querySelector('.app-reader[data-visible="true"]') !== null`, 60_000);
    for (const theme of ["light", "dark"]) {
      await useSettings(session, theme, "library");
      await session.waitFor(`return !!document.querySelector('.app-shell') && document.documentElement.classList.contains("dark") === ${theme === "dark"}`);
      await resizeViewport(session, ...SIZES[0]);
      await session.waitFor("return !!document.querySelector('.book-card__open')", 20_000);
      await session.execute("document.querySelector('.book-card__open').click();");
      await session.waitFor(
        `return document.querySelector('.app-reader[data-visible="true"] .foliate-reader[data-state="ready"]') !== null && !!document.querySelector("foliate-view")?.lastLocation`,
        30_000,
      );
      for (const [width, height] of SIZES) {
        await resizeViewport(session, width, height);
        const bar = width >= READER_NARROW_BELOW ? ".reader-toolbar" : ".mobile-reader-header";
        await session.waitFor(`return !!document.querySelector(".app-reader ${bar}")`);
        await photograph(t, session, `reader-${width}x${height}-${theme}.png`, [width, height], 3, failures);
        if (width < READER_NARROW_BELOW) {
          // The contents sheet under the narrow header.
          await session.execute(`document.querySelector('.reader-dock button[aria-label="Table of contents"]').click();`);
          await session.waitFor("return !!document.querySelector('.reader-page__toc-sheet .toc-panel__close')");
          await photograph(t, session, `reader-contents-${width}x${height}-${theme}.png`, [width, height], 3, failures);
          await session.execute("document.querySelector('.reader-page__toc-sheet .toc-panel__close').click();");
          await session.waitFor("return !document.querySelector('.reader-page__toc-sheet')");
        }
      }
    }
    assert.deepEqual(failures, []);
  } finally {
    await session.close();
    sandbox.remove();
  }
});
