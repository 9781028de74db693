// @vitest-environment jsdom
import { afterEach, describe, expect, test } from "vitest";
import { currentBookIdAtom, foliateViewAtom, isSpokenSentenceSelection, readerVisibleAtom } from "../../reader";
import { setHistoryContext, type HistoryContext } from "../../connected";
import { NO_AUDIO_DEVICE_NOTICE, TtsDriver, ttsVisibleTextAtom, type TraceRecorder, type TtsDriverEnv } from "./driver";
import { FakeQueue, FakeView, createFakeCore, flush, newStore, type SectionFixture } from "../testing/driverTestKit";
import {
  ttsErrorAtom,
  ttsNoticeAtom,
  ttsPlaybackRateAtom,
  ttsReadingAwayAtom,
  ttsRenderSpeedAtom,
  ttsResumeCheckpointsAtom,
  ttsSettingsAtom,
  ttsStatusAtom,
  ttsVoicePreviewsPlayingAtom,
} from "../voices/settings";

// Tavlin does not merge short sentences, so every sentence is one render.
const TAVLIN = { modelId: "tavlin_en_35m", speakerId: 0, highlightEnabled: true };

const CHAPTER_ONE =
  "<p>The keeper climbed the stairs. He lit the lamp at dusk.</p>\n" +
  "<p>Ships passed in the night. The light turned slowly.</p>\n" +
  "<p>Morning came grey and cold. He slept until noon.</p>";
const CHAPTER_TWO = "<p>A letter arrived by boat. It was from his sister.</p>";

let disposers: (() => void)[] = [];
afterEach(() => {
  for (const d of disposers.splice(0)) d();
  document.body.innerHTML = "";
});

function setup(sections: SectionFixture[] = [CHAPTER_ONE, CHAPTER_TWO], settings: Record<string, unknown> = TAVLIN, env: Partial<TtsDriverEnv> = {}) {
  const store = newStore();
  store.set(ttsSettingsAtom, settings);
  store.set(currentBookIdAtom, "book-1");
  const core = createFakeCore();
  const queues: FakeQueue[] = [];
  const tracked: { name: string; data: Record<string, unknown> }[] = [];
  let now = 10_000;
  const traces: Record<string, unknown>[] = [];
  let traceFactory: ((id: string) => TraceRecorder) | undefined;
  const listened: [number, HistoryContext | null][] = [];
  const driver = new TtsDriver({
    store,
    invoke: core.invoke,
    now: () => now,
    wallNow: () => 1_700_000_000_000 + now,
    track: (name, data) => tracked.push({ name, data }),
    queueFactories: {
      webAudio: () => {
        const q = new FakeQueue();
        queues.push(q);
        return q;
      },
    },
    recordListening: (from, to, context) => listened.push([(to - from) / 1000, context]),
    traceFactory: () => traceFactory,
    ...env,
  });
  disposers.push(driver.attach());
  const view = new FakeView(sections);
  store.set(foliateViewAtom, view);
  view.show(0, 0);
  return {
    store,
    core,
    driver,
    view,
    tracked,
    traces,
    listened,
    queue: () => queues[queues.length - 1],
    queues,
    advance: (ms: number) => {
      now += ms;
    },
    useTrace: (recorder: Partial<TraceRecorder> = {}) => {
      traceFactory = (id) => ({ emit: (e) => traces.push({ ...e, id }), flush: () => traces.push({ type: "FLUSH" }), ...recorder });
    },
  };
}

async function playAndStart(t: ReturnType<typeof setup>) {
  await t.driver.play();
  await flush();
  expect(t.queue().startNext()).toBe(true);
  await flush();
}

