import { afterEach, describe, expect, test, vi } from "vitest";
import { TtsSessionCoordinator } from "./coordinator";
import type { RenderedSentence } from "../playback/frame";
import type { SourceSentence } from "./segmentation";
import { FakeQueue as KitQueue, TEST_RENDER_SPEC, sourceSentences } from "../testing/driverTestKit";
import type { CoordinatorEvent, RenderAdapter, RenderRequest } from "./types";

const SAMPLE_RATE = 1000;

/**
 * The driver tests' queue, counting what the coordinator asks of it; a start
 * the coordinator refuses fails the test.
 */
class FakeQueue extends KitQueue {
  startBufferedCalls = 0;
  markCompleteCalls = 0;
  position = 2.4;
  override startNext() {
    expect(super.startNext()).toBe(true);
    return true;
  }
  override markComplete() {
    this.markCompleteCalls++;
  }
  override startBuffered() {
    this.startBufferedCalls++;
  }
  /** The sentence indexes of the audio received, in order. */
  get receivedIndexes() {
    return this.received.map((c) => c.sentenceIndex);
  }
}

const source = sourceSentences;
const SPEC = TEST_RENDER_SPEC;

/** Answers at once, like the core: seconds of audio shortened by the rate. */
function instantAdapter(seconds: number, rate: number) {
  const calls: RenderRequest[] = [];
  let inFlight = 0;
  let maxInFlight = 0;
  const adapter: RenderAdapter = {
    prepareRenderSpec: () => SPEC,
    render: async (request) => {
      calls.push(request);
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      await Promise.resolve();
      inFlight--;
      const samples = new Int16Array(Math.round((seconds * SAMPLE_RATE) / rate)).fill(100);
      return { requestId: 1, sentenceIndex: request.ordinal, sampleRate: SAMPLE_RATE, samples, text: request.sentence.text, playbackRate: rate };
    },
    cancel: vi.fn(),
    refillSource: vi.fn(async () => undefined),
  };
  return { adapter, calls, maxInFlight: () => maxInFlight };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function downloadedSession(sentences: SourceSentence[], rate = 1) {
  const coordinator = new TtsSessionCoordinator();
  const queue = new FakeQueue();
  const events: CoordinatorEvent[] = [];
  coordinator.subscribe((e) => events.push(e));
  coordinator.setPlaybackRate(rate);
  coordinator.play({ engine: "downloaded", source: sentences, factories: { webAudio: () => queue } });
  return { coordinator, queue, events };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("render look-ahead", () => {
  test.each([
    [3, 1, 19],
    [4, 1, 15],
    [3, 2, 37],
  ])("%s-second sentences at rate %s: %s renders before the first sentence ends, then one per finished sentence", async (seconds, rate, expected) => {
    const { coordinator, queue } = downloadedSession(source(45), rate);
    const { adapter, calls, maxInFlight } = instantAdapter(seconds, rate);
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter });
    await settle();
    expect(calls).toHaveLength(expected);
    queue.startNext();
    await settle();
    expect(calls).toHaveLength(expected);
    expect(queue.receivedIndexes).toEqual(calls.map((c) => c.ordinal));
    for (let i = 1; i <= 3; i++) {
      queue.endCurrent();
      await settle();
      expect(calls).toHaveLength(expected + i);
      queue.startNext();
    }
    expect(maxInFlight()).toBe(1);
    expect(coordinator.snapshot.cursor).toBe(3);
  });

  test("the end of the source with the end of the book known marks the queue complete", async () => {
    const { coordinator, queue } = downloadedSession(source(3));
    const { adapter } = instantAdapter(1, 1);
    coordinator.markEndOfBook();
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter });
    await settle();
    expect(queue.receivedIndexes).toEqual([0, 1, 2]);
    expect(queue.markCompleteCalls).toBeGreaterThan(0);
  });

  test("with the end of the book unknown, a refill that adds nothing starts the queue with what it has", async () => {
    const { coordinator, queue } = downloadedSession(source(2));
    const { adapter } = instantAdapter(1, 1);
    let finishRefill: () => void = () => {};
    adapter.refillSource = vi.fn(() => new Promise<void>((r) => (finishRefill = r)));
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter });
    await settle();
    expect(adapter.refillSource).toHaveBeenCalledTimes(1);
    const before = queue.startBufferedCalls;
    finishRefill();
    await settle();
    expect(queue.startBufferedCalls).toBe(before + 1);
  });

  test("appended sentences are rendered after a refill", async () => {
    const { coordinator, queue } = downloadedSession(source(2));
    const { adapter } = instantAdapter(1, 1);
    adapter.refillSource = vi.fn(async () => {
      coordinator.appendSource(source(2, 1));
    });
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter });
    await settle();
    await settle();
    expect(queue.receivedIndexes).toEqual([0, 1, 2, 3]);
  });
});

