// Reaction clips in the real window: the engine's recording type, an
// audio-only clip that records to a non-empty MP4 (from a Web Audio tone),
// and the "not available" message when the camera is missing (Xvfb has none).
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

let sandbox;
let session;

before(async () => {
  sandbox = makeSandbox();
  session = await startProgram({ sandbox });
  await session.waitFor("return !!document.querySelector('.app-shell') && !!window.__PELIO_SHARE_TEST__", 30_000);
});

after(async () => {
  await session?.close();
  sandbox?.remove();
});

// Records `ms` of a 440 Hz tone as audio/mp4; answers the clip's size, type
// and the type of its first box.
const TONE_SCRIPT = `
  const done = arguments[arguments.length - 1];
  const [ms] = arguments;
  (async () => {
    const ctx = new AudioContext();
    await ctx.resume();
    const osc = ctx.createOscillator();
    const dest = ctx.createMediaStreamDestination();
    osc.connect(dest);
    osc.start();
    const recorder = new MediaRecorder(dest.stream, { mimeType: "audio/mp4" });
    const chunks = [];
    recorder.ondataavailable = (e) => e.data.size && chunks.push(e.data);
    const stopped = new Promise((r) => (recorder.onstop = r));
    recorder.start();
    await new Promise((r) => setTimeout(r, ms));
    recorder.stop();
    await stopped;
    const blob = new Blob(chunks, { type: recorder.mimeType });
    ctx.close();
    const head = new Uint8Array(await blob.slice(0, 12).arrayBuffer());
    return { size: blob.size, type: blob.type, box: String.fromCharCode(...head.slice(4, 8)) };
  })().then(done, (e) => done({ error: String(e && e.message || e) }));
`;

test("the recorder type is the MP4 that WebKitGTK records", async () => {
  const types = await session.execute(`
    const h = window.__PELIO_SHARE_TEST__;
    return { chosen: h.chooseRecorderMimeType(), supported: h.isReactionRecordingSupported(),
             audioMp4: MediaRecorder.isTypeSupported("audio/mp4"), webm: MediaRecorder.isTypeSupported("video/webm") };`);
  assert.match(types.chosen, /^video\/mp4/);
  assert.equal(types.supported, true);
  assert.equal(types.audioMp4, true);
  assert.equal(types.webm, false);
});

test("an audio-only clip records to a non-empty MP4", async () => {
  const clip = await session.executeAsync(TONE_SCRIPT, [1_500], 30_000);
  assert.equal(clip.error, undefined, clip.error);
  assert.ok(clip.size > 500, `clip of ${clip.size} bytes`);
  assert.equal(clip.box, "ftyp");
  assert.match(clip.type, /^audio\/mp4/);
});

test("with no camera the Camera mode shows the not-available message", async () => {
  await session.execute(`window.__PELIO_SHARE_TEST__.openShareSession(arguments[0]); return true;`, [
    { quote: "Listen.", title: "Sea", author: null, coverUrl: null, cfi: "", dark: true },
  ]);
  await session.waitFor("return !!document.querySelector('[role=dialog][aria-label=\"Share quote\"]')");
  await session.execute(`[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent === "Camera").click(); return true;`);
  const message = await session
    .waitFor("return document.querySelector('.camera-area__error')?.textContent", 20_000)
    .catch(async (error) => assert.fail(`${error.message}; camera area: ${await session.execute("return document.querySelector('.share-preview')?.innerHTML")}`));
  assert.equal(message, "Camera or microphone is not available on this device.");
  assert.equal(await session.execute("return [...document.querySelectorAll('.share-actions button')].map((b) => b.textContent).join()"), "Back to Quote Card");
});
