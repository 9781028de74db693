// The page's fonts in the real window, with no network: the interface's
// families come from the program and draw every control and heading, and the
// reader's families come from the program's own font style sheets, so
// choosing another one changes the text.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { epubFixtures } from "../tools/fixtures/epub.mjs";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

const INTERFACE_FACES = [
  ["Sora", "normal", 400],
  ["Sora", "normal", 700],
  ["Space Grotesk", "normal", 500],
  ["Cormorant Garamond", "normal", 300],
  ["Cormorant Garamond", "normal", 600],
  ["Cormorant Garamond", "italic", 400],
  // Georgia (the reading-history card, the companion) is Gelasio under that name.
  ["Georgia", "normal", 400],
  // The Google button's face.
  ["Roboto", "normal", 500],
];
const SHIPPED_FAMILIES = [...new Set(INTERFACE_FACES.map(([family]) => family))];

test("the interface's families are in document.fonts and load from the program", { timeout: 90_000 }, async () => {
  const sandbox = makeSandbox();
  const session = await startProgram({ sandbox });
  try {
    await session.waitFor("return document.readyState === 'complete' && !!document.querySelector('.app-shell')", 30_000);
    const result = await session.executeAsync(
      `const [faces, done] = arguments;
       (async () => {
         await document.fonts.ready;
         const families = [...new Set([...document.fonts].map((f) => f.family.replace(/"/g, "")))];
         const loads = [];
         for (const [family, style, weight] of faces) {
           const loaded = await document.fonts.load(style + " " + weight + " 20px \\"" + family + "\\"").catch((e) => String(e));
           const font = style + " " + weight + " 20px \\"" + family + "\\"";
           loads.push([family, style, weight, Array.isArray(loaded) ? loaded.map((f) => f.status) : loaded, document.fonts.check(font)]);
         }
         // The rail's brand is drawn in Cormorant Garamond 600, the body in Sora.
         return { families, loads, brand: getComputedStyle(document.querySelector(".navigation-rail__brand")).fontFamily,
                  preloads: [...document.querySelectorAll('link[rel="preload"][as="font"]')].map((l) => new URL(l.href).pathname) };
       })().then(done, (e) => done({ error: String(e) }));`,
      [INTERFACE_FACES],
      30_000,
    );
    assert.equal(result.error, undefined, result.error);
    for (const family of SHIPPED_FAMILIES) assert.ok(result.families.includes(family), `${family} in ${result.families}`);
    for (const [family, style, weight, statuses, checked] of result.loads) {
      assert.deepEqual(statuses, ["loaded"], `${family} ${style} ${weight}: ${JSON.stringify(statuses)}`);
      assert.equal(checked, true, `document.fonts.check for ${family} ${style} ${weight}`);
    }
    assert.match(result.brand, /Cormorant Garamond/);
    assert.deepEqual(result.preloads, [
      "/fonts/Sora-VariableFont_wght.woff2",
      "/fonts/SpaceGrotesk-VariableFont_wght.woff2",
      "/fonts/CormorantGaramond-Light.woff2",
      "/fonts/CormorantGaramond-SemiBold.ttf",
      "/fonts/CormorantGaramond-Italic.woff2",
    ]);
    assert.deepEqual(session.consoleErrors().filter((l) => /font/i.test(l)), []);
  } finally {
    await session.close();
    sandbox.remove();
  }
});

// The visible controls and headings whose first family is not a face the
// page ships and has loaded (a family the desktop lacks falls back to its
// default sans).
const STRANGE_FACES = `const shipped = arguments[0];
  const loaded = new Set([...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family.replace(/"/g, "")));
  const out = [];
  for (const el of document.querySelectorAll("button, input, select, textarea, h1, h2, h3, h4, h5, h6")) {
    const r = el.getBoundingClientRect();
    const s = getComputedStyle(el);
    if (r.width === 0 || r.height === 0 || s.visibility === "hidden" || el.closest("[aria-hidden='true']")) continue;
    const first = s.fontFamily.split(",")[0].trim().replace(/^["']|["']$/g, "");
    if (!shipped.includes(first) || !loaded.has(first)) out.push(el.tagName.toLowerCase() + "." + String(el.className).trim().split(/\s+/).join(".") + " " + JSON.stringify((el.textContent || el.getAttribute("placeholder") || "").trim().slice(0, 30)) + ": " + s.fontFamily);
  }
  return out;`;

