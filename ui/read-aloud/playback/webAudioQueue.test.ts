import { afterEach, describe, expect, test, vi } from "vitest";
import { FakeContext } from "../testing/fakeAudioContext";
import { WebAudioQueue } from "./webAudioQueue";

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
