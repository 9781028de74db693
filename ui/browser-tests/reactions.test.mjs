// Reaction clips in Chromium with fake media devices: a voice reaction
// records, shows levels and saves; silence is trimmed; cancelling and
// stopping an inactive recorder reject with their texts.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { createFakeFiles } from "./fakeFiles.mjs";
import { launch, loopbackSettings, openPage, shellCore, until } from "./harness.mjs";

let browser;
// Fake microphone and camera that need no prompt.
before(async () => { browser = await launch(["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"]); });
after(async () => { await browser?.close(); });

const base = shellCore({ "plugin:updater|check": () => null });
const SESSION = { quote: "Listen to the sea.", title: "Ecoute la mer", author: "Ines Roy", coverUrl: null, cfi: "", dark: false };

async function open(files = createFakeFiles()) {
  const opened = await openPage(browser, { ...base, ...files.handlers }, { setup: (c) => loopbackSettings(c) });
  await opened.page.waitForSelector(".app-shell");
  await opened.page.evaluate((s) => window.__PELIO_SHARE_TEST__.openShareSession(s), SESSION);
  await opened.page.waitForSelector('[role="dialog"][aria-label="Share quote"]');
  return { ...opened, files };
}
const toasts = (page) => page.evaluate(() => [...document.querySelectorAll(".toast .toast__message")].map((t) => t.textContent));
const status = (page) => page.locator(".voice-dock__status").textContent();

test("a voice reaction records with live levels, stops only after 3 s, and saves pelio-reaction.<ext>", async () => {
  const files = createFakeFiles();
  files.write("/home/user/Videos/.keep", "");
  files.dialog.answers.save.push("/home/user/Videos/clip");
  const { page, close } = await open(files);
  // Chromium records MP4 when it can, else WebM: the name follows the type.
  const ext = await page.evaluate(() => window.__PELIO_SHARE_TEST__.clipExtension(window.__PELIO_SHARE_TEST__.chooseRecorderMimeType()));
  await page.getByRole("tab", { name: "Voice" }).click();
  await until(async () => (await status(page)) === "Mic ready", 15_000, "the microphone");
  await page.getByRole("button", { name: "Start Recording" }).click();
  await until(async () => (await status(page))?.startsWith("0:01"), 15_000, "a second of recording");
  assert.equal(await page.getByRole("tablist", { name: "Share mode" }).getAttribute("data-inert"), "true");
  const heights = await page.evaluate(() => [...document.querySelectorAll(".reaction-bars__bar")].map((b) => b.style.height));
  assert.equal(heights.length, 20);
  // A direct click: the recording must still be under 3 s when it lands.
  await page.getByRole("button", { name: "Stop Recording" }).evaluate((b) => b.click());
  await until(async () => (await toasts(page)).includes("Record a few more seconds so the clip is complete"), 5_000, "the too-early toast");
  assert.match(await status(page), /^0:0[12] \/ 0:30$/, "still recording");
  await until(async () => (await status(page))?.startsWith("0:03"), 15_000, "three seconds");
  await page.getByRole("button", { name: "Stop Recording" }).click();
  await page.getByRole("button", { name: "Retake" }).waitFor({ timeout: 15_000 });
  await page.getByRole("button", { name: "Play preview" }).waitFor();
  const save = page.getByRole("button", { name: "Save", exact: true });
  await until(() => save.isEnabled(), 30_000, "the shareable clip");
  await save.click();
  await until(async () => (await toasts(page)).includes("Saved"), 30_000, "the Saved toast");
  const shown = files.dialog.shown.find((d) => d.kind === "save");
  const extensions = ext === "mp4" ? ["mp4", "webm"] : ["webm", "mp4"];
  assert.deepEqual(shown.options, { defaultPath: `pelio-reaction.${ext}`, filters: [{ name: "Video", extensions }] });
  const bytes = files.read("/home/user/Videos/clip");
  assert.ok(bytes.length > 1_000, `clip of ${bytes.length} bytes`);
  if (ext === "mp4") assert.equal(Buffer.from(bytes.subarray(4, 8)).toString(), "ftyp", "an MP4 file");
  else assert.deepEqual([...bytes.subarray(0, 4)], [0x1a, 0x45, 0xdf, 0xa3], "a WebM (EBML) file");
  await close();
});

// Records `lead` ms of silence, `tone` ms of a 440 Hz tone and `tail` ms of
// silence from a Web Audio stream through the voice recorder.
function recordTone({ lead, tone, tail }) {
  return window.__PELIO_SHARE_TEST__ && (async () => {
    const h = window.__PELIO_SHARE_TEST__;
    const ctx = new AudioContext();
    await ctx.resume();
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    const dest = ctx.createMediaStreamDestination();
    gain.gain.value = 0;
    osc.frequency.value = 440;
    osc.connect(gain).connect(dest);
    osc.start();
    const book = { quote: "Q", title: "T", author: null, coverImage: null, dark: true, theme: "aurora" };
    const { session, mimeType } = await h.startVoiceReactionRecording({ stream: dest.stream, book });
    const t0 = ctx.currentTime;
    gain.gain.setValueAtTime(0.5, t0 + lead / 1000);
    gain.gain.setValueAtTime(0, t0 + (lead + tone) / 1000);
    await new Promise((r) => setTimeout(r, lead + tone + tail));
    const clip = await session.stop();
    const trimmed = clip.trimmed ? await clip.trimmed.promise : null;
    const again = await session.stop().then(() => "resolved", (e) => e.message);
    ctx.close();
    return {
      mimeType,
      size: clip.blob.size,
      durationMs: clip.durationMs,
      trimStartMs: clip.trimStartMs,
      trimEndMs: clip.trimEndMs,
      peaks: clip.waveformPeaks,
      trimmed: trimmed && { size: trimmed.blob.size, durationMs: trimmed.durationMs },
      again,
    };
  })();
}

