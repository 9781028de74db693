// Reading aloud as a listener meets it, in the real window with the real core
// and a small generated Tavlin voice: the spoken sentence stands out from the
// page with the focus on the toolbar, in both themes; blocks of a book
// written without white space between them are read and highlighted apart;
// the page turns to the next chapter when its first sentence starts; a book
// closed while reading opens again without script errors.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { buildEpub } from "../tools/fixtures/epub.mjs";
import { squash } from "../ui/browser-tests/ttsTrace.mjs";
import { contrastRatio, decodePng, medianLuminance } from "./lib/png.mjs";
import { READER_READY as READY, openWithTavlinVoice, toolbarButton as TOOLBAR } from "./lib/tavlinReader.mjs";

// No white space between the blocks of a chapter, as many books are written.
const HARBOUR = buildEpub({
  identifiers: ["urn:uuid:7d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6"],
  title: "The Harbour Town",
  authors: ["Ada Fixture"],
  chapters: [
    {
      id: "c1",
      title: "The Harbour",
      body:
        "<h1>The Harbour</h1><p>The fog came in early that morning. Gulls were crying for scraps.</p>" +
        "<p>Her father had told her to wait by the nets. She counted the boats as they came in.</p>",
    },
    {
      id: "c2",
      title: "The Boat",
      body: "<h1>The Boat</h1><p>A small boat came out of the fog. It carried letters from the town.</p><p>Nobody had written to her in a year.</p>",
    },
  ],
});

// Screenshots to look at: set PELIO_E2E_SHOTS to a folder.
function keepShot(name, png) {
  if (process.env.PELIO_E2E_SHOTS) writeFileSync(join(process.env.PELIO_E2E_SHOTS, name), png);
}

let reader;
let session;

before(async () => {
  reader = await openWithTavlinVoice("harbour.epub", HARBOUR);
  session = reader.session;
});

after(async () => {
  await reader?.close();
});

const press = (label) => reader.press(label);

const traceNow = () => session.execute("return window.__ttsTrace");

/** The highlighted sentence's line boxes and the left edge of its paragraph, in page pixels. */
const SELECTION_BOXES = `
  for (const { doc } of document.querySelector('foliate-view').renderer.getContents()) {
    const s = doc.getSelection();
    if (!s || s.rangeCount === 0 || s.isCollapsed) continue;
    const frame = doc.defaultView.frameElement.getBoundingClientRect();
    const range = s.getRangeAt(0);
    const block = range.startContainer.parentElement.closest('p, h1');
    return {
      text: s.toString(),
      focusInBook: doc.hasFocus(),
      blockLeft: block.getBoundingClientRect().left + frame.left,
      lines: [...range.getClientRects()].filter((r) => r.width > 20 && r.height > 5)
        .map((r) => ({ left: r.left + frame.left, top: r.top + frame.top, right: r.right + frame.left, bottom: r.bottom + frame.top })),
    };
  }
  return null;`;

/** Switches theme and wallpaper as the settings page does, through the stored user settings. */
async function useLook(theme, wallpaper) {
  await session.execute(
    `const [theme, wallpaper] = arguments;
     const stored = JSON.parse(localStorage.getItem("userSettings") ?? "null") ?? { showGettingStarted: true, selectedTab: "home", showReadingHistory: true };
     const value = JSON.stringify({ ...stored, theme, wallpaper });
     localStorage.setItem("userSettings", value);
     window.dispatchEvent(new StorageEvent("storage", { key: "userSettings", newValue: value, storageArea: localStorage }));
     return null;`,
    [theme, wallpaper],
  );
  await session.waitFor(
    `return document.documentElement.classList.contains("dark") === ${theme === "dark"} &&
       document.querySelector(".reader-page")?.dataset.wallpaper === ${JSON.stringify(wallpaper.name)};`,
    10_000,
  );
  await new Promise((r) => setTimeout(r, 500)); // the book's frames take the new style sheet
}

