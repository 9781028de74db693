// The shell in the real window: each tab at 1280x800 and 800x600, light and
// dark, photographed into build/test-results/screenshots/ and checked for
// overlapping or clipped controls.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { LAYOUT_PROBLEMS } from "./lib/layoutCheck.mjs";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..");
const SHOTS = join(repo, "build", "test-results", "screenshots");
const SIZES = [
  [1280, 800],
  [800, 600],
];
const TABS = ["home", "library", "store", "settings"];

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

test("each tab, light and dark, at 1280x800 and 800x600 has no overlapping or clipped controls", { timeout: 240_000 }, async (t) => {
  mkdirSync(SHOTS, { recursive: true });
  const sandbox = makeSandbox();
  const session = await startProgram({ sandbox });
  const failures = [];
  try {
    await session.waitFor("return !!document.querySelector('.app-shell')");
    for (const theme of ["light", "dark"]) {
      await session.execute(
        `localStorage.setItem("userSettings", JSON.stringify({ showGettingStarted: true, selectedTab: "home", wallpaper: null, theme: arguments[0] })); location.reload();`,
        [theme],
      );
      await session.waitFor(`return !!document.querySelector('.app-shell') && document.documentElement.classList.contains("dark") === ${theme === "dark"}`);
      for (const [width, height] of SIZES) {
        await resizeViewport(session, width, height);
        const nav = width >= 900 ? ".navigation-rail" : ".bottom-navigation";
        for (const tab of TABS) {
          await session.execute(`document.querySelector(arguments[0] + ' [data-tab="' + arguments[1] + '"]').click();`, [nav, tab]);
          await session.waitFor(`return document.querySelector(".shell-content")?.dataset.selectedTab === "${tab}"`);
          // Let fonts, images and transitions settle before judging the layout.
          await session.executeAsync("const done = arguments[arguments.length - 1]; document.fonts.ready.then(() => requestAnimationFrame(() => setTimeout(done, 300)));");
          const name = `${tab}-${width}x${height}-${theme}.png`;
          const path = join(SHOTS, name);
          writeFileSync(path, Buffer.from(await session.screenshot(), "base64"));
          t.diagnostic(`screenshot ${path}`);
          console.log(`screenshot: ${path}`);
          const result = await session.execute(LAYOUT_PROBLEMS);
          assert.deepEqual([result.width, result.height], [width, height]);
          assert.ok(result.controls >= 4, `${name}: the navigation's controls are seen (${result.controls})`);
          for (const p of result.problems) failures.push(`${name}: ${p}`);
        }
      }
    }
    assert.deepEqual(failures, []);
  } finally {
    await session.close();
    sandbox.remove();
  }
});