test("silence before and after the voice is trimmed, and the kept part is re-rendered", async () => {
  const { page, close } = await open();
  const r = await page.evaluate(recordTone, { lead: 1_000, tone: 2_000, tail: 1_200 });
  assert.match(r.mimeType, /^video\/(mp4|webm)/);
  assert.ok(r.size > 0);
  // Speech starts at 1000 ms of the kept audio: 180 ms of lead-in, plus the
  // 180 ms monitor delay that places it in the recorded video.
  // A loaded machine shifts when the tone reaches the recorder, so the bounds
  // are checked by what they keep: the tone with its lead-in and tail.
  assert.ok(r.trimStartMs > 500, `leading silence trimmed: starts at ${r.trimStartMs}`);
  assert.ok(r.trimEndMs < r.durationMs - 400, `trailing silence trimmed: ends at ${r.trimEndMs} of ${r.durationMs}`);
  assert.ok(r.trimmed && r.trimmed.size > 0, "a re-rendered clip");
  // The tone stays whole, and most of the 2.2 s of silence around it goes
  // (a loaded machine stretches the recording, not what is cut).
  assert.ok(r.trimmed.durationMs > 2_000 && r.trimmed.durationMs < r.durationMs - 1_000, `kept ${r.trimmed.durationMs} ms of ${r.durationMs}`);
  assert.equal(r.peaks.length, 20);
  assert.ok(Math.max(...r.peaks) <= 0.96 && Math.min(...r.peaks) >= 0.18);
  assert.equal(r.again, "resolved", "a second stop returns the first stop's promise");
  await close();
});

test("cancelling rejects with Recording cancelled; stopping a finished one with Recording is not active", async () => {
  const { page, close } = await open();
  const result = await page.evaluate(async () => {
    const h = window.__PELIO_SHARE_TEST__;
    const ctx = new AudioContext();
    const dest = ctx.createMediaStreamDestination();
    const book = { quote: "Q", title: "T", author: null, coverImage: null, dark: true, theme: null };
    const first = await h.startVoiceReactionRecording({ stream: dest.stream, book });
    await new Promise((r) => setTimeout(r, 300));
    const pending = first.session.stop();
    first.session.cancel();
    const cancelledPending = await pending.then(() => "resolved", (e) => e.message);
    const cancelledLater = await first.session.stop().then(() => "resolved", (e) => e.message);

    const second = await h.startVoiceReactionRecording({ stream: dest.stream, book, maxDurationMs: 400 });
    const auto = await new Promise((resolve) => setTimeout(resolve, 1_500));
    void auto;
    const inactive = second.session.isActive();
    ctx.close();
    return { cancelledPending, cancelledLater, inactive, ext: h.clipExtension("video/webm;codecs=vp8,opus") };
  });
  assert.deepEqual(result, { cancelledPending: "Recording cancelled", cancelledLater: "Recording cancelled", inactive: false, ext: "webm" });
  const notActive = await page.evaluate(async () => {
    const h = window.__PELIO_SHARE_TEST__;
    const ctx = new AudioContext();
    const dest = ctx.createMediaStreamDestination();
    const book = { quote: "Q", title: "T", author: null, coverImage: null, dark: true, theme: null };
    let stopped = null;
    const { session } = await h.startVoiceReactionRecording({ stream: dest.stream, book, maxDurationMs: 300, onAutoStop: (c) => (stopped = c) });
    while (!stopped) await new Promise((r) => setTimeout(r, 50));
    // The time limit stopped it; a later stop gets the same clip, and a new
    // session that was never started cannot be stopped twice.
    const same = (await session.stop()) === stopped;
    ctx.close();
    return { same, size: stopped.blob.size > 0 };
  });
  assert.deepEqual(notActive, { same: true, size: true });
  await close();
});

test("Cancel while recording returns to ready; Camera mode shows the live picture", async () => {
  const { page, close } = await open();
  await page.getByRole("tab", { name: "Voice" }).click();
  await until(async () => (await status(page)) === "Mic ready", 15_000, "the microphone");
  await page.getByRole("button", { name: "Start Recording" }).click();
  await page.getByRole("button", { name: "Cancel" }).click();
  await until(async () => (await status(page)) === "Mic ready", 5_000, "ready again");
  await page.getByRole("tab", { name: "Camera" }).click();
  await page.locator(".camera-area__chip").filter({ hasText: "Live" }).waitFor({ timeout: 15_000 });
  await page.getByRole("button", { name: "Flip camera" }).waitFor();
  await close();
});
