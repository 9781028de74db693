import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { createFakeTtsCore } from "./fakeTtsCore.mjs";
import { launch, openPage } from "./harness.mjs";
import { loadReadAloud } from "./readAloudBundle.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

async function readAloudPage(handlers = {}) {
  const opened = await openPage(browser, handlers);
  await opened.page.waitForSelector(".app-shell");
  await loadReadAloud(opened.page);
  return opened;
}

test("Chromium's sentence segmenter gives exact offsets and live ranges", async () => {
  const { page, errors, close } = await readAloudPage();
  const got = await page.evaluate(() => {
    const { segmentTextSentences, findSentenceRanges, coalesceShortTtsSentences } = window.PelioReadAloud;
    const texts = ["Mr. Smith went home. He slept.", "Go now! “and never come back,” she said.", "Hmr. Next one.", "One. 2"];
    const table = texts.map((t) => segmentTextSentences(t).map((s) => [s.text, s.startOffset, s.endOffset, t.slice(s.startOffset, s.endOffset) === s.text]));
    const host = document.createElement("section");
    host.innerHTML = "<p>Short one. <i>Tiny.</i></p>\n<p>Another short one.</p>";
    document.body.append(host);
    const body = document.createRange();
    body.selectNodeContents(host);
    const first = findSentenceRanges(segmentTextSentences(body.toString()), body, 0);
    const second = findSentenceRanges(segmentTextSentences("Next section."), (() => {
      const r = document.createRange();
      r.selectNodeContents(host.querySelector("i"));
      return r;
    })(), 1);
    const merged = coalesceShortTtsSentences([...first, ...second]);
    return { table, ranges: first.map((s) => s.range?.toString()), merged: merged.map((s) => [s.text, s.sectionIndex, s.sectionSentenceIndex, s.range?.toString() ?? null]) };
  });
  assert.deepEqual(got.table, [
    [["Mr. Smith went home.", 0, 20, true], ["He slept.", 21, 30, true]],
    [["Go now! “and never come back,” she said.", 0, 40, true]],
    [["Hmr.", 0, 4, true], ["Next one.", 5, 14, true]],
    [["One.", 0, 4, true]],
  ]);
  assert.deepEqual(got.ranges, ["Short one.", "Tiny.", "Another short one."]);
  assert.deepEqual(got.merged[0], ["Short one. Tiny. Another short one.", 0, 0, "Short one. Tiny.\nAnother short one."]);
  assert.equal(got.merged[1][1], 1, "sentences of another section are never merged in");
  assert.deepEqual(errors, []);
  await close();
});