/** Reads on until a sentence of a paragraph is highlighted, pauses from the toolbar and measures the highlight against the page. */
async function pauseOnHighlightAndMeasure(shot, starts) {
  await session.waitFor(
    `const highlighted = window.__ttsTrace.filter((e) => e.type === "AUDIO_START" && e.selection);
     return highlighted.length > ${starts} && !/^The (Harbour|Boat)$/.test(highlighted.at(-1).selection.trim());`,
    60_000,
  );
  await press("Pause reading");
  await session.waitFor(`return !!document.querySelector('${TOOLBAR("Resume reading")}')`, 10_000);
  await new Promise((r) => setTimeout(r, 300)); // the pause button's own transition
  const before = await session.execute(SELECTION_BOXES);
  assert.ok(before?.lines.length > 0, "a sentence is highlighted");
  assert.equal(before.focusInBook, false, "the book does not have the focus");
  assert.ok(await session.execute("return !!document.activeElement?.closest('.reader-toolbar')"), "the focus is on a toolbar button");
  const k = await session.execute("return window.devicePixelRatio");
  const measure = (image) =>
    before.lines.map((r) => {
      const highlight = medianLuminance(image, { left: r.left * k, top: r.top * k, right: r.right * k, bottom: r.bottom * k });
      const page = medianLuminance(image, { left: (before.blockLeft - 12) * k, top: r.top * k, right: (before.blockLeft - 3) * k, bottom: r.bottom * k });
      return { text: squash(before.text), ratio: contrastRatio(highlight, page) };
    });
  // A screenshot can show a frame from just before the pause; the paused page
  // does not change, so a later one shows it.
  let lines = [];
  for (let attempt = 0; attempt < 3; attempt++) {
    if (attempt > 0) await new Promise((r) => setTimeout(r, 500));
    const png = Buffer.from(await session.screenshot(), "base64");
    keepShot(shot, png);
    lines = measure(decodePng(png));
    if (lines.every((l) => l.ratio >= 1.5)) break;
  }
  assert.deepEqual(await session.execute(SELECTION_BOXES), before, "the highlight stayed while the screenshots were taken");
  return lines;
}

test("the spoken sentence stands out from the page in the dark and the light theme with the focus on the toolbar; blocks read apart", { timeout: 180_000 }, async (t) => {
  await session.waitFor(`const b = document.querySelector('${TOOLBAR("Read aloud")}'); return !!b && b.title === "Start reading"`, 30_000);
  const figures = [];
  for (const [theme, wallpaper, label] of [
    ["dark", { name: "Mountains", path: "/wallpapers/mountains.jpeg" }, "Read aloud"],
    ["light", { name: "Soft light", path: "/wallpapers/soft-light.jpeg" }, "Resume reading"],
  ]) {
    await useLook(theme, wallpaper);
    const starts = (await traceNow()).filter((e) => e.type === "AUDIO_START" && e.selection).length;
    await press(label);
    if (theme === "dark") {
      // No sound device on the test machine: the first start says so.
      assert.equal(
        await session.waitFor("return document.querySelector('.tts-toast[role=status]')?.textContent ?? false", 10_000),
        "No audio device was found, so reading aloud can't be heard. Connect speakers or headphones.",
      );
    }
    for (const { text, ratio } of await pauseOnHighlightAndMeasure(`highlight-${theme}.png`, starts)) {
      figures.push(`${theme}, ${wallpaper.name}: ${ratio.toFixed(2)}:1 for "${text}"`);
      assert.ok(ratio >= 1.5, `${theme} theme on ${wallpaper.name}: the highlight's contrast with the page is ${ratio.toFixed(2)}:1`);
    }
  }
  t.diagnostic(figures.join("\n"));

  // The heading and the paragraph after it, with nothing between them in the
  // book, are spoken and highlighted as two sentences.
  const trace = await traceNow();
  const spoken = trace.filter((e) => e.type === "SPOKEN_TEXT").map((e) => e.text);
  assert.deepEqual(spoken.slice(0, 3), ["The Harbour", "The fog came in early that morning.", "Gulls were crying for scraps."]);
  assert.ok(!spoken.some((s) => /HarbourThe|scraps\.Her/.test(s)), spoken.join(" | "));
  const heading = trace.find((e) => e.type === "AUDIO_START" && e.ordinal === 0);
  assert.equal(heading.selection, "The Harbour");
});