describe("starting a session", () => {
  test("one new session before any render; the first render is the first visible sentence with rate 1 and offset 0", async () => {
    const t = setup();
    t.view.show(0, 1);
    await t.driver.play();
    await flush();
    const commands = t.core.calls.map((c) => c.command);
    expect(commands.filter((c) => c === "set_active_tts_id")).toHaveLength(1);
    expect(commands.indexOf("set_active_tts_id")).toBeLessThan(commands.indexOf("render_tts_sentence"));
    const renders = t.core.renders();
    expect(renders[0]).toMatchObject({ text: "Ships passed in the night.", requestId: 1, playbackRate: 1, offsetSeconds: 0, modelId: "tavlin_en_35m", sid: 0 });
    const tokens = renders.map((r) => r.renderToken as number);
    expect(tokens.length).toBeGreaterThan(2);
    expect(tokens).toEqual([...tokens].sort((a, b) => a - b));
    expect(new Set(renders.map((r) => r.requestId))).toEqual(new Set([1]));
    expect(t.store.get(ttsStatusAtom)).toBe("buffering");
    expect(t.queue().startNext()).toBe(true);
    expect(t.store.get(ttsStatusAtom)).toBe("playing");
    expect(t.view.selectionText()).toBe("Ships passed in the night.");
  });

  test("a user's selection starts reading at its start; the spoken-sentence highlight does not count as one", async () => {
    const t = setup();
    t.view.selectText(0, 34, 41); // "lit the" inside the second sentence
    await t.driver.play();
    await flush();
    expect(t.core.renders()[0].text).toBe("lit the lamp at dusk.");
    expect(t.store.get(ttsResumeCheckpointsAtom)["book-1"]).toBeUndefined();

    // The highlight is a selection, but a new start after a stop reads from the page, not from it.
    t.queue().startNext();
    await flush();
    await t.driver.stop();
    t.view.show(0, 0);
    const doc = t.view.shown!.doc;
    const sel = doc.getSelection()!;
    const r = doc.createRange();
    r.selectNodeContents(doc.querySelector("p")!.firstChild!);
    r.setEnd(r.startContainer, 30);
    sel.addRange(r);
    expect(sel.toString()).toBe("The keeper climbed the stairs.");
    // Registered as the highlight: not the user's.
    const { markSpokenSentenceSelection } = await import("../../reader");
    markSpokenSentenceSelection(doc, r);
    expect(isSpokenSentenceSelection(doc, sel)).toBe(true);
    t.view.show(0, 1);
    sel.removeAllRanges();
    const r2 = doc.createRange();
    const p2 = doc.querySelectorAll("p")[1].firstChild!;
    r2.setStart(p2, 0);
    r2.setEnd(p2, 26);
    sel.addRange(r2);
    markSpokenSentenceSelection(doc, r2);
    const before = t.core.renders().length;
    await t.driver.play();
    await flush();
    expect(t.core.renders()[before].text).toBe("Ships passed in the night.");
  });

  test("without text on the page: 'No text to read' and idle", async () => {
    const t = setup(["<p> </p>"]);
    await t.driver.play();
    expect(t.store.get(ttsErrorAtom)).toBe("No text to read");
    expect(t.store.get(ttsStatusAtom)).toBe("idle");
    expect(t.core.renders()).toHaveLength(0);
  });

  test("a matching checkpoint starts there; a changed sentence text falls back to the page", async () => {
    const t = setup();
    t.store.set(ttsResumeCheckpointsAtom, { "book-1": { sectionIndex: 0, sentenceIndex: 3, sentenceText: "The light turned slowly." } });
    await t.driver.play();
    await flush();
    expect(t.core.renders()[0].text).toBe("The light turned slowly.");
    await t.driver.stop();

    t.store.set(ttsResumeCheckpointsAtom, { "book-1": { sectionIndex: 0, sentenceIndex: 3, sentenceText: "An older text." } });
    const before = t.core.renders().length;
    await t.driver.play();
    await flush();
    expect(t.core.renders()[before].text).toBe("The keeper climbed the stairs.");
  });

  test("a checkpoint of another section is deleted; audio starts store the checkpoint", async () => {
    const t = setup();
    t.store.set(ttsResumeCheckpointsAtom, { "book-1": { sectionIndex: 1, sentenceIndex: 0, sentenceText: "A letter arrived by boat." } });
    await playAndStart(t);
    expect(t.store.get(ttsResumeCheckpointsAtom)["book-1"]).toEqual({ sectionIndex: 0, sentenceIndex: 0, sentenceText: "The keeper climbed the stairs." });
  });

  test("listening counts for the history context taken when the session started", async () => {
    const first = { contentKey: "first", title: "One", author: "", userId: "" };
    const second = { contentKey: "second", title: "Two", author: "", userId: "u" };
    setHistoryContext(first);
    const t = setup();
    await playAndStart(t);
    setHistoryContext(second);
    t.queue().playedSeconds = 12;
    t.advance(20_000);
    await t.driver.getListeningTotals();
    expect(t.listened).toEqual([[12, first]]);

    t.queue().playedSeconds = 15;
    t.advance(5_000);
    await t.driver.stop();
    await playAndStart(t);
    t.queue().playedSeconds = 4;
    t.advance(10_000);
    await t.driver.getListeningTotals();
    expect(t.listened.slice(1)).toEqual([
      [3, first],
      [4, second],
    ]);
    setHistoryContext(null);
  });

  test("a second play during the first one's start stops the first after its prelude", async () => {
    const t = setup();
    const first = t.driver.play();
    const second = t.driver.play();
    await Promise.all([first, second]);
    await flush();
    expect(t.core.calls.filter((c) => c.command === "set_active_tts_id")).toHaveLength(1);
  });
});