test("every visible control and heading on Home, Settings, the sign-in modal and the Store is in a face the page ships", { timeout: 120_000 }, async () => {
  const sandbox = makeSandbox();
  const session = await startProgram({ sandbox });
  try {
    await session.waitFor("return !!document.querySelector('.app-shell .shell-content[data-selected-tab=\"home\"] h1')", 30_000);
    const faults = {};
    const settle = () => session.executeAsync("const done = arguments[arguments.length - 1]; document.fonts.ready.then(() => setTimeout(done, 300));");
    const look = async (screen) => {
      await settle();
      const strange = await session.execute(STRANGE_FACES, [SHIPPED_FAMILIES]);
      if (strange.length) faults[screen] = strange;
    };
    const tab = async (id, ready) => {
      await session.execute(`document.querySelector('.navigation-rail [data-tab="${id}"]').click();`);
      await session.waitFor(`return document.querySelector(".shell-content")?.dataset.selectedTab === "${id}" && ${ready}`, 20_000);
    };
    // Home with the starter book and the reading-history card.
    await session.waitFor("return !!document.querySelector('.reading-history') && !!document.querySelector('.book-card__open')", 30_000);
    await look("home");
    await tab("settings", "!!document.querySelector('.settings-footer')");
    await look("settings");
    await session.execute("document.querySelector('.rail-item--account').click();");
    await session.waitFor("return !!document.querySelector('.login-card .google-button')");
    await look("sign-in modal");
    await session.execute("[...document.querySelectorAll('.login-card button')].find((b) => b.textContent === 'Cancel').click();");
    await session.waitFor("return !document.querySelector('.login-card')");
    // Offline, the Store names its failure and offers Retry.
    await tab("store", "!!document.querySelector('.store-page') && !!document.querySelector('.store-page button')");
    await look("store");
    assert.deepEqual(faults, {});
  } finally {
    await session.close();
    sandbox.remove();
  }
});

// The shown section's first paragraph: the width of its first line of text
// and whether the section's document has the family loaded.
const MEASURE = `const [family] = arguments;
  const doc = document.querySelector("foliate-view")?.renderer?.getContents?.()[0]?.doc;
  const p = doc?.querySelector("p");
  if (!p) return null;
  const range = doc.createRange();
  range.setStart(p.firstChild, 0);
  range.setEnd(p.firstChild, Math.min(40, p.firstChild.length));
  return { width: range.getBoundingClientRect().width, drawnIn: doc.defaultView.getComputedStyle(p).fontFamily,
           loaded: doc.fonts.check('17px "' + family + '"') && [...doc.fonts].some((f) => f.family.replace(/"/g, "") === family && f.status === "loaded") };`;

test("the reader's text takes the chosen family from the program's own style sheets, offline", { timeout: 120_000 }, async () => {
  const sandbox = makeSandbox();
  const path = join(sandbox.root, "lighthouse.epub");
  writeFileSync(path, epubFixtures().find((f) => f.name === "lighthouse.epub").bytes);
  const session = await startProgram({ sandbox, args: [path] });
  try {
    await session.waitFor("return !!document.querySelector('.app-reader[data-visible=\"true\"] .foliate-reader[data-state=\"ready\"]')", 60_000);
    // The default family, Lato, from the program.
    const lato = await session.waitFor(`const m = (() => { ${MEASURE} })(); return m && m.loaded && m;`.replace("arguments", '["Lato"]'), 20_000);
    assert.match(lato.drawnIn, /^"?Lato"?, sans-serif/);

    // Another family from the Typography panel's menu.
    await session.execute("document.querySelector('.reader-toolbar button[aria-label=\"Appearance\"]').click()");
    await session.waitFor("return !!document.querySelector('[role=\"dialog\"][aria-label=\"Typography settings\"] [role=\"option\"]')");
    // The menu draws each name in its own face, loaded on opening it.
    await session.waitFor(`return document.fonts.check('16px "Bebas Neue"') && [...document.fonts].some((f) => f.family.replace(/"/g, "") === "Bebas Neue" && f.status === "loaded")`, 20_000);
    await session.execute("[...document.querySelectorAll('[role=\"option\"]')].find((b) => b.textContent === 'Source Code Pro').click()");
    const mono = await session.waitFor(`const m = (() => { ${MEASURE} })(); return m && m.loaded && m;`.replace("arguments", '["Source Code Pro"]'), 20_000);
    assert.match(mono.drawnIn, /Source Code Pro/);
    assert.ok(Math.abs(mono.width - lato.width) > 20, `the line is ${lato.width}px in Lato and ${mono.width}px in Source Code Pro`);

    // The style sheet came from the program and is kept in the fonts folder
    // for the next time; its faces are the program's too.
    const cached = readFileSync(join(sandbox.env.XDG_DATA_HOME, "com.pelioapp", "fonts", "source-code-pro.css"), "utf8");
    assert.match(cached, /font-family: 'Source Code Pro';/);
    const sources = [...cached.matchAll(/src: url\(([^)]+)\)/g)].map((m) => m[1]);
    assert.deepEqual(sources, ["400-normal", "400-italic", "700-normal", "700-italic", "900-normal"].map((f) => `app://localhost/fonts/reader/source-code-pro-${f}.woff2`));
  } finally {
    await session.close();
    sandbox.remove();
  }
});
