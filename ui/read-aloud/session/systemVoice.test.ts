import { describe, expect, test, vi } from "vitest";
import { platformSession, sourceSentences } from "../testing/driverTestKit";
import { TtsSessionCoordinator } from "./coordinator";
import { createSystemVoiceAdapter, NATIVE_TTS_UNAVAILABLE } from "./systemVoice";

interface FakeUtterance {
  text: string;
  rate: number;
  volume: number;
  onstart: (() => void) | null;
  onend: (() => void) | null;
  onerror: ((e: { error: string }) => void) | null;
  onpause: (() => void) | null;
  onresume: (() => void) | null;
}

function fakeSpeech() {
  const spoken: FakeUtterance[] = [];
  const synth = { speak: vi.fn((u: FakeUtterance) => spoken.push(u)), cancel: vi.fn(), pause: vi.fn(), resume: vi.fn(), paused: false };
  return { synth, spoken };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("system voice", () => {
  test("one utterance per sentence at the reading rate, the next after end, cancel on stop", async () => {
    const { synth, spoken } = fakeSpeech();
    const clock = { play: vi.fn(), stop: vi.fn() };
    const { coordinator, events } = platformSession(3, (c) =>
      createSystemVoiceAdapter({
        coordinator: c,
        getVolume: () => 1.7,
        getRate: () => 1.5,
        refillSource: async () => undefined,
        clock,
        speech: () => synth as unknown as SpeechSynthesis,
        createUtterance: (text) => ({ text }) as unknown as SpeechSynthesisUtterance,
      }).adapter,
    );
    await settle();
    expect(spoken.map((u) => [u.text, u.rate, u.volume])).toEqual([["Sentence 0.", 1.5, 1]]);
    spoken[0].onstart!();
    expect(clock.play).toHaveBeenCalled();
    expect(coordinator.snapshot.phase).toBe("PLAYING");
    spoken[0].onend!();
    await settle();
    expect(spoken.map((u) => u.text)).toEqual(["Sentence 0.", "Sentence 1."]);
    spoken[1].onstart!();
    expect(events.filter((e) => e.type === "AUDIO_START").map((e) => (e as { text: string }).text)).toEqual(["Sentence 0.", "Sentence 1."]);
    coordinator.stop();
    expect(synth.cancel).toHaveBeenCalledTimes(1);
    // The end event of the cancelled utterance speaks nothing more.
    spoken[1].onend!();
    await settle();
    expect(spoken).toHaveLength(2);
  });

  test("the end of the book completes playback", async () => {
    const { synth, spoken } = fakeSpeech();
    const { coordinator, events } = platformSession(1, (c) =>
      createSystemVoiceAdapter({
        coordinator: c,
        getVolume: () => 1,
        getRate: () => 1,
        refillSource: async () => c.markEndOfBook(),
        speech: () => synth as unknown as SpeechSynthesis,
        createUtterance: (text) => ({ text }) as unknown as SpeechSynthesisUtterance,
      }).adapter,
    );
    await settle();
    spoken[0].onstart!();
    spoken[0].onend!();
    await settle();
    expect(events.some((e) => e.type === "PLAYBACK_COMPLETE")).toBe(true);
    expect(coordinator.sessionId).not.toBeNull();
  });

  test("an utterance error and missing speech synthesis become playback errors", async () => {
    const { synth, spoken } = fakeSpeech();
    const make = (speech: () => SpeechSynthesis | undefined) =>
      platformSession(2, (c) =>
        createSystemVoiceAdapter({
          coordinator: c,
          getVolume: () => 1,
          getRate: () => 1,
          refillSource: async () => undefined,
          speech,
          createUtterance: (text) => ({ text }) as unknown as SpeechSynthesisUtterance,
        }).adapter,
      );
    const missing = make(() => undefined);
    await settle();
    const error = missing.events.find((e) => e.type === "PLAYBACK_ERROR") as { error: Error } | undefined;
    expect(error?.error.message).toBe(NATIVE_TTS_UNAVAILABLE);

    const failing = make(() => synth as unknown as SpeechSynthesis);
    await settle();
    spoken[0].onerror!({ error: "" });
    const errors = failing.events.filter((e) => e.type === "PLAYBACK_ERROR") as { error: Error }[];
    expect(errors.map((e) => e.error.message)).toEqual(["On-device speech failed"]);
  });
});

describe("platform loop details", () => {
  test("a sentence cancelled while it played counts as done when its end arrives, and reading goes on", async () => {
    const speak = vi.fn(async () => undefined);
    const adapter = {
      renderSpec: () => createSystemVoiceAdapter({ coordinator: new TtsSessionCoordinator(), getVolume: () => 1, getRate: () => 1, refillSource: () => undefined }).adapter.renderSpec(),
      speak,
      stop: vi.fn(),
      refillSource: async () => undefined,
    };
    const { coordinator, events } = platformSession(3, () => adapter);
    await settle();
    coordinator.platformAudioStarted(0);
    coordinator.cancelPlatformSpeech();
    expect(events.some((e) => e.type === "AUDIO_CANCEL")).toBe(true);
    expect(coordinator.platformAudioEnded(0)).toBe(false);
    expect(coordinator.platformAudioCompletedAfterCancel(0)).toBe(true);
    await settle();
    expect(coordinator.snapshot.cursor).toBe(1);
    expect(speak.mock.calls.map((c) => (c as unknown as [{ ordinal: number }])[0].ordinal)).toEqual([0, 1]);
  });

  test("a re-mounted section gives the source its live ranges back", () => {
    const coordinator = new TtsSessionCoordinator();
    coordinator.start(sourceSentences(2));
    const range = {} as Range;
    const fresh = sourceSentences(2).map((s, i) => ({ ...s, range: i === 1 ? range : null }));
    expect(coordinator.bindMountedSection(0, fresh)).toBe(true);
    expect(coordinator.sourceSentence(1)?.range).toBe(range);
    expect(coordinator.bindMountedSection(0, fresh)).toBe(false);
    expect(coordinator.bindMountedSection(0, [{ ...fresh[1], text: "Changed.", range: {} as Range }])).toBe(false);
  });
});