describe("pause, resume and stop", () => {
  test("pause then play on the same page resumes without a new session; paging away while paused starts at the new page", async () => {
    const t = setup();
    await playAndStart(t);
    await t.driver.play();
    expect(t.store.get(ttsStatusAtom)).toBe("paused");
    expect(t.queue().paused).toBe(true);
    await t.driver.play();
    expect(t.queue().paused).toBe(false);
    expect(t.core.calls.filter((c) => c.command === "set_active_tts_id")).toHaveLength(1);
    expect(t.view.selectionText()).toBe("The keeper climbed the stairs.");

    await t.driver.play(); // pause
    t.advance(3_000);
    t.view.show(0, 2);
    const before = t.core.renders().length;
    await t.driver.play();
    await flush();
    expect(t.core.calls.filter((c) => c.command === "set_active_tts_id")).toHaveLength(2);
    expect(t.core.renders()[before].text).toBe("Morning came grey and cold.");
  });

  test("paused, the reader hidden behind Reader Settings and shown again resumes the session; paging away afterwards still starts at the new page", async () => {
    const t = setup();
    t.store.set(readerVisibleAtom, true);
    await playAndStart(t);
    t.queue().endCurrent();
    expect(t.queue().startNext()).toBe(true);
    expect(t.view.selectionText()).toBe("He lit the lamp at dusk.");
    await t.driver.play(); // pause
    t.advance(3_000);
    // Hidden, the view lays itself out with no size and moves through other places; shown, it settles back.
    t.store.set(readerVisibleAtom, false);
    t.view.show(0, 2);
    t.view.show(0, 1);
    t.store.set(readerVisibleAtom, true);
    t.view.show(0, 2);
    t.view.show(0, 0);
    await t.driver.play();
    await flush();
    expect(t.store.get(ttsStatusAtom)).not.toBe("idle");
    expect(t.queue().paused).toBe(false);
    expect(t.core.calls.filter((c) => c.command === "set_active_tts_id")).toHaveLength(1);
    expect(t.view.selectionText()).toBe("He lit the lamp at dusk.");

    await t.driver.play(); // pause
    t.advance(3_000);
    t.view.show(0, 2);
    await t.driver.play();
    await flush();
    expect(t.core.calls.filter((c) => c.command === "set_active_tts_id")).toHaveLength(2);
    expect(t.core.renders().at(-1)?.text).not.toBe("He lit the lamp at dusk.");
    expect(t.core.renders().find((r) => r.requestId === 2)?.text).toBe("Morning came grey and cold.");
  });

  test("stop with a render in flight cancels its token, raises the session and plays no late audio", async () => {
    const t = setup();
    t.core.state.hold = true;
    await t.driver.play();
    await flush();
    const token = t.core.renders()[0].renderToken;
    const q = t.queue();
    await t.driver.stop();
    expect(t.core.calls.filter((c) => c.command === "cancel_tts_render").map((c) => c.args.renderToken)).toContain(token);
    expect(t.core.calls.filter((c) => c.command === "set_active_tts_id")).toHaveLength(2);
    t.core.release();
    await flush();
    expect(q.received).toHaveLength(0);
    expect(t.store.get(ttsStatusAtom)).toBe("idle");
    expect(t.store.get(ttsErrorAtom)).toBeNull();
    expect(t.store.get(ttsResumeCheckpointsAtom)["book-1"]).toBeUndefined();
  });

  test("a render failure ends the session with its message and a new session number", async () => {
    const t = setup();
    t.core.state.fail = () => "Models not downloaded";
    await t.driver.play();
    await flush();
    expect(t.store.get(ttsErrorAtom)).toBe("Models not downloaded");
    expect(t.store.get(ttsStatusAtom)).toBe("idle");
    expect(t.core.calls.filter((c) => c.command === "set_active_tts_id")).toHaveLength(2);
  });
});