test("Web Audio queue: back to back, pause and resume from the offset, re-buffering, invalid chunks", async () => {
  const { page, errors, close } = await readAloudPage();
  const got = await page.evaluate(async () => {
    const { WebAudioQueue } = window.PelioReadAloud;
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const chunk = (index, seconds, rate = 24000) => ({
      requestId: 1,
      sentenceIndex: index,
      sampleRate: rate,
      samples: new Int16Array(Math.round(seconds * rate)).fill(1000),
      text: `s${index}`,
    });
    const watch = (queue) => {
      const log = [];
      queue.onSentenceScheduled = (i, s) => log.push(["scheduled", i, s.startAt, s.endAt]);
      queue.onSentenceStart = (i) => (log.push(["start", i]), true);
      queue.onSentenceEnd = (i) => log.push(["end", i]);
      queue.onSentenceCancel = (i) => log.push(["cancel", i]);
      queue.onQueueReady = () => (log.push(["ready"]), queue.play());
      queue.onBufferingChange = (b) => log.push(["buffering", b]);
      queue.onComplete = () => log.push(["complete"]);
      queue.onError = (e) => log.push(["error", e.message]);
      return log;
    };
    const out = {};

    // 1. Back to back; the third waits for the first to end (horizon 2).
    {
      const q = new WebAudioQueue({ bufferThreshold: 2, horizon: 2 });
      const log = watch(q);
      await q.activate();
      out.contextState = q.audioTime >= 0;
      q.addChunk(chunk(0, 0.3));
      q.addChunk(chunk(1, 0.3));
      q.addChunk(chunk(2, 0.3));
      const scheduledBeforeEnd = log.filter((e) => e[0] === "scheduled").map((e) => e[1]);
      q.markComplete();
      const t0 = performance.now();
      while (!log.some((e) => e[0] === "complete") && performance.now() - t0 < 5000) await sleep(20);
      const sched = log.filter((e) => e[0] === "scheduled");
      out.backToBack = {
        scheduledBeforeEnd,
        gaps: [sched[1][2] - sched[0][3], sched[2][2] - sched[1][3]],
        thirdAfterFirstEnd: log.findIndex((e) => e[0] === "scheduled" && e[1] === 2) > log.findIndex((e) => e[0] === "end" && e[1] === 0),
        order: log.filter((e) => e[0] === "start" || e[0] === "end" || e[0] === "complete").map((e) => e.join(":")),
      };
      q.clear();
    }

    // 2. Pause 0.8 s into a 2-second sentence (itself resumed at 0.5 s of unsped audio, rate 1.5) and resume.
    {
      const q = new WebAudioQueue({ bufferThreshold: 1, horizon: 2 });
      const log = watch(q);
      await q.activate();
      q.addChunk({ ...chunk(0, 2), playbackRate: 1.5, sourceOffsetSeconds: 0.5 });
      q.addChunk(chunk(1, 0.5));
      const first = log.find((e) => e[0] === "scheduled");
      while (q.audioTime < first[2] + 0.8) await sleep(5);
      q.pause();
      const paused = q.sourcePositionSeconds(0);
      const pauseState = q.pauseState;
      await sleep(300);
      const before = log.length;
      q.resume();
      const again = log.slice(before).filter((e) => e[0] === "scheduled");
      out.pause = {
        paused,
        pauseState,
        cancelled: log.filter((e) => e[0] === "cancel").map((e) => e[1]),
        resumedLength: again[0][3] - again[0][2],
        resumedNextGap: again[1][2] - again[0][3],
        resumedIndexes: again.map((e) => e[1]),
      };
      q.clear();
    }

    // 3. After running dry, nothing plays until 8 s or 12 sentences are buffered.
    {
      const q = new WebAudioQueue({ bufferThreshold: 1, horizon: 2 });
      const log = watch(q);
      await q.activate();
      q.addChunk(chunk(0, 0.1, 8000));
      const t0 = performance.now();
      while (!log.some((e) => e[0] === "buffering" && e[1] === true) && performance.now() - t0 < 3000) await sleep(10);
      const count = () => log.filter((e) => e[0] === "scheduled").length;
      for (let i = 1; i <= 7; i++) q.addChunk(chunk(i, 1, 8000));
      const afterSeven = count();
      q.addChunk(chunk(8, 1, 8000));
      const afterEight = count();
      q.stop();
      q.clearQueuedAudio();
      // Same rule by count: 12 short sentences.
      q.play();
      q.addChunk(chunk(20, 0.05, 8000));
      const t1 = performance.now();
      while (log.filter((e) => e[0] === "buffering" && e[1] === true).length < 2 && performance.now() - t1 < 3000) await sleep(10);
      const base = count();
      for (let i = 21; i < 32; i++) q.addChunk(chunk(i, 0.05, 8000));
      const afterEleven = count() - base;
      q.addChunk(chunk(32, 0.05, 8000));
      const afterTwelve = count() - base;
      out.rebuffer = { afterSeven: afterSeven - 1, afterEight: afterEight - 1, afterEleven, afterTwelve, bufferingOff: log.filter((e) => e[0] === "buffering" && e[1] === false).length };
      q.clear();
    }

    // 4. Invalid chunks.
    {
      const q = new WebAudioQueue({ bufferThreshold: 1 });
      const log = watch(q);
      q.addChunk({ ...chunk(0, 0), samples: new Int16Array(0) });
      q.addChunk({ ...chunk(1, 0.1), sampleRate: 0 });
      out.invalid = { errors: log.filter((e) => e[0] === "error").map((e) => e[1]), buffered: q.bufferedCount };
      q.clear();
    }
    return out;
  });

  assert.deepEqual(got.backToBack.scheduledBeforeEnd, [0, 1]);
  for (const gap of got.backToBack.gaps) assert.ok(Math.abs(gap) < 1e-6, `gap ${gap}`);
  assert.equal(got.backToBack.thirdAfterFirstEnd, true);
  // Start timers may run ahead of the previous sentence's end event; each kind stays in order.
  assert.deepEqual(got.backToBack.order.filter((e) => e.startsWith("start")), ["start:0", "start:1", "start:2"]);
  assert.deepEqual(got.backToBack.order.filter((e) => e.startsWith("end")), ["end:0", "end:1", "end:2"]);
  assert.equal(got.backToBack.order.at(-1), "complete");

  // 0.5 + 0.8 × 1.5 = 1.7 s into the unsped sentence.
  assert.ok(Math.abs(got.pause.paused - 1.7) < 0.08, `paused at ${got.pause.paused}`);
  assert.deepEqual(got.pause.pauseState, { sentenceIndex: 0 });
  assert.deepEqual(got.pause.cancelled, [0, 1]);
  assert.ok(Math.abs(got.pause.resumedLength - 1.2) < 0.06, `resumed length ${got.pause.resumedLength}`);
  assert.ok(Math.abs(got.pause.resumedNextGap) < 1e-6);
  assert.deepEqual(got.pause.resumedIndexes, [0, 1]);

  assert.deepEqual(got.rebuffer, { afterSeven: 0, afterEight: 2, afterEleven: 0, afterTwelve: 2, bufferingOff: 2 });
  assert.deepEqual(got.invalid, { errors: ["TTS returned an invalid sentence artifact", "TTS returned an invalid sentence artifact"], buffered: 0 });
  assert.deepEqual(errors, []);
  await close();
});

