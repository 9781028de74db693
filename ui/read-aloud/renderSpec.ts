// How a sentence is voiced. The downloaded values repeat the render identity
// of the core's sentence cache.
import type { RenderSpec } from "./types";

export const TTS_ENGINE_VERSION = "sherpa-onnx-1.13.4";
export const TTS_NORMALIZER_VERSION = "exact-utf8-v1";
export const TTS_SAMPLE_FORMAT = "pcm-s16le-mono";

export function downloadedRenderSpec(modelAssetHash: string, modelId: string, speakerId: number, playbackRate: number): RenderSpec {
  return {
    modelAssetHash,
    engineVersion: TTS_ENGINE_VERSION,
    voiceId: `${modelId}:${speakerId}`,
    speakerId,
    locale: "en",
    normalizerVersion: TTS_NORMALIZER_VERSION,
    synthesisRate: 1,
    playbackRate,
    sampleFormat: TTS_SAMPLE_FORMAT,
  };
}

export function pipelineRenderSpec(modelId: string, speakerId: number, playbackRate: number): RenderSpec {
  return { ...downloadedRenderSpec("native-pipeline", modelId, speakerId, playbackRate) };
}

export function platformRenderSpec(isPhone: boolean, rate: number): RenderSpec {
  return {
    modelAssetHash: isPhone ? "platform-native-mobile" : "platform-native-web-speech",
    engineVersion: "platform-native",
    voiceId: "platform-default",
    locale: "en",
    normalizerVersion: "platform-native",
    synthesisRate: rate,
    sampleFormat: "platform-native",
  };
}