describe("voice samples", () => {
  test("a sample pauses the reading while it plays and the reading goes on after it", async () => {
    const t = setup();
    await playAndStart(t);
    t.store.set(ttsVoicePreviewsPlayingAtom, 1);
    expect(t.store.get(ttsStatusAtom)).toBe("paused");
    expect(t.queue().paused).toBe(true);
    t.store.set(ttsVoicePreviewsPlayingAtom, 0);
    await flush();
    expect(t.store.get(ttsStatusAtom)).toBe("playing");
    expect(t.queue().paused).toBe(false);
    expect(t.core.calls.filter((c) => c.command === "set_active_tts_id")).toHaveLength(1);
  });

  test("the reading stays as the user left it: paused before the sample, or resumed during it", async () => {
    const t = setup();
    await playAndStart(t);
    await t.driver.play(); // the user pauses
    t.store.set(ttsVoicePreviewsPlayingAtom, 1);
    t.store.set(ttsVoicePreviewsPlayingAtom, 0);
    await flush();
    expect(t.store.get(ttsStatusAtom)).toBe("paused");

    await t.driver.play(); // resumes
    t.store.set(ttsVoicePreviewsPlayingAtom, 1);
    await t.driver.play(); // resumes during the sample
    await t.driver.play(); // and pauses again
    t.store.set(ttsVoicePreviewsPlayingAtom, 0);
    await flush();
    expect(t.store.get(ttsStatusAtom)).toBe("paused");
  });
});