// The page side of a desktop session: coordinator, Web Audio queue and render client over the fake core.
async function installSession(page) {
  await page.evaluate(() => {
    const { TtsSessionCoordinator, TtsRenderClient } = window.PelioReadAloud;
    const coordinator = new TtsSessionCoordinator();
    const client = new TtsRenderClient();
    const events = [];
    coordinator.subscribe((e) => {
      if (e.type === "STATE_CHANGED") return;
      const requests = events.filter((x) => x.type === "RENDER_REQUEST").length;
      events.push({ type: e.type, ordinal: e.ordinal, error: e.error?.message, frames: e.chunk?.samples.length, requests });
    });
    const source = (n) =>
      Array.from({ length: n }, (_, i) => ({ text: `Sentence number ${i}.`, startOffset: i * 30, endOffset: i * 30 + 19, range: null, sectionIndex: 0, sectionSentenceIndex: i }));
    window.__session = {
      coordinator,
      client,
      events,
      async start({ count, rate, offsetSeconds = 0 }) {
        coordinator.setPlaybackRate(rate);
        coordinator.play({ engine: "downloaded", source: source(count), volume: 0.2, playbackBackend: "web-audio" });
        await client.newSession();
        const adapter = client.createAdapter({
          modelId: "tavlin_en_35m",
          speakerId: 0,
          playbackRate: rate,
          startOrdinal: 0,
          startOffsetSeconds: offsetSeconds,
          refillSource: async () => coordinator.markEndOfBook(),
        });
        await coordinator.startDownloadedRendering({ startIndex: 0, adapter });
      },
      async stop() {
        coordinator.stop();
        await client.newSession();
      },
      count: (type) => events.filter((e) => e.type === type).length,
    };
  });
}

test("desktop session over the fake core: look-ahead, one render in flight, frames shortened by the rate", async () => {
  // 3-second sentences; the first lasts 6 s so that a busy machine still renders all look-ahead before it ends.
  const core = createFakeTtsCore({ secondsPerSentence: (text) => (text === "Sentence number 0." ? 6 : 3), renderMs: 5 });
  const { page, errors, close } = await readAloudPage(core.handlers);
  await installSession(page);
  const got = await page.evaluate(async () => {
    const s = window.__session;
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    await s.start({ count: 30, rate: 1 });
    let atFirstEnd = null;
    const t0 = performance.now();
    while (performance.now() - t0 < 12000) {
      if (atFirstEnd === null && s.count("AUDIO_NATURAL_END") >= 1) atFirstEnd = s.events.find((e) => e.type === "AUDIO_NATURAL_END").requests;
      if (s.count("RENDER_REQUEST") >= 20 && atFirstEnd !== null) break;
      await sleep(5);
    }
    const firstFrames = s.events.find((e) => e.type === "RENDER_COMPLETE").frames;
    const phase = s.coordinator.snapshot.phase;
    await s.stop();
    s.events.length = 0;
    await s.start({ count: 40, rate: 2, offsetSeconds: 1 });
    const t1 = performance.now();
    while (s.count("RENDER_COMPLETE") < 2 && performance.now() - t1 < 5000) await sleep(10);
    const fast = { frames: s.events.filter((e) => e.type === "RENDER_COMPLETE").slice(0, 2).map((e) => e.frames) };
    await s.stop();
    return { atFirstEnd, afterFirstEnd: s.count("RENDER_REQUEST"), firstFrames, phase, fast, errors: s.events.filter((e) => e.type === "PLAYBACK_ERROR") };
  });
  assert.equal(got.atFirstEnd, 19);
  assert.equal(got.firstFrames, 6 * 24000);
  assert.equal(got.phase, "PLAYING");
  assert.deepEqual(got.fast.frames, [(5 * 24000) / 2, (3 * 24000) / 2]);
  assert.deepEqual(got.errors, []);
  const renders = core.renders();
  assert.equal(core.maxInFlight(), 1);
  assert.ok(renders.every((r) => r.inFlight === 1));
  // Requests carry the session number, a running token, the rate and the offset only for the first sentence.
  const sessions = core.log.filter((e) => e.command === "set_active_tts_id").map((e) => e.result);
  assert.deepEqual(sessions, [1, 2, 3, 4]);
  const second = renders.filter((r) => r.args.requestId === 3);
  assert.deepEqual(second.slice(0, 2).map((r) => [r.args.playbackRate, r.args.offsetSeconds]), [[2, 1], [2, 0]]);
  const tokens = renders.map((r) => r.args.renderToken);
  assert.deepEqual(tokens, tokens.map((_, i) => i + 1));
  assert.deepEqual(errors, []);
  await close();
});

