import { afterEach, describe, expect, test, vi } from "vitest";
import { WebAudioQueue } from "../playback/webAudioQueue";
import { TEST_RENDER_SPEC, sourceSentences } from "../testing/driverTestKit";
import { FakeContext, type FakeSource } from "../testing/fakeAudioContext";
import { TtsSessionCoordinator } from "./coordinator";
import type { CoordinatorEvent, RenderAdapter } from "./types";

afterEach(() => {
  vi.useRealTimers();
});

describe("a downloaded-voice session over the Web Audio queue", () => {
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