describe("speed, voice and render speed", () => {
  test("a speed change mid-sentence restarts that sentence at the heard position at the new rate", async () => {
    const t = setup();
    await playAndStart(t);
    t.queue().position = 0.42;
    const before = t.core.renders().length;
    t.store.set(ttsPlaybackRateAtom, 1.5);
    await flush();
    const next = t.core.renders().slice(before);
    expect(next[0]).toMatchObject({ text: "The keeper climbed the stairs.", playbackRate: 1.5, offsetSeconds: 0.42 });
    expect(next[1]).toMatchObject({ playbackRate: 1.5, offsetSeconds: 0 });
  });

  test("a speed change at the very end of a sentence goes on with the next sentence", async () => {
    const t = setup();
    await playAndStart(t);
    t.queue().position = 0.999;
    const before = t.core.renders().length;
    t.store.set(ttsPlaybackRateAtom, 1.25);
    await flush();
    // Nothing is left after the resume point: the core answers its moment of silence.
    expect(t.core.renders()[before]).toMatchObject({ offsetSeconds: 0.999, playbackRate: 1.25, silentPastEnd: true });
    expect(t.store.get(ttsErrorAtom)).toBeNull();
    expect(t.store.get(ttsStatusAtom)).not.toBe("idle");
    const q = t.queue();
    expect(q.startNext()).toBe(true);
    q.endCurrent();
    await flush();
    expect(q.startNext()).toBe(true);
    expect(t.view.selectionText()).toBe("He lit the lamp at dusk.");
  });

  test("a measured render speed too slow for the rate lowers it with a notice", async () => {
    const t = setup();
    t.store.set(ttsPlaybackRateAtom, 1.5);
    t.core.state.renderSpeed = 0.7;
    await playAndStart(t);
    await flush();
    expect(t.store.get(ttsRenderSpeedAtom).tavlin_en_35m).toBe(0.7);
    expect(t.store.get(ttsPlaybackRateAtom)).toBe(1);
    expect(t.store.get(ttsNoticeAtom)).toBe("Speed set to 1x. This device can't keep up at 1.5x.");
    const last = t.core.renders().at(-1)!;
    expect(last.playbackRate).toBe(1);
  });

  test("a speed of 0.5 keeps 1.5", async () => {
    const t = setup();
    t.store.set(ttsPlaybackRateAtom, 1.5);
    t.core.state.renderSpeed = 0.5;
    await playAndStart(t);
    expect(t.store.get(ttsPlaybackRateAtom)).toBe(1.5);
    expect(t.store.get(ttsNoticeAtom)).toBeNull();
  });

  test("a voice change re-renders past the sentence playing with the new speaker, in the same session", async () => {
    const t = setup();
    await playAndStart(t);
    const before = t.core.renders().length;
    t.store.set(ttsSettingsAtom, { ...t.store.get(ttsSettingsAtom), speakerId: 1 });
    await flush();
    const next = t.core.renders().slice(before);
    expect(next[0]).toMatchObject({ text: "He lit the lamp at dusk.", sid: 1 });
    expect(t.core.calls.filter((c) => c.command === "set_active_tts_id")).toHaveLength(1);
  });
});