test("the page turns to the next chapter when its first sentence starts, and that sentence is highlighted at once", { timeout: 120_000 }, async (t) => {
  await useLook("dark", { name: "Mountains", path: "/wallpapers/mountains.jpeg" });
  const since = await session.execute("return performance.now()");
  // Restyling may move the page: then play starts afresh there, in the first chapter.
  await press((await session.execute(`return !!document.querySelector('${TOOLBAR("Resume reading")}')`)) ? "Resume reading" : "Read aloud");
  const events = await session
    .waitFor(
      `const t = window.__ttsTrace.filter((e) => e.at > ${since});
       return t.some((e) => e.type === "HIGHLIGHT_TARGET" && JSON.parse(e.sourceRange).sectionIndex === 1 && e.selection) && t;`,
      90_000,
    )
    .catch(async (error) => {
      throw new Error(`${error.message}\ntrace: ${JSON.stringify((await traceNow()).filter((e) => e.type !== "RENDER_CALL").slice(-40))}`);
    });
  const shown = events.find((e) => e.type === "HIGHLIGHT_TARGET" && JSON.parse(e.sourceRange).sectionIndex === 1 && e.selection);
  const mine = events.filter((e) => e.sessionId === shown.sessionId);
  // The session may have rendered ahead into the chapter before this test.
  const emitted = (await traceNow()).filter((e) => e.type === "SOURCE_EMIT" && e.sessionId === shown.sessionId);
  const first = Math.min(...emitted.filter((e) => JSON.parse(e.sourceRange).sectionIndex === 1).map((e) => e.ordinal));
  const started = mine.find((e) => e.type === "AUDIO_START" && e.ordinal === first);
  const turned = mine.find((e) => e.type === "LOCATION_CHANGED" && e.section === 1);
  const timeline = mine
    .filter((e) => ["AUDIO_START", "LOCATION_CHANGED", "HIGHLIGHT_TARGET", "NAV_REQUEST"].includes(e.type))
    .map((e) => `${Math.round(e.at - since)} ${e.type} ${e.ordinal ?? ""} ${e.section ?? ""}`)
    .join("\n");
  t.diagnostic(timeline);
  assert.equal(shown.ordinal, first, "the chapter's first sentence is the first highlighted there");
  assert.ok(started && turned, timeline);
  assert.ok(turned.at >= started.at, `the page turned ${Math.round(started.at - turned.at)} ms before the chapter's first sentence started\n${timeline}`);
  assert.ok(shown.at - turned.at <= 200, `the highlight came ${Math.round(shown.at - turned.at)} ms after the turn\n${timeline}`);
  assert.equal(squash(shown.selection), "The Boat");
  assert.equal(shown.selectionSection, 1);
});

test("a book closed while reading opens again without script errors", { timeout: 60_000 }, async () => {
  // The book may have been read to its end: then read it again from where the page is.
  if (await session.execute(`return !!document.querySelector('${TOOLBAR("Read aloud")}')`)) await press("Read aloud");
  await session.waitFor(`return !!document.querySelector('${TOOLBAR("Pause reading")}')`, 30_000);
  const from = session.unexpectedConsoleErrors().length;
  await session.execute(`[...document.querySelectorAll('.reader-toolbar__crumb')].find((b) => /Library/.test(b.textContent)).click(); return null;`);
  await session.waitFor("return !!document.querySelector('.book-card__open')", 20_000);
  await new Promise((r) => setTimeout(r, 1_000));
  await session.execute("document.querySelector('.book-card__open').click(); return null;");
  await session.waitFor(READY, 30_000);
  await new Promise((r) => setTimeout(r, 1_000));
  assert.deepEqual(session.unexpectedConsoleErrors().slice(from), []);
});
