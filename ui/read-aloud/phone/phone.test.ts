import { describe, expect, test, vi } from "vitest";
import { platformSession } from "../testing/driverTestKit";
import { createNativePipelineAdapter } from "./nativePipelineAdapter";
import { createMobileVoiceAdapter } from "./mobileVoice";
import { NATIVE_TTS_UNAVAILABLE } from "../session/systemVoice";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const IDENTITY = { modelAssetHash: "ab".repeat(32), engineVersion: "engine-1", locale: "en", normalizerVersion: "norm-1", sampleFormat: "pcm" };

describe("phone voice", () => {
  test("asks for availability once, speaks through the plug-in, ignores other request ids", async () => {
    const plugin = { isAvailable: vi.fn(async () => true), speak: vi.fn(async () => undefined), stop: vi.fn(async () => undefined) };
    let handle: (event: string, payload: object) => void = () => {};
    const { coordinator } = platformSession(3, (c) => {
      const made = createMobileVoiceAdapter({
        coordinator: c,
        getRequestId: () => 4,
        getVolume: () => 0.5,
        getRate: () => 1.25,
        refillSource: async () => undefined,
        plugin,
      });
      handle = made.handleEvent;
      return made.adapter;
    });
    await settle();
    expect(plugin.speak).toHaveBeenCalledWith({ requestId: 4, sentences: ["Sentence 0."], startIndex: 0, volume: 0.5, rate: 1.25 });
    handle("mobile-tts-start", { requestId: 3, sentenceIndex: 0 });
    expect(coordinator.snapshot.phase).toBe("PRIMING");
    handle("mobile-tts-start", { requestId: 4, sentenceIndex: 0 });
    handle("mobile-tts-end", { requestId: 4, sentenceIndex: 0 });
    await settle();
    expect(plugin.isAvailable).toHaveBeenCalledTimes(1);
    expect(plugin.speak).toHaveBeenLastCalledWith(expect.objectContaining({ sentences: ["Sentence 1."], startIndex: 1 }));
  });

  test("a phone without a voice fails with the unavailable text", async () => {
    const plugin = { isAvailable: vi.fn(async () => false), speak: vi.fn(), stop: vi.fn(async () => undefined) };
    const { events } = platformSession(1, (c) =>
      createMobileVoiceAdapter({ coordinator: c, getRequestId: () => 1, getVolume: () => 1, getRate: () => 1, refillSource: async () => undefined, plugin })
        .adapter,
    );
    await settle();
    expect((events.find((e) => e.type === "PLAYBACK_ERROR") as { error: Error }).error.message).toBe(NATIVE_TTS_UNAVAILABLE);
    expect(plugin.speak).not.toHaveBeenCalled();
  });
});

describe("native pipeline", () => {
  function pipeline(count: number) {
    const log: string[] = [];
    const voice = { modelId: "kitten_mini_en_v0_8", speakerId: 1 };
    let rate = 1;
    let nextRequestId = 10;
    let nextSession = 0;
    let controlsRef: ReturnType<typeof createNativePipelineAdapter>["controls"] | null = null;
    let adapterRef: ReturnType<typeof createNativePipelineAdapter>["adapter"] | null = null;
    const { coordinator, events } = platformSession(count, (c) => {
      const made = createNativePipelineAdapter({
        coordinator: c,
        getVoice: () => voice,
        renderIdentity: IDENTITY,
        getPlaybackRate: () => rate,
        getPlayerPosition: async () => 1.5,
        reserveRequestId: async () => nextRequestId++,
        prewarmSource: async () => undefined,
        allowNativeEvents: () => log.push("allow"),
        commands: {
          start: async (p) => {
            log.push(`start ${p.startIndex} ${p.offsetSeconds} ${p.playbackRate} [${p.sentences.map((s) => s.index).join(",")}]`);
            return `s${++nextSession}`;
          },
          append: async (id, s) => void log.push(`append ${id} [${s.map((x) => x.index).join(",")}]`),
          stop: async (id) => void log.push(`stop ${id}`),
        },
        audio: {
          sessionStart: async (id) => void log.push(`session ${id}`),
          pause: async () => void log.push("pause"),
          resume: async () => void log.push("resume"),
          stop: async () => void log.push("audio_stop"),
        },
      });
      controlsRef = made.controls;
      adapterRef = made.adapter;
      return made.adapter;
    });
    return { coordinator, events, log, controls: () => controlsRef!, adapter: () => adapterRef!, setRate: (r: number) => (rate = r) };
  }

  test("starts once, follows events of its request id, restarts on a rate change from the position reached", async () => {
    const { coordinator, log, controls, setRate, adapter } = pipeline(6);
    await settle();
    expect(log).toEqual(["allow", "session 10", "start 0 0 1 [0,1,2,3,4,5]"]);
    expect(adapter().renderSpec()).toMatchObject({ modelAssetHash: "native-pipeline", engineVersion: "engine-1", voiceId: "kitten_mini_en_v0_8:1" });
    const c = controls();
    c.handleAudioEvent("mobile-tts-audio-start", { requestId: 9, sentenceIndex: 0 });
    expect(coordinator.snapshot.activeOrdinal).toBeNull();
    for (let i = 0; i < 4; i++) {
      c.handleAudioEvent("mobile-tts-audio-start", { requestId: 10, sentenceIndex: i });
      c.handleAudioEvent("mobile-tts-audio-end", { requestId: 10, sentenceIndex: i });
      await settle();
    }
    c.handleAudioEvent("mobile-tts-audio-start", { requestId: 10, sentenceIndex: 4 });
    expect(coordinator.snapshot.activeOrdinal).toBe(4);
    // Rate change during sentence 4: the driver cancels speech and resumes the loop.
    coordinator.cancelPlatformSpeech();
    await settle();
    setRate(1.5);
    coordinator.resumePlatformPlayback();
    await settle();
    expect(log.slice(3)).toEqual(["pause", "stop s1", "allow", "session 11", "start 4 1.5 1.5 [4,5]"]);
    // Events of the old request id are ignored now.
    c.handleAudioEvent("mobile-tts-audio-start", { requestId: 10, sentenceIndex: 4 });
    expect(coordinator.snapshot.activeOrdinal).toBeNull();
    c.handleAudioEvent("mobile-tts-audio-start", { requestId: 11, sentenceIndex: 4 });
    expect(coordinator.snapshot.activeOrdinal).toBe(4);
    await c.hardStop();
    expect(log.slice(-2)).toEqual(["stop s2", "audio_stop"]);
  });
});