describe("replies", () => {
  function manualAdapter(maxConcurrency = 1) {
    const pending: { request: RenderRequest; resolve: (c: RenderedSentence) => void; reject: (e: unknown) => void }[] = [];
    const adapter: RenderAdapter = {
      prepareRenderSpec: () => SPEC,
      render: (request) => new Promise((resolve, reject) => pending.push({ request, resolve, reject })),
      cancel: vi.fn(),
      refillSource: async () => undefined,
      maxConcurrency,
    };
    const answer = (i: number) => {
      const p = pending[i];
      p.resolve({ requestId: 1, sentenceIndex: p.request.ordinal, sampleRate: SAMPLE_RATE, samples: new Int16Array(500).fill(1), text: p.request.sentence.text });
    };
    return { adapter, pending, answer };
  }

  test("a reply after stop and a new start is dropped without audio or error", async () => {
    const { coordinator, queue, events } = downloadedSession(source(5));
    const first = manualAdapter();
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter: first.adapter });
    expect(first.pending).toHaveLength(1);
    coordinator.stop();
    expect(first.adapter.cancel).toHaveBeenCalled();
    const queue2 = new FakeQueue();
    coordinator.play({ engine: "downloaded", source: source(5), factories: { webAudio: () => queue2 } });
    const second = manualAdapter();
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter: second.adapter });
    first.answer(0);
    first.pending[0].reject("Cancelled");
    await settle();
    expect(queue.receivedIndexes).toEqual([]);
    expect(queue2.receivedIndexes).toEqual([]);
    expect(events.filter((e) => e.type === "PLAYBACK_ERROR" || e.type === "RENDER_COMPLETE")).toEqual([]);
    second.answer(0);
    await settle();
    expect(queue2.receivedIndexes).toEqual([0]);
  });

  test("replies resolving out of order reach the queue in order", async () => {
    const { coordinator, queue, events } = downloadedSession(source(5));
    const { adapter, pending, answer } = manualAdapter(2);
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter });
    expect(pending.map((p) => p.request.ordinal)).toEqual([0, 1]);
    answer(1);
    await settle();
    expect(queue.receivedIndexes).toEqual([]);
    answer(0);
    await settle();
    expect(queue.receivedIndexes).toEqual([0, 1]);
    expect(events.filter((e) => e.type === "RENDER_COMPLETE").map((e) => (e as { ordinal: number }).ordinal)).toEqual([0, 1]);
  });

  test("a failed render of the live session is a playback error", async () => {
    const { coordinator, events } = downloadedSession(source(3));
    const { adapter, pending } = manualAdapter();
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter });
    pending[0].reject(new Error("Models not downloaded"));
    await settle();
    const error = events.find((e) => e.type === "PLAYBACK_ERROR");
    expect(error && "error" in error && error.error.message).toBe("Models not downloaded");
  });

  test("rendering needs a session with a queue", async () => {
    const coordinator = new TtsSessionCoordinator();
    await expect(coordinator.startDownloadedRendering({ startIndex: 0, adapter: manualAdapter().adapter })).rejects.toThrow(
      "TTS downloaded session is not active",
    );
    expect(() => coordinator.scheduleAudioClockCallback(1, () => {})).toThrow("TTS downloaded-audio queue is not active");
  });
});

describe("state machine", () => {
  test("a speed change while sentence 7 plays restarts at 7 from its position", async () => {
    const { coordinator, queue } = downloadedSession(source(30));
    const { adapter } = instantAdapter(1, 1);
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter });
    await settle();
    for (let i = 0; i < 7; i++) {
      queue.startNext();
      queue.endCurrent();
      await settle();
    }
    queue.startNext();
    expect(coordinator.snapshot.activeOrdinal).toBe(7);
    const revision = coordinator.rateRevision;
    const change = coordinator.applyDownloadedRateChange(false);
    expect(change).toEqual({ barrier: 7, rateRevision: revision + 1, offsetSeconds: 2.4 });
    const window = coordinator.snapshot.window;
    for (const [ordinal, unit] of window) {
      if (ordinal >= 7) expect([unit.state, unit.rateRevision]).toEqual(["DISCOVERED", revision + 1]);
    }
    expect(coordinator.snapshot.phase).toBe("BUFFERING");
  });

  test("a voice change keeps the audible sentence and drops what follows", async () => {
    const { coordinator, queue } = downloadedSession(source(30));
    const { adapter } = instantAdapter(1, 1);
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter });
    await settle();
    queue.startNext();
    const change = coordinator.applyDownloadedVoiceChange(false);
    expect(change.barrier).toBe(1);
    expect(queue.chunks.map((c) => c.sentenceIndex)).toEqual([0]);
    expect(coordinator.snapshot.window.get(0)?.state).toBe("PLAYING");
    expect(coordinator.snapshot.window.get(1)?.state).toBe("DISCOVERED");
  });

  test("a start for a sentence past the cursor is refused", async () => {
    const { coordinator, queue } = downloadedSession(source(10));
    const { adapter } = instantAdapter(1, 1);
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter });
    await settle();
    const second = queue.chunks[1];
    queue.onSentenceScheduled?.(1, { token: "x:1", startAt: 0, endAt: 1 });
    expect(queue.onSentenceStart?.(1, second.text, "x:1")).toBe(false);
    expect(coordinator.snapshot.phase).toBe("PRIMING");
  });

  test("appending out of document order fails", () => {
    const coordinator = new TtsSessionCoordinator();
    coordinator.start(source(3, 2));
    expect(() => coordinator.appendSource(source(1, 1))).toThrow("TTS source must be appended in document order");
    expect(coordinator.appendSource(source(2, 3))).toBe(3);
  });
});