test("a stale reply after stop and restart is dropped, and in-flight renders are cancelled", async () => {
  const core = createFakeTtsCore({ secondsPerSentence: 0.5, renderMs: 400 });
  const { page, errors, close } = await readAloudPage(core.handlers);
  await installSession(page);
  const got = await page.evaluate(async () => {
    const s = window.__session;
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    await s.start({ count: 5, rate: 1 });
    await sleep(100);
    const tokensInFlight = s.client.inFlightTokens;
    await s.stop();
    await s.start({ count: 5, rate: 1 });
    await sleep(1300);
    return {
      tokensInFlight,
      completes: s.events.filter((e) => e.type === "RENDER_COMPLETE").map((e) => e.ordinal),
      errors: s.events.filter((e) => e.type === "PLAYBACK_ERROR").map((e) => e.error),
    };
  });
  assert.deepEqual(got.tokensInFlight, [1]);
  assert.deepEqual(got.errors, []);
  // Only the new session's sentences reached the queue, in order.
  assert.deepEqual(got.completes, got.completes.map((_, i) => i));
  assert.ok(got.completes.length >= 2);
  const cancels = core.log.filter((e) => e.command === "cancel_tts_render").map((e) => e.args.renderToken);
  assert.deepEqual(cancels, [1]);
  const first = core.renders()[0];
  assert.equal(first.args.requestId, 1);
  assert.deepEqual(errors, []);
  await close();
});

test("media-element queue plays sentences one after another and resumes from the paused offset", async () => {
  const { page, errors, close } = await readAloudPage();
  const got = await page.evaluate(async () => {
    const { AudioQueue } = window.PelioReadAloud;
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const q = new AudioQueue(2);
    const log = [];
    q.onSentenceStart = (i) => (log.push(`start ${i}`), true);
    q.onSentenceEnd = (i) => log.push(`end ${i}`);
    q.onSentenceCancel = (i) => log.push(`cancel ${i}`);
    q.onQueueReady = () => (log.push("ready"), q.play());
    q.onComplete = () => log.push("complete");
    q.onError = (e) => log.push(`error ${e.message}`);
    await q.activate();
    const player = document.querySelector("audio[data-pelio-tts-player]");
    const attrs = [player?.getAttribute("aria-hidden"), player?.hidden];
    const chunk = (i, seconds) => ({ requestId: 1, sentenceIndex: i, sampleRate: 24000, samples: new Int16Array(seconds * 24000).fill(500), text: `s${i}` });
    q.addChunk(chunk(0, 1));
    q.addChunk(chunk(1, 0.3));
    q.markComplete();
    const t0 = performance.now();
    while (q.playedSeconds < 0.5 && performance.now() - t0 < 4000) await sleep(10);
    q.pause();
    const paused = q.sourcePositionSeconds(0);
    q.resume();
    while (!log.includes("complete") && performance.now() - t0 < 8000) await sleep(20);
    q.clear();
    return { attrs, paused, log, removed: document.querySelector("audio[data-pelio-tts-player]") === null };
  });
  assert.deepEqual(got.attrs, ["true", true]);
  assert.ok(got.paused >= 0.45 && got.paused < 0.9, `paused at ${got.paused}`);
  assert.deepEqual(got.log, ["ready", "start 0", "cancel 0", "start 0", "end 0", "start 1", "end 1", "complete"]);
  assert.equal(got.removed, true);
  assert.deepEqual(errors, []);
  await close();
});
