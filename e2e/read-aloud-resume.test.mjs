// Pausing, leaving the reader for Reader Settings and coming back, in the
// real window with the real core and a small generated Tavlin voice: Resume
// goes on from the sentence that was paused, not from the page's top.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { buildEpub } from "../tools/fixtures/epub.mjs";
import { squash } from "../ui/browser-tests/ttsTrace.mjs";
import { READER_READY as READY, openWithTavlinVoice, toolbarButton as TOOLBAR } from "./lib/tavlinReader.mjs";

// Short sentences, many to a page, each told apart by its number.
const NUMBERS = ["one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve"];
const paragraph = (row) => NUMBERS.slice(0, 6).map((_, i) => `Boat ${NUMBERS[(row * 6 + i) % 12]} of row ${NUMBERS[row]} came in to the harbour.`).join(" ");
const BOOK = buildEpub({
  identifiers: ["urn:uuid:2f4e6a8c-1b3d-4f5a-9c7e-0d2b4f6a8c1e"],
  title: "The Tide Book",
  authors: ["Ada Fixture"],
  // A short first chapter: reading turns to the second one, pages long, by itself.
  chapters: [
    { id: "c1", title: "Chapter 1", body: "<h1>Chapter 1</h1>\n<p>The tide turned at noon. The boats came home.</p>" },
    { id: "c2", title: "Chapter 2", body: `<h1>Chapter 2</h1>\n${Array.from({ length: 12 }, (_, row) => `<p>${paragraph(row)}</p>`).join("\n")}` },
  ],
});

let reader;
let session;

before(async () => {
  reader = await openWithTavlinVoice("tide.epub", BOOK);
  session = reader.session;
});

after(async () => {
  await reader?.close();
});

const press = (label) => reader.press(label);
const traceSince = (since) => session.execute(`return window.__ttsTrace.filter((e) => e.at > ${since})`);
const now = () => session.execute("return performance.now()");

/** Visits Reader Settings from the reader's menu, optionally changes the look there, and goes back to the book. */
async function visitReaderSettings(changeLook) {
  await session.pointerClick('button[aria-label="More reading options"]');
  await session.waitFor(`return !!document.querySelector('[role="dialog"][aria-label="More reading options"]')`, 10_000);
  await session.execute(
    `[...document.querySelectorAll('[role="dialog"][aria-label="More reading options"] .reader-menu__item')].find((b) => b.textContent === "Reader Settings").click(); return null;`,
  );
  await session.waitFor(`return !!document.querySelector(".settings-page") && document.querySelector(".app-reader")?.dataset.visible === "false"`, 10_000);
  if (changeLook) {
    // As the settings page stores a theme and wallpaper choice.
    await session.execute(
      `const stored = JSON.parse(localStorage.getItem("userSettings") ?? "null") ?? { showGettingStarted: true, selectedTab: "settings", showReadingHistory: true };
       const value = JSON.stringify({ ...stored, theme: "light", wallpaper: { name: "Forest", path: "/wallpapers/forest.jpeg" } });
       localStorage.setItem("userSettings", value);
       window.dispatchEvent(new StorageEvent("storage", { key: "userSettings", newValue: value, storageArea: localStorage }));
       return null;`,
    );
    await session.waitFor(`return !document.documentElement.classList.contains("dark")`, 10_000);
  }
  await new Promise((r) => setTimeout(r, 800));
  await session.pointerClick(".back-to-book .btn-primary");
  await session.waitFor(READY, 10_000);
  await new Promise((r) => setTimeout(r, 800));
}

for (const [name, changeLook] of [
  ["changing nothing", false],
  ["changing the theme and wallpaper", true],
]) {
  test(`paused past the page's first sentence, a visit to Reader Settings ${name} and Resume go on from the paused sentence`, { timeout: 150_000 }, async () => {
    const since = await now();
    const label = await session.execute(`return ["Pause reading", "Resume reading", "Read aloud"].find((l) => document.querySelector('.reader-toolbar button[aria-label="' + l + '"]'))`);
    if (label !== "Pause reading") await press(label);
    // Past the page's first sentence and the one after it.
    const startedBefore = await session
      .waitFor(
        `const started = window.__ttsTrace.filter((e) => e.at > ${since} && e.type === "AUDIO_START" && e.selection);
         return started.filter((e) => e.selectionSection === 1).length >= 3 && started;`,
        90_000,
      )
      .catch(async (error) => {
        throw new Error(`${error.message}\ntrace: ${JSON.stringify((await traceSince(since)).filter((e) => e.type !== "RENDER_CALL").slice(-30))}`);
      });
    await press("Pause reading");
    await session.waitFor(`return !!document.querySelector('${TOOLBAR("Resume reading")}')`, 10_000);
    const paused = (await traceSince(since)).filter((e) => e.type === "AUDIO_START" && e.selection).at(-1);
    const pageText = squash(await session.execute("return document.querySelector('foliate-view').lastLocation.range.toString()"));
    assert.ok(!pageText.startsWith(squash(paused.selection)), "the paused sentence is not the page's first");

    await visitReaderSettings(changeLook);
    const resumedAt = await now();
    await press("Resume reading");
    const events = await session
      .waitFor(
        `const t = window.__ttsTrace.filter((e) => e.at > ${resumedAt});
         return t.some((e) => e.type === "AUDIO_START" && e.selection) && t;`,
        60_000,
      )
      .catch(async (error) => {
        throw new Error(`${error.message}\ntrace: ${JSON.stringify((await traceSince(resumedAt)).filter((e) => e.type !== "RENDER_CALL").slice(-30))}`);
      });
    const first = events.find((e) => (e.type === "HIGHLIGHT_TARGET" || e.type === "AUDIO_START") && e.selection);
    const order = events.map((e) => `${e.type} ${e.ordinal ?? ""} ${e.selection ? squash(e.selection) : ""}`).join("\n");
    assert.equal(squash(first.selection), squash(paused.selection), `the first sentence after Resume\n${order}`);
    // Nothing read before the paused sentence comes again.
    const earlier = new Set(startedBefore.slice(0, -1).map((e) => squash(e.selection)).filter((s) => s !== squash(paused.selection)));
    const started = events.filter((e) => e.type === "AUDIO_START" && e.selection).map((e) => squash(e.selection));
    assert.ok(!started.some((s) => earlier.has(s)), `sentences before the paused one were read again\n${order}`);
    await press("Pause reading");
  });
}
