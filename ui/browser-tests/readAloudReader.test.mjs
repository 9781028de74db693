// Reading aloud in the real page: the reader host, its selection tracking and
// the dock's play button (narrow window), with the fake core and Web Audio.
// The page's diagnostic trace hook reports the session's events; at each
// sentence start the recorder samples what the reader shows and selects.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { createFakeFiles } from "./fakeFiles.mjs";
import { createFakeTtsCore } from "./fakeTtsCore.mjs";
import { emitEvent, launch, until } from "./harness.mjs";
import { fixtures, openBook, readerPage, readyAt, squash, trace, traceHook, where } from "./readerPage.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});


async function readingPage(core) {
  const opened = await readerPage(browser, {
    width: 960,
    height: 720,
    // Sidebars stored open would cover the narrow reader as overlays.
    storage: { showLeftSidebar: "false", showRightSidebar: "false" },
    handlers: { ...core.handlers, check_tts_models: () => true },
    setup: (context) => context.addInitScript(traceHook),
  });
  await openBook(opened.page, "lighthouse.epub");
  const at = await readyAt(opened.page);
  const play = opened.page.locator('.reader-dock button[aria-label="Read aloud"]');
  await play.and(opened.page.locator(":enabled")).waitFor({ timeout: 10_000 });
  return { ...opened, at, play };
}

// The sentence of each ordinal: the trace reports each render request just
// before the driver sends it, and nothing is cancelled while these tests read.
function ordinalTexts(events, core) {
  const renders = core.renders();
  return new Map(events.filter((e) => e.type === "RENDER_REQUEST").map((e, i) => [e.ordinal, renders[i]?.args.text]));
}
function startedSentences(events, core) {
  const texts = ordinalTexts(events, core);
  return events.filter((e) => e.type === "AUDIO_START").map((e) => ({ ...e, text: texts.get(e.ordinal) }));
}

test("the dock's Read aloud opens one session and renders from the first visible sentence at rate 1", async () => {
  const core = createFakeTtsCore({ secondsPerSentence: 0.5, renderMs: 20 });
  const { page, errors, at, play, close } = await readingPage(core);
  await play.click();
  await until(() => core.renders().length >= 3, 10_000, "three renders");
  const commands = core.log.map((e) => e.command);
  assert.equal(commands.filter((c) => c === "set_active_tts_id").length, 1);
  assert.ok(commands.indexOf("set_active_tts_id") < commands.indexOf("render_tts_sentence"));
  const renders = core.renders().map((e) => e.args);
  assert.ok(renders[0].text.trim().length > 0);
  assert.ok(squash(at.text).startsWith(squash(renders[0].text)), `first render "${renders[0].text}" opens the page "${squash(at.text).slice(0, 80)}"`);
  for (const [i, r] of renders.entries()) {
    assert.equal(r.requestId, core.session, `requestId of render ${i}`);
    assert.equal(r.playbackRate, 1, `rate of render ${i}`);
    assert.equal(r.offsetSeconds, 0, `offset of render ${i}`);
    if (i > 0) assert.ok(r.renderToken > renders[i - 1].renderToken, `token of render ${i} increases`);
  }
  await page.locator('.reader-dock button[aria-label="Pause reading"]').waitFor({ timeout: 10_000 });
  await page.locator('.reader-dock button[aria-label="Pause reading"]').click();
  assert.deepEqual(errors, []);
  await close();
});

