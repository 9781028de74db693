import { describe, expect, test } from "vitest";
import { writeRenderedSentenceFrame } from "../playback/frame";
import { TtsRenderClient } from "./renderClient";
import { downloadedRenderSpec, parseRenderIdentity, pipelineRenderSpec } from "./renderIdentity";
import type { SourceSentence } from "./segmentation";

// What the core answers today; the specifications built on it key stored audio.
const CORE_IDENTITY = {
  modelAssetHash: "ab".repeat(32),
  engineVersion: "sherpa-onnx-1.13.4",
  locale: "en",
  normalizerVersion: "exact-utf8-v1",
  sampleFormat: "pcm-s16le-mono",
};

describe("render identity", () => {
  test("the core's answer is taken field by field; anything else is refused", () => {
    expect(parseRenderIdentity({ ...CORE_IDENTITY, extra: 1 })).toEqual(CORE_IDENTITY);
    const refused: unknown[] = [
      null,
      "sherpa-onnx-1.13.4",
      { ...CORE_IDENTITY, locale: undefined },
      { ...CORE_IDENTITY, engineVersion: "" },
      { ...CORE_IDENTITY, sampleFormat: 16 },
    ];
    for (const answer of refused) expect(() => parseRenderIdentity(answer)).toThrow(/Invalid render identity/);
  });

  test("the downloaded and pipeline specifications carry the identity unchanged", () => {
    expect(downloadedRenderSpec(CORE_IDENTITY, "tavlin_en_35m", 1, 1.5)).toEqual({
      modelAssetHash: "ab".repeat(32),
      engineVersion: "sherpa-onnx-1.13.4",
      voiceId: "tavlin_en_35m:1",
      speakerId: 1,
      locale: "en",
      normalizerVersion: "exact-utf8-v1",
      synthesisRate: 1,
      playbackRate: 1.5,
      sampleFormat: "pcm-s16le-mono",
    });
    expect(pipelineRenderSpec(CORE_IDENTITY, "kitten_mini_en_v0_8", 2, 1)).toEqual({
      ...downloadedRenderSpec(CORE_IDENTITY, "kitten_mini_en_v0_8", 2, 1),
      modelAssetHash: "native-pipeline",
    });
  });
});

describe("render client", () => {
  const sentence = (text: string): SourceSentence => ({ text }) as SourceSentence;

  function client(answers: Record<string, unknown>) {
    const calls: { command: string; args: Record<string, unknown> }[] = [];
    const call = async <T,>(command: string, args: unknown = {}): Promise<T> => {
      calls.push({ command, args: args as Record<string, unknown> });
      if (!(command in answers)) throw `unknown command ${command}`;
      return answers[command] as T;
    };
    return { calls, renderClient: new TtsRenderClient(call) };
  }

  test("the render specification comes from the core's identity for the model", async () => {
    const { calls, renderClient } = client({ set_active_tts_id: 1, get_tts_render_identity: CORE_IDENTITY });
    await renderClient.newSession();
    const adapter = renderClient.createAdapter({ modelId: "kitten_mini_en_v0_8", speakerId: 2, playbackRate: 1.25, refillSource: () => undefined });
    expect(await adapter.prepareRenderSpec()).toEqual(downloadedRenderSpec(CORE_IDENTITY, "kitten_mini_en_v0_8", 2, 1.25));
    expect(calls.at(-1)).toEqual({ command: "get_tts_render_identity", args: { modelId: "kitten_mini_en_v0_8" } });

    const broken = client({ set_active_tts_id: 1, get_tts_render_identity: "ab".repeat(32) });
    await broken.renderClient.newSession();
    const refused = broken.renderClient.createAdapter({ modelId: "tavlin_en_35m", speakerId: 0, playbackRate: 1, refillSource: () => undefined });
    await expect(refused.prepareRenderSpec()).rejects.toThrow(/Invalid render identity/);
  });

  test("only the render at the resume point asks for the core's silence past the sentence's end", async () => {
    const frame = writeRenderedSentenceFrame(new Int16Array(240), 24_000, false).buffer;
    const { calls, renderClient } = client({ set_active_tts_id: 1, render_tts_sentence: frame });
    await renderClient.newSession();
    const adapter = renderClient.createAdapter({
      modelId: "tavlin_en_35m",
      speakerId: 0,
      playbackRate: 1.5,
      startOrdinal: 3,
      startOffsetSeconds: 2.5,
      refillSource: () => undefined,
    });
    const spec = downloadedRenderSpec(CORE_IDENTITY, "tavlin_en_35m", 0, 1.5);
    for (const ordinal of [3, 4]) {
      const rendered = await adapter.render({ sessionId: "s", ordinal, sentence: sentence(`Sentence ${ordinal}.`), renderToken: "t", rateRevision: 0, renderSpec: spec });
      expect(rendered.samples.length).toBe(240);
    }
    const renders = calls.filter((c) => c.command === "render_tts_sentence").map((c) => c.args);
    expect(renders.map((r) => [r.offsetSeconds, r.silentPastEnd])).toEqual([
      [2.5, true],
      [0, undefined],
    ]);
  });
});
