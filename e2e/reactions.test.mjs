// Reaction clips in the real window: the engine's recording type, an
// audio-only clip that records to a non-empty MP4 (from a Web Audio tone), a
// voice and a camera reaction (the card drawn on a canvas, captured with the
// tone as the voice) that record to MP4s with a picture, and the "not available"
// message when the camera is missing (Xvfb has none).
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
    return { chosen: h.chooseRecorderMimeType(), voice: h.chooseRecorderMimeType(1080, 1350),
             supported: h.isReactionRecordingSupported(),
             audioMp4: MediaRecorder.isTypeSupported("audio/mp4"), webm: MediaRecorder.isTypeSupported("video/webm") };`);
  assert.match(types.chosen, /^video\/mp4/);
  // The engine's own H.264 level for a clip 1,080 px wide, not level 3.0.
  assert.equal(types.voice, "video/mp4");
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

// Records a voice or camera reaction for `ms` (or longer, see below), with a 440 Hz tone standing in
// for the microphone and, for the camera, a drawn canvas for the camera's
// picture; answers the clip's type, size and bytes (base64).
const RECORD_SCRIPT = `
  const done = arguments[arguments.length - 1];
  const [mode, ms] = arguments;
  (async () => {
    const h = window.__PELIO_SHARE_TEST__;
    const ctx = new AudioContext();
    await ctx.resume();
    const osc = ctx.createOscillator();
    const mic = ctx.createMediaStreamDestination();
    osc.connect(mic);
    osc.start();
    const book = { quote: "The sea remembers.", title: "Tides", author: "A. Shore", coverImage: null, dark: false };
    let stream = mic.stream;
    let painting = 0;
    if (mode === "camera") {
      const camera = document.createElement("canvas");
      camera.width = 640;
      camera.height = 360;
      const g = camera.getContext("2d");
      let hue = 0;
      painting = setInterval(() => {
        g.fillStyle = "hsl(" + (hue += 12) + ",60%,50%)";
        g.fillRect(0, 0, 640, 360);
      }, 33);
      stream = new MediaStream([...camera.captureStream(30).getVideoTracks(), ...mic.stream.getAudioTracks()]);
    }
    const start = mode === "camera" ? h.startReactionRecording : h.startVoiceReactionRecording;
    let ticks = 0;
    const { session, mimeType } = await start({ stream, book, onTick: () => ticks++ });
    // Frames are drawn on animation frames, which a loaded machine slows
    // down: record for ms, and on until 30 frames are drawn (20 s at most).
    const began = performance.now();
    while ((performance.now() - began < ms || ticks < 30) && performance.now() - began < 20000)
      await new Promise((r) => setTimeout(r, 100));
    const clip = await session.stop().catch((e) => ({ error: e.message + " (" + ticks + " frames drawn)" }));
    if (clip.error) return clip;
    clip.trimmed?.cancel();
    clearInterval(painting);
    stream.getTracks().forEach((t) => t.stop());
    osc.stop();
    ctx.close();
    const bytes = new Uint8Array(await clip.blob.arrayBuffer());
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { chosen: mimeType, type: clip.mimeType, extension: clip.extension, size: bytes.length, base64: btoa(binary) };
  })().then(done, (e) => done({ error: String(e && e.message || e) }));
`;

// The ISO BMFF boxes of `bytes` as paths ("moov/trak/mdia/hdlr"), with each
// track's handler ("hdlr:vide") and sample entries ("stsd:avc1").
function boxPaths(bytes) {
  const containers = new Set(["moov", "trak", "mdia", "minf", "stbl", "moof", "traf", "mvex", "edts"]);
  const found = [];
  const walk = (start, end, prefix) => {
    for (let at = start; at + 8 <= end; ) {
      let size = bytes.readUInt32BE(at);
      const type = bytes.toString("latin1", at + 4, at + 8);
      let header = 8;
      if (size === 1) {
        size = Number(bytes.readBigUInt64BE(at + 8));
        header = 16;
      } else if (size === 0) size = end - at;
      if (size < header || at + size > end) break;
      const path = prefix ? `${prefix}/${type}` : type;
      found.push(path);
      if (containers.has(type)) walk(at + header, at + size, path);
      if (type === "hdlr") found.push(`hdlr:${bytes.toString("latin1", at + header + 8, at + header + 12)}`);
      if (type === "stsd") walk(at + header + 8, at + size, "stsd:");
      at += size;
    }
  };
  walk(0, bytes.length, "");
  return found.map((p) => p.replace("stsd:/", "stsd:"));
}

for (const mode of ["voice", "camera"]) {
  test(`a ${mode} reaction records to an MP4 with an H.264 picture and an AAC voice`, async () => {
    const clip = await session.executeAsync(RECORD_SCRIPT, [mode, 2_500], 40_000);
    assert.equal(clip.error, undefined, clip.error);
    assert.equal(clip.chosen, "video/mp4");
    assert.match(clip.type, /^video\/mp4/);
    assert.equal(clip.extension, "mp4");
    assert.ok(clip.size > 1_000, `clip of ${clip.size} bytes`);
    const boxes = boxPaths(Buffer.from(clip.base64, "base64"));
    assert.equal(boxes[0], "ftyp");
    for (const box of ["moov/trak/mdia/minf/stbl/stsd", "hdlr:vide", "stsd:avc1", "hdlr:soun", "stsd:mp4a", "mdat"]) {
      assert.ok(boxes.includes(box), `no ${box} in ${boxes.join(" ")}`);
    }
  });
}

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