test("each sentence is selected as it starts, the reader turns to the next section with its first sentence, the spoken sentence opens no menu, and the return pill brings it back", async () => {
  // Short sentences until the section turn is seen, then long ones, so that a
  // page turn by the user falls outside the settling after a highlight.
  let slow = false;
  const core = createFakeTtsCore({ secondsPerSentence: () => (slow ? 4 : 0.3), renderMs: 5 });
  const { page, errors, at, play, close } = await readingPage(core);
  await play.click();
  await until(async () => (await trace(page)).some((e) => e.type === "AUDIO_START" && e.shown?.length && e.selectionSection > at.section), 30_000, "a sentence of the next section");

  slow = true;
  const firstSlow = core.renders().length;
  await until(() => core.renders().length > firstSlow, 10_000, "a long sentence rendered");
  await until(async () => {
    const events = await trace(page);
    const ordinal = events.filter((e) => e.type === "RENDER_REQUEST")[firstSlow]?.ordinal;
    return ordinal !== undefined && events.some((e) => e.type === "AUDIO_START" && e.ordinal === ordinal);
  }, 20_000, "a long sentence started");

  const events = await trace(page);
  const starts = startedSentences(events, core);
  assert.ok(starts.length > 3, `${starts.length} sentences started`);
  for (const s of starts) {
    assert.ok(s.text, `text of sentence ${s.ordinal}`);
    // A section's first sentence shows once the page has turned to it, as it starts.
    const seen =
      squash(s.selection) === squash(s.text)
        ? s
        : events.find((h) => h.type === "HIGHLIGHT_TARGET" && h.sessionId === s.sessionId && h.ordinal === s.ordinal && h.at >= s.at && squash(h.selection) === squash(s.text));
    assert.ok(seen, `selection at sentence ${s.ordinal}: "${squash(s.selection)}"`);
    assert.ok(seen.shown.includes(seen.selectionSection), `section ${seen.selectionSection} shown at sentence ${s.ordinal}: ${seen.shown}`);
  }
  assert.ok(starts.some((s) => s.selectionSection === at.section));
  assert.ok(starts.some((s) => s.selectionSection > at.section));

  // A touch in the section makes its next selection change a touch
  // selection, which opens the menu once still: the next sentence's highlight
  // must not.
  const touched = starts.at(-1).ordinal;
  await page.evaluate(() => {
    for (const { doc } of document.querySelector("foliate-view").renderer.getContents()) {
      doc.dispatchEvent(new PointerEvent("pointerdown", { pointerType: "touch", button: 0, bubbles: true, clientX: 40, clientY: 40 }));
    }
  });
  await until(async () => (await trace(page)).some((e) => e.type === "AUDIO_START" && e.ordinal === touched + 1 && e.selection), 10_000, "the next sentence highlighted");
  // Past the touch report's stillness and the settling after the highlight.
  await page.waitForTimeout(2_100);
  assert.equal(await page.locator(".selection-menu").count(), 0, "no selection menu for the spoken sentence");

  // The user pages away: following pauses and the return pill shows.
  const spoken = startedSentences(await trace(page), core).at(-1);
  // The book's last section is one page: the user pages back.
  const reading = await where(page);
  await page.keyboard.press("ArrowLeft");
  await until(async () => (await where(page))?.cfi !== reading.cfi, 10_000, "the user's page turn");
  const back = page.locator('button[aria-label="Back to the sentence being read"]');
  await back.waitFor({ timeout: 10_000 });
  assert.equal((await back.textContent()).trim(), "Back to reading");
  // A turn into another section first stands on a blank page of the section
  // being left, whose document still holds the selection: wait for the turn.
  await until(async () => {
    const away = await page.evaluate(() => document.querySelector("foliate-view").renderer.getContents().map((c) => c.doc.getSelection()?.toString() ?? "").join(""));
    return squash(away) !== squash(spoken.text);
  }, 10_000, "the spoken sentence off the page");
  await back.click();
  await back.waitFor({ state: "detached", timeout: 10_000 });
  // Reading went on meanwhile: the sentence playing now is the one selected.
  const current = async () => startedSentences(await trace(page), core).at(-1).text;
  let playing = "";
  await until(async () => {
    playing = await current();
    const shown = await page.evaluate(() => {
      const contents = document.querySelector("foliate-view").renderer.getContents();
      return contents.map((c) => c.doc.getSelection()?.toString() ?? "").join("");
    });
    return squash(shown) === squash(playing);
  }, 10_000, "the spoken sentence selected again");
  assert.ok(await page.evaluate((text) => {
    // The selection is on the page shown, not only in the document.
    const contents = document.querySelector("foliate-view").renderer.getContents();
    for (const c of contents) {
      const sel = c.doc.getSelection();
      if (!sel?.rangeCount || sel.toString().replace(/\s+/g, " ").trim() !== text) continue;
      const rect = sel.getRangeAt(0).getBoundingClientRect();
      const frame = c.doc.defaultView.frameElement.getBoundingClientRect();
      const left = frame.left + rect.left;
      return left >= 0 && left < window.innerWidth;
    }
    return false;
  }, squash(playing)), "the spoken sentence is on the shown page");
  assert.equal(await page.locator(".selection-menu").count(), 0);
  await page.locator('.reader-dock button[aria-label="Pause reading"]').click();
  assert.deepEqual(errors, []);
  await close();
});

test("a book opened from outside while reading aloud opens without waiting for the stop, over the Library tab", async () => {
  const core = createFakeTtsCore({ secondsPerSentence: 0.5, renderMs: 20 });
  // Once set, the stop's new session never answers: a root view that waited
  // for it would never show the new book.
  let holdSessions = false;
  const pending = [];
  const opened = await readerPage(browser, {
    width: 960,
    height: 720,
    storage: { showLeftSidebar: "false", showRightSidebar: "false" },
    files: createFakeFiles({ files: { "/home/user/Long Watch.epub": fixtures["long-watch.epub"] } }),
    handlers: {
      ...core.handlers,
      check_tts_models: () => true,
      set_active_tts_id: (args, request) => (holdSessions ? new Promise(() => {}) : core.handlers.set_active_tts_id(args, request)),
      initialize_external_open_listener: () => pending.splice(0),
      take_pending_external_epub_paths: () => pending.splice(0),
    },
  });
  const { page, errors, close } = opened;
  await openBook(page, "lighthouse.epub");
  await readyAt(page);
  const play = page.locator('.reader-dock button[aria-label="Read aloud"]');
  await play.and(page.locator(":enabled")).waitFor({ timeout: 10_000 });
  await play.click();
  await page.locator('.reader-dock button[aria-label="Pause reading"]').waitFor({ timeout: 10_000 });
  assert.equal(await page.getAttribute(".shell-content", "data-selected-tab"), "home");

  holdSessions = true;
  pending.push("/home/user/Long Watch.epub");
  await emitEvent(page, "external-epub-open", null);
  const id = await until(async () => {
    const current = await page.evaluate(() => window.__PELIO_DEBUG__.currentBookId());
    return current !== "lighthouse.epub" && current;
  }, 10_000, "the new book open");
  assert.ok(id.endsWith("_Long_Watch.epub"), id);
  await page.waitForSelector('.app-reader[data-visible="true"]');
  assert.equal(await page.getAttribute(".shell-content", "data-selected-tab"), "library");
  assert.deepEqual(errors, []);
  await close();
});
