import { afterEach, describe, expect, test, vi } from "vitest";
import { TtsSessionCoordinator } from "../session/coordinator";
import { TEST_RENDER_SPEC, sourceSentences } from "../testing/driverTestKit";
import type { CoordinatorEvent, RenderAdapter } from "../session/types";
import { WebAudioQueue } from "./webAudioQueue";

// Enough of an AudioContext to drive the queue by hand: the test sets the
// clock and fires each source's end.
class FakeBuffer {
  readonly data: Float32Array;
  constructor(
    readonly numberOfChannels: number,
    readonly length: number,
    readonly sampleRate: number,
  ) {
    this.data = new Float32Array(length);
  }
  get duration() {
    return this.length / this.sampleRate;
  }
  getChannelData() {
    return this.data;
  }
}

class FakeSource {
  buffer: FakeBuffer | null = null;
  onended: (() => void) | null = null;
  startedAt: [number, number] | null = null;
  constructor(private readonly ctx: FakeContext) {}
  connect() {}
  disconnect() {}
  start(when: number, offset = 0) {
    this.startedAt = [when, offset];
    this.ctx.sources.push(this);
  }
  stop() {}
}

class FakeContext {
  currentTime = 0;
  state = "running";
  sampleRate = 48000;
  destination = {};
  sources: FakeSource[] = [];
  createGain() {
    return { gain: { value: 1 }, connect() {} };
  }
  createBuffer(channels: number, length: number, rate: number) {
    return new FakeBuffer(channels, length, rate);
  }
  createBufferSource() {
    return new FakeSource(this);
  }
  async resume() {}
  async close() {}
}