describe("sections and following", () => {
  test("the next section is loaded ahead; the reader turns to it when its first sentence starts, and highlights it", async () => {
    const t = setup();
    await playAndStart(t);
    const q = t.queue();
    const texts = t.core.renders().map((r) => r.text);
    expect(texts).toContain("A letter arrived by boat.");
    for (let i = 0; i < 5; i++) {
      q.endCurrent();
      await flush();
      expect(q.startNext()).toBe(true);
      await flush();
    }
    expect(t.view.selectionText()).toBe("He slept until noon.");
    q.endCurrent();
    await flush();
    // Scheduled while the last sentence of the section plays: the page stays.
    q.scheduleNext();
    await flush();
    expect(t.view.goToCalls).toEqual([]);
    expect(t.view.shown!.index).toBe(0);
    expect(q.startScheduled()).toBe(true);
    await flush();
    expect(t.view.goToCalls).toEqual([1]);
    expect(t.view.shown!.index).toBe(1);
    expect(t.view.selectionText()).toBe("A letter arrived by boat.");
  });

  test("sections without text are passed over", async () => {
    const t = setup([CHAPTER_ONE, "<p> </p>", "", CHAPTER_TWO]);
    await playAndStart(t);
    await flush(40);
    expect(t.core.renders().map((r) => r.text)).toContain("A letter arrived by boat.");
  });

  test.each([
    ["fail", "Reading stopped: the next part of the book could not be opened."],
    ["no-body", "Reading stopped: the next part of the book has no text."],
  ] as const)("a next section that is %s: reading stops after what was loaded, and says why", async (section, message) => {
    const t = setup(["<p>Only one sentence here.</p>", section, CHAPTER_TWO]);
    await playAndStart(t);
    await flush(40);
    expect(t.core.renders().map((r) => r.text)).toEqual(["Only one sentence here."]);
    expect(t.store.get(ttsErrorAtom)).toBeNull();
    expect(t.queue().completeMarked).toBe(true);
    t.queue().endCurrent();
    await flush();
    expect(t.store.get(ttsStatusAtom)).toBe("idle");
    expect(t.store.get(ttsErrorAtom)).toBe(message);
    expect(t.tracked.find((e) => e.name === "read_aloud_stopped")?.data).toMatchObject({ reason: "error" });
    // The place is kept: it was not the end of the book.
    expect(t.store.get(ttsResumeCheckpointsAtom)["book-1"]).toMatchObject({ sentenceText: "Only one sentence here." });
  });

  test("a section that never loads stops reading after its time-out, and the queue is told", async () => {
    const { vi } = await import("vitest");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const t = setup(["<p>Only one sentence here.</p>", "hang", CHAPTER_TWO]);
      const play = t.driver.play();
      await vi.advanceTimersByTimeAsync(10);
      await play;
      t.queue().startNext();
      await vi.advanceTimersByTimeAsync(16_000);
      expect(t.queue().completeMarked).toBe(true);
      t.queue().endCurrent();
      await vi.advanceTimersByTimeAsync(10);
      expect(t.store.get(ttsErrorAtom)).toBe("Reading stopped: the next part of the book took too long to open.");
      expect(t.core.renders().map((r) => r.text)).toEqual(["Only one sentence here."]);
    } finally {
      vi.useRealTimers();
    }
  });

  test("the end of the book ends reading without a message", async () => {
    const t = setup(["<p>Only one sentence here.</p>"]);
    await playAndStart(t);
    await flush();
    t.queue().endCurrent();
    await flush();
    expect(t.store.get(ttsStatusAtom)).toBe("idle");
    expect(t.store.get(ttsErrorAtom)).toBeNull();
  });

  test("paging away shows the reading as away; the return brings the spoken sentence back", async () => {
    const t = setup();
    await playAndStart(t);
    t.advance(3_000); // past the highlight's settling
    t.view.show(0, 2);
    expect(t.store.get(ttsReadingAwayAtom)).toBe("before");
    await t.driver.returnToReading();
    expect(t.store.get(ttsReadingAwayAtom)).toBeNull();
    expect(t.view.scrolledTo.at(-1)?.toString()).toBe("The keeper climbed the stairs.");
    expect(t.view.selectionText()).toBe("The keeper climbed the stairs.");
  });

  test("a stored setting without highlightEnabled highlights; false does not", async () => {
    const t = setup(undefined, { modelId: "tavlin_en_35m" });
    await playAndStart(t);
    expect(t.view.selectionText()).toBe("The keeper climbed the stairs.");
    const u = setup(undefined, { modelId: "tavlin_en_35m", highlightEnabled: false });
    await playAndStart(u);
    expect(u.view.selectionText()).toBe("");
  });

  test("the visible text follows the reader", () => {
    const t = setup();
    t.view.show(0, 1);
    expect(t.store.get(ttsVisibleTextAtom)).toBe("Ships passed in the night. The light turned slowly.");
  });
});

describe("sound device", () => {
  test("without one, the first start says so once; with one, nothing is said", async () => {
    const t = setup();
    t.core.state.audioOutput = false;
    await playAndStart(t);
    expect(t.store.get(ttsNoticeAtom)).toBe(NO_AUDIO_DEVICE_NOTICE);
    t.store.set(ttsNoticeAtom, null);
    await t.driver.stop();
    await t.driver.play();
    await flush();
    expect(t.store.get(ttsNoticeAtom)).toBeNull();
    expect(t.core.calls.filter((c) => c.command === "audio_output_available")).toHaveLength(1);

    const u = setup();
    await playAndStart(u);
    expect(u.store.get(ttsNoticeAtom)).toBeNull();
  });
});

