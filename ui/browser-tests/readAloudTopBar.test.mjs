// Reading aloud from the top bar's button on a wide window, in the real page
// with the fake core: pause and resume, the resume checkpoint, and the model
// download window that the button opens when the voice model is missing.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { createFakeTtsCore } from "./fakeTtsCore.mjs";
import { emitEvent, launch, until } from "./harness.mjs";
import { openBook, readerPage, readyAt, squash, trace, traceHook, where } from "./readerPage.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const BOOK = "lighthouse.epub";
const MB = 1024 * 1024;

// The companion stays hidden: the lane the text gives it would change the
// page counts that these tests turn through.
const NO_COMPANION = { readingBuddySettingsAtom: JSON.stringify({ showReadingBuddy: false, companionType: "cat", horizontalPosition: 10 }) };

async function readingPage(core, { book = BOOK, handlers = {}, storage = {} } = {}) {
  const opened = await readerPage(browser, {
    // The book's box is the window less the page arrows' two 56 px lanes:
    // 1280 px, the width the page counts below were taken at.
    width: 1392,
    height: 800,
    storage: { ...NO_COMPANION, ...storage },
    handlers: { check_tts_models: () => true, ...core.handlers, ...handlers },
    setup: (context) => context.addInitScript(traceHook),
  });
  await openBook(opened.page, book);
  const at = await readyAt(opened.page);
  const bar = opened.page.locator(".reader-toolbar");
  const button = (label) => bar.locator(`button[aria-label="${label}"]`);
  await button("Read aloud").and(opened.page.locator(":enabled")).waitFor({ timeout: 10_000 });
  return { ...opened, at, button };
}

const checkpoints = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("ttsResumeCheckpoints") ?? "{}"));
const count = (core, command) => core.log.filter((e) => e.command === command).length;

// The sentence text of each started ordinal of the given session.
async function starts(page, core, sessionId) {
  const events = await trace(page);
  const renders = core.renders();
  const texts = new Map(events.filter((e) => e.type === "RENDER_REQUEST").map((e, i) => [`${e.sessionId}:${e.ordinal}`, renders[i]?.args.text]));
  return events
    .filter((e) => e.type === "AUDIO_START" && (sessionId === undefined || e.sessionId === sessionId))
    .map((e) => ({ ...e, text: texts.get(`${e.sessionId}:${e.ordinal}`) }));
}