function setup(accept = true) {
  const ctx = new FakeContext();
  const queue = new WebAudioQueue({ bufferThreshold: 1, horizon: 2, createContext: () => ctx as unknown as AudioContext });
  const log: string[] = [];
  queue.onSentenceStart = (i) => (log.push(`start ${i}`), accept);
  queue.onSentenceEnd = (i) => log.push(`end ${i}`);
  queue.onQueueReady = () => queue.play();
  queue.onError = (e) => log.push(`error ${e.message}`);
  const chunk = (index: number, seconds: number, extra = {}) => ({
    requestId: 1,
    sentenceIndex: index,
    sampleRate: 24000,
    samples: new Int16Array(seconds * 24000),
    text: `s${index}`,
    ...extra,
  });
  /** Source of the sentence's audio (clock callbacks use one-sample sources too). */
  const audioSource = (index: number) => ctx.sources.filter((s) => s.buffer!.length > 1)[index];
  return { ctx, queue, log, chunk, audioSource };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("WebAudioQueue end of a sentence", () => {
  test.each([
    [0.01, "error TTS sentence 0 ended before its validated duration"],
    [0.005, "end 0"],
  ])("an end %s s before the scheduled end gives %s", (early, expected) => {
    vi.useFakeTimers();
    const { ctx, queue, log, chunk, audioSource } = setup();
    queue.addChunk(chunk(0, 1));
    vi.advanceTimersByTime(30);
    const [when] = audioSource(0).startedAt!;
    ctx.currentTime = when + 1 - early;
    audioSource(0).onended!();
    expect(log).toEqual(["start 0", expected]);
  });

  test("a start the coordinator never accepted fails at the end", () => {
    vi.useFakeTimers();
    const { ctx, queue, log, chunk, audioSource } = setup(false);
    queue.addChunk(chunk(0, 1));
    vi.advanceTimersByTime(30);
    ctx.currentTime = 2;
    audioSource(0).onended!();
    expect(log).toEqual(["start 0", "start 0", "error TTS sentence 0 ended without an accepted start"]);
    expect(queue.isPlaying).toBe(false);
  });

  test("the position in a sentence sped up 1.5x from offset 2 after 1 s of playing is 3.5 s", () => {
    const { ctx, queue, chunk, audioSource } = setup();
    queue.addChunk(chunk(0, 3, { playbackRate: 1.5, sourceOffsetSeconds: 2 }));
    expect(queue.sourcePositionSeconds(0)).toBe(2);
    ctx.currentTime = audioSource(0).startedAt![0] + 1;
    expect(queue.sourcePositionSeconds(0)).toBeCloseTo(3.5, 9);
    expect(queue.sourcePositionSeconds(1)).toBeNull();
  });

  test("clock callbacks need a finite time and can be cancelled", () => {
    const { ctx, queue } = setup();
    expect(() => queue.scheduleAudioClockCallback(Number.NaN, () => {})).toThrow("Invalid TTS audio-clock callback time");
    const fired: number[] = [];
    queue.scheduleAudioClockCallback(1, () => fired.push(1));
    const cancel = queue.scheduleAudioClockCallback(2, () => fired.push(2));
    cancel();
    for (const s of ctx.sources) s.onended?.();
    expect(fired).toEqual([1]);
  });
});

describe("WebAudioQueue in a session", () => {
  /** A downloaded-voice session over the real queue; every sentence is `seconds` long at `sampleRate`. */
  async function session(count: number, { seconds = 1, sampleRate = 24000 } = {}) {
    vi.useFakeTimers();
    const ctx = new FakeContext();
    const coordinator = new TtsSessionCoordinator();
    const events: CoordinatorEvent[] = [];
    coordinator.subscribe((e) => events.push(e));
    const source = sourceSentences(count);
    coordinator.play({
      engine: "downloaded",
      source,
      factories: { webAudio: (threshold, horizon) => new WebAudioQueue({ bufferThreshold: threshold, horizon, createContext: () => ctx as unknown as AudioContext }) },
    });
    coordinator.markEndOfBook();
    const adapter: RenderAdapter = {
      prepareRenderSpec: () => TEST_RENDER_SPEC,
      render: async ({ ordinal, sentence }) => ({
        requestId: 1,
        sentenceIndex: ordinal,
        sampleRate,
        samples: new Int16Array(Math.round(seconds * (sampleRate || 24000))),
        text: sentence.text,
      }),
      cancel: () => {},
      refillSource: async () => {},
    };
    await coordinator.startDownloadedRendering({ startIndex: 0, adapter });
    await vi.advanceTimersByTimeAsync(0);
    const errors = () => events.flatMap((e) => (e.type === "PLAYBACK_ERROR" ? [e.error.message] : []));
    const ordinals = (type: CoordinatorEvent["type"]) => events.flatMap((e) => (e.type === type && "ordinal" in e ? [e.ordinal] : []));
    /** Moves the audio clock to `time`, firing the start timers and the end of every source that has played out, in order. */
    const playUntil = async (time: number) => {
      const ended = new Set<FakeSource>();
      for (;;) {
        const due = ctx.sources
          .filter((s) => s.onended && !ended.has(s) && s.startedAt![0] + s.buffer!.duration - s.startedAt![1] <= time)
          .sort((a, b) => a.startedAt![0] - b.startedAt![0])[0];
        if (!due) break;
        ctx.currentTime = due.startedAt![0] + due.buffer!.duration - due.startedAt![1];
        await vi.advanceTimersByTimeAsync(0);
        ended.add(due);
        due.onended!();
        await vi.advanceTimersByTimeAsync(0);
      }
      ctx.currentTime = time;
      await vi.advanceTimersByTimeAsync(30);
    };
    return { ctx, coordinator, errors, ordinals, playUntil };
  }

  test("a pause after a sentence's scheduled end, before its ended event, finishes that sentence and resumes with the next", async () => {
    const { ctx, coordinator, errors, ordinals, playUntil } = await session(3);
    await vi.advanceTimersByTimeAsync(30);
    expect(coordinator.activeOrdinal).toBe(0);
    const first = ctx.sources.find((s) => s.buffer!.length > 1)!;
    // The clock has passed the end of sentence 0; its ended event has not come yet.
    ctx.currentTime = first.startedAt![0] + 1 + 0.002;
    coordinator.pauseScheduler();
    coordinator.resumeScheduler();
    await playUntil(10);
    expect(errors()).toEqual([]);
    expect(ordinals("AUDIO_START")).toEqual([0, 1, 2]);
    expect(ordinals("AUDIO_NATURAL_END")).toEqual([0, 1, 2]);
  });

  test("audio with a sample rate of 0 ends the session with the invalid-artifact error", async () => {
    const { errors } = await session(3, { sampleRate: 0 });
    await vi.advanceTimersByTimeAsync(300);
    // The driver ends the session at the first error; without it each render reports one.
    expect(errors().length).toBeGreaterThan(0);
    expect(new Set(errors())).toEqual(new Set(["TTS returned an invalid sentence artifact"]));
  });
});