describe("system voice", () => {
  test("speech the web view paused by itself resumes on focus, page show and visibility while reading, not while paused", async () => {
    const spoken: { onstart?: () => void }[] = [];
    const synth = { paused: true, speak: (u: { onstart?: () => void }) => spoken.push(u), cancel() {}, pause() {}, resume() { resumed += 1; } };
    let resumed = 0;
    const t = setup(undefined, { ...TAVLIN, engine: "native" }, {
      speech: () => synth as unknown as SpeechSynthesis,
      createUtterance: (text) => ({ text }) as unknown as SpeechSynthesisUtterance,
    });
    await t.driver.play();
    await flush();
    spoken[0].onstart!();
    expect(t.store.get(ttsStatusAtom)).toBe("playing");
    window.dispatchEvent(new Event("focus"));
    window.dispatchEvent(new Event("pageshow"));
    document.dispatchEvent(new Event("visibilitychange"));
    expect(resumed).toBe(3);
    await t.driver.play(); // pause
    expect(t.store.get(ttsStatusAtom)).toBe("paused");
    window.dispatchEvent(new Event("focus"));
    expect(resumed).toBe(3);
  });
});

describe("diagnostic recorder", () => {
  test("the page-global hook is called with each new session id", async () => {
    const ids: string[] = [];
    const g = globalThis as { __pelioCreateTtsTraceRecorder?: (id: string) => TraceRecorder };
    g.__pelioCreateTtsTraceRecorder = (id) => {
      ids.push(id);
      return { emit: () => {} };
    };
    try {
      const store = newStore();
      store.set(ttsSettingsAtom, TAVLIN);
      const core = createFakeCore();
      const driver = new TtsDriver({ store, invoke: core.invoke, queueFactories: { webAudio: () => new FakeQueue() }, recordListening: () => {} });
      disposers.push(driver.attach());
      const view = new FakeView([CHAPTER_ONE]);
      store.set(foliateViewAtom, view);
      view.show(0, 0);
      await driver.play();
      await driver.stop();
      await driver.play();
      expect(ids).toHaveLength(2);
      expect(ids[0]).not.toBe(ids[1]);
    } finally {
      delete g.__pelioCreateTtsTraceRecorder;
    }
  });

  test("receives the session's events; its context adds only its diagnostic keys", async () => {
    const t = setup();
    t.useTrace({
      nativeDiagnosticContext: (ordinal) => ({ diagnosticSessionId: "trace-1", diagnosticOrdinal: ordinal, text: "hijacked", requestId: 99 }),
    });
    await playAndStart(t);
    const first = t.core.renders()[0];
    expect(first).toMatchObject({ text: "The keeper climbed the stairs.", requestId: 1, diagnosticSessionId: "trace-1", diagnosticOrdinal: 0 });
    const types = t.traces.map((e) => e.type);
    for (const type of ["SESSION_START", "SOURCE_EMIT", "RENDER_REQUEST", "CACHE_MISS", "NATIVE_CHUNK", "RENDER_COMPLETE", "SCHEDULE", "AUDIO_START", "HIGHLIGHT_TARGET"]) {
      expect(types).toContain(type);
    }
    await t.driver.stop();
    expect(t.traces.at(-1)).toEqual({ type: "FLUSH" });
  });
});

describe("usage events", () => {
  test("first audio and a stop by the player", async () => {
    const t = setup();
    await t.driver.play();
    await flush();
    t.advance(3_000);
    t.queue().startNext();
    t.advance(10_000);
    await t.driver.stop();
    const names = t.tracked.map((e) => e.name);
    expect(names).toEqual(["read_aloud_first_audio", "read_aloud_stopped"]);
    expect(t.tracked[0].data).toMatchObject({ waitSeconds: 3, engine: "downloaded", model: "tavlin_en_35m", playbackRate: 1, speaker: 0 });
    expect(t.tracked[1].data).toMatchObject({ reason: "stopped", gotAudio: true, playedSeconds: 10, stalls: 0 });
  });
});