// The first sentence read from a page is the first that starts on it: the
// page opens with it, or with only the tail of the sentence before it.
function opensPage(sentence, pageText) {
  const s = squash(sentence);
  const p = squash(pageText);
  const at = p.indexOf(s.slice(0, 40));
  return at === 0 || (at > 0 && /^[^.!?]*[.!?]["\u201d\u2019)]* $/.test(p.slice(0, at)));
}

test("pause then play on the same page resumes the paused sentence in the same session", async () => {
  // Sentences long enough that the pause lands inside the one that started.
  const core = createFakeTtsCore({ secondsPerSentence: 3, renderMs: 5 });
  const { page, errors, at, button, close } = await readingPage(core);
  await button("Read aloud").click();
  await until(async () => (await starts(page, core)).length >= 1, 10_000, "the first sentence started");
  await button("Pause reading").click();
  await button("Resume reading").waitFor({ timeout: 5_000 });
  const before = await starts(page, core);
  assert.ok(opensPage(before[0].text, at.text), `"${before[0].text}" opens the page`);
  const paused = before.at(-1);
  const sessionsBefore = count(core, "set_active_tts_id");
  const rendersBefore = core.renders().length;

  await button("Resume reading").click();
  await button("Pause reading").waitFor({ timeout: 5_000 });
  await until(async () => (await starts(page, core)).some((s) => s.sessionId === paused.sessionId && s.ordinal > paused.ordinal), 10_000, "the next sentence started");
  const after = await starts(page, core);
  const resumed = after.slice(before.length);
  // The paused sentence goes on (its audio is scheduled again from the paused place), then the next one.
  assert.deepEqual(resumed.slice(0, 2).map((s) => [s.sessionId, s.ordinal]), [[paused.sessionId, paused.ordinal], [paused.sessionId, paused.ordinal + 1]]);
  assert.equal(squash(resumed[0].selection), squash(paused.text), "the paused sentence is highlighted again");
  assert.equal(count(core, "set_active_tts_id"), sessionsBefore, "no new session on resume");
  const requests = (await trace(page)).filter((e) => e.type === "RENDER_REQUEST" && e.sessionId === paused.sessionId && e.ordinal === paused.ordinal);
  assert.equal(requests.length, 1, "the paused sentence was not rendered again");
  assert.ok(core.renders().slice(rendersBefore).every((r) => r.args.requestId === core.session && r.args.offsetSeconds === 0));
  await button("Pause reading").click();
  assert.deepEqual(errors, []);
  await close();
});

// Reading order of checkpoints and sentences: section first, then sentence.
const order = (c) => [c.sectionIndex, c.sentenceIndex];
const later = (a, b) => a[0] > b[0] || (a[0] === b[0] && a[1] > b[1]);

// Play pressed while the reader turns: the key and the click in one task, so
// that the click comes while a section turn stands on the blank page between
// the two sections.
const turnAndPlay = () => {
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
  const { page, pages } = document.querySelector("foliate-view").renderer;
  document.querySelector('.reader-toolbar button[aria-label="Resume reading"]').click();
  return { page, pages };
};

for (const { book, turn, atOnce } of [
  { book: "long-watch.epub", turn: "a later page of the same section", atOnce: false },
  { book: BOOK, turn: "the next section, with play pressed during the turn", atOnce: true },
]) {
  test(`paging away while paused to ${turn}: play starts a new session at the new page's first sentence`, async () => {
    const core = createFakeTtsCore({ secondsPerSentence: 3, renderMs: 5 });
    const { page, errors, at, button, close } = await readingPage(core, { book });
    await button("Read aloud").click();
    const first = await until(async () => (await starts(page, core))[0], 10_000, "the first sentence started");
    await button("Pause reading").click();
    await button("Resume reading").waitFor({ timeout: 5_000 });
    // The paused place is the book's resume checkpoint until the user pages away.
    const paused = (await starts(page, core)).at(-1);
    const checkpoint = (await checkpoints(page))[book];
    assert.deepEqual(Object.keys(checkpoint ?? {}).sort(), ["sectionIndex", "sentenceIndex", "sentenceText"]);
    assert.equal(checkpoint.sentenceText, paused.text);
    assert.equal(checkpoint.sectionIndex, at.section);
    const sessionsBefore = count(core, "set_active_tts_id");

    const from = await where(page);
    const rendersAtMove = core.renders().length;
    const turned = async () => {
      const w = await where(page);
      // The first relocation of a turn can come before the page's text is known.
      return w && w.cfi !== from.cfi && squash(w.text ?? "") !== "" && w;
    };
    let moved;
    if (atOnce) {
      const during = await page.evaluate(turnAndPlay);
      assert.ok(during.pages > 2 && during.page >= during.pages - 1, `play was pressed between sections (page ${during.page} of ${during.pages})`);
      moved = await until(turned, 10_000, "the page turn");
    } else {
      await page.keyboard.press("ArrowRight");
      moved = await until(turned, 10_000, "the page turn");
      await button("Resume reading").click();
    }
    assert.equal(moved.section === at.section, !atOnce, `the turn goes to ${turn}`);
    const fresh = () => core.renders().slice(rendersAtMove).filter((r) => r.args.requestId === core.session);
    await until(() => count(core, "set_active_tts_id") > sessionsBefore && fresh().length > 0, 10_000, "a render of a new session");
    assert.equal(count(core, "set_active_tts_id"), sessionsBefore + 1, "one new session");
    const opening = fresh()[0].args.text;
    assert.ok(opensPage(opening, moved.text), `first render "${opening}" opens the new page "${squash(moved.text).slice(0, 80)}"`);
    const started = await until(async () => (await starts(page, core)).find((s) => s.sessionId !== first.sessionId), 10_000, "the new page's sentence started");
    assert.equal(started.text, opening);
    assert.equal(squash(started.selection), squash(opening));
    // The book repeats sentences: the place must be the new page's, not the paused one's.
    assert.ok(await page.evaluate((text) => {
      for (const c of document.querySelector("foliate-view").renderer.getContents()) {
        const sel = c.doc.getSelection();
        if (!sel?.rangeCount || sel.toString().replace(/\s+/g, " ").trim() !== text) continue;
        const left = c.doc.defaultView.frameElement.getBoundingClientRect().left + sel.getRangeAt(0).getBoundingClientRect().left;
        return left >= 0 && left < window.innerWidth;
      }
      return false;
    }, squash(opening)), "the first sentence read is on the new page");
    const now = (await checkpoints(page))[book];
    assert.ok(later(order(now), order(checkpoint)), `the new session's checkpoint ${JSON.stringify(now)} is past the paused one ${JSON.stringify(checkpoint)}`);
    await button("Pause reading").click();
    assert.deepEqual(errors, []);
    await close();
  });
}

// The opening section's second sentence: the first visible sentence is the heading before it.
const KEEPER = "The keeper climbed the stairs at dusk, counting each step as he had for thirty years.";

test("a matching resume checkpoint starts reading there; a changed sentence text falls back to the first visible sentence", async () => {
  const checkpoint = { sectionIndex: 0, sentenceIndex: 1, sentenceText: KEEPER };
  const cases = [
    { name: "matching", checkpoint, resumes: true },
    { name: "changed text", checkpoint: { ...checkpoint, sentenceText: `${KEEPER} (revised)` }, resumes: false },
  ];
  for (const c of cases) {
    const core = createFakeTtsCore({ secondsPerSentence: 2, renderMs: 5 });
    const { page, errors, at, button, close } = await readingPage(core, { storage: { ttsResumeCheckpoints: JSON.stringify({ [BOOK]: c.checkpoint }) } });
    assert.equal(at.section, checkpoint.sectionIndex, c.name);
    assert.ok(squash(at.text).includes(KEEPER), `${c.name}: the checkpoint's sentence is on the opening page`);
    await button("Read aloud").click();
    await until(() => core.renders().length >= 1, 10_000, `${c.name}: a render`);
    const text = core.renders()[0].args.text;
    if (c.resumes) assert.equal(text, KEEPER, c.name);
    else assert.ok(text !== KEEPER && opensPage(text, at.text), `${c.name}: "${text}" opens the page`);
    await until(async () => (await starts(page, core)).length >= 1, 10_000, `${c.name}: the first sentence started`);
    assert.equal(squash((await starts(page, core))[0].selection), squash(text), c.name);
    await button("Pause reading").click();
    assert.deepEqual(errors, [], c.name);
    await close();
  }
});

test("with the model missing, the play button opens the download window with live sizes; Stop cancels; ready closes it and reading starts without a second click; \"Models not downloaded\" shows its toast", async () => {
  const core = createFakeTtsCore({ secondsPerSentence: 2, renderMs: 5 });
  let present = false;
  const downloads = [];
  let failRenders = false;
  const handlers = {
    check_tts_models: () => present,
    render_tts_sentence: (args) => {
      if (failRenders) throw "Models not downloaded";
      return core.handlers.render_tts_sentence(args);
    },
    download_tts_models: (args) =>
      new Promise((resolve, reject) => {
        downloads.push({ args, resolve, reject });
      }),
    cancel_tts_model_download: () => {
      downloads.at(-1)?.reject("Download cancelled");
      return null;
    },
  };
  const { page, errors, calls, button, close } = await readingPage(core, { handlers });
  const called = (command) => calls.filter((c) => c.command === command).length;
  const dialog = page.getByRole("dialog", { name: "Downloading TTS Models" });
  const progress = (downloaded, status = "downloading") =>
    emitEvent(page, "tts-download-progress", { file: "model.onnx", downloaded, total: 100 * MB, percent: (100 * downloaded) / (100 * MB), status });

  await button("Read aloud").click();
  await dialog.waitFor({ timeout: 5_000 });
  assert.equal(core.renders().length, 0);
  await dialog.getByRole("button", { name: "Download" }).click();
  await until(() => downloads.length === 1, 5_000, "the download started");
  await progress(12.5 * MB);
  await dialog.getByText("12.5 MB / 100.0 MB").waitFor({ timeout: 5_000 });
  await dialog.getByText("13%").waitFor({ timeout: 5_000 });

  await dialog.getByRole("button", { name: "Stop" }).click();
  await until(() => called("cancel_tts_model_download") === 1, 5_000, "the cancel command");
  await progress(12.5 * MB, "cancelled");
  await dialog.waitFor({ state: "detached", timeout: 5_000 });
  assert.equal(core.renders().length, 0, "nothing read after a cancelled download");
  assert.equal(count(core, "set_active_tts_id"), 0);

  // Again, to the end.
  await button("Read aloud").click();
  await dialog.waitFor({ timeout: 5_000 });
  await dialog.getByRole("button", { name: "Download" }).click();
  await until(() => downloads.length === 2, 5_000, "the second download");
  await progress(60 * MB);
  await dialog.getByText("60.0 MB / 100.0 MB").waitFor({ timeout: 5_000 });
  present = true;
  await progress(100 * MB, "ready");
  await dialog.waitFor({ state: "detached", timeout: 5_000 });
  downloads[1].resolve(null);
  await until(() => core.renders().length >= 1, 10_000, "reading started after the download");
  await button("Pause reading").waitFor({ timeout: 10_000 });
  assert.equal(count(core, "set_active_tts_id"), 1);
  assert.equal(await dialog.count(), 0);
  assert.deepEqual(errors, []);

  // The model goes missing under the session: the next render fails with the core's text.
  failRenders = true;
  const toast = page.locator(".tts-toast[role=alert]");
  await toast.waitFor({ timeout: 10_000 });
  assert.equal((await toast.textContent()).trim(), "Models not downloaded");
  await button("Read aloud").waitFor({ timeout: 10_000 });
  await close();
});

test("a voice download that cannot reach its host says so in plain words, without the address", async () => {
  const core = createFakeTtsCore({ secondsPerSentence: 2, renderMs: 5 });
  // The core's text for an unknown host (its HTTP client's table test pins it).
  const reason = "Download failed: models.pelio.example could not be found (no such host)";
  const handlers = {
    check_tts_models: () => false,
    download_tts_models: () => {
      throw reason;
    },
  };
  const { page, errors, button, close } = await readingPage(core, { handlers });
  const dialog = page.getByRole("dialog", { name: "Downloading TTS Models" });
  await button("Read aloud").click();
  await dialog.waitFor({ timeout: 5_000 });
  await dialog.getByRole("button", { name: "Download" }).click();
  const alert = dialog.getByRole("alert");
  await alert.waitFor({ timeout: 5_000 });
  assert.equal(await alert.textContent(), `Download failed${reason}`);
  assert.doesNotMatch(await dialog.textContent(), /https?:\/\/|GET |\.tar\.bz2/);
  await dialog.getByRole("button", { name: "Retry" }).waitFor({ timeout: 5_000 });
  assert.deepEqual(errors.filter((e) => !e.includes("TTS model download failed:")), []);
  await close();
});
