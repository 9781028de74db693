// The render identity: how the core voices a sentence (engine version,
// locale, normaliser version and sample format, with the model's
// fingerprint), as the core answers it (`get_tts_render_identity`), and the
// render specifications built on it. The texts key audio that the core's
// sentence cache and the page keep, so they come from the core and are never
// written here.
import type { RenderSpec } from "./types";

export interface RenderIdentity {
  modelAssetHash: string;
  engineVersion: string;
  locale: string;
  normalizerVersion: string;
  sampleFormat: string;
}

const IDENTITY_KEYS = ["modelAssetHash", "engineVersion", "locale", "normalizerVersion", "sampleFormat"] as const;

/** The core's answer, each field checked to be a text that is not empty. */
export function parseRenderIdentity(value: unknown): RenderIdentity {
  const fields = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  const identity = {} as RenderIdentity;
  for (const key of IDENTITY_KEYS) {
    const field = fields[key];
    if (typeof field !== "string" || field === "") throw new Error(`Invalid render identity from the core: ${key} is ${JSON.stringify(field)}`);
    identity[key] = field;
  }
  return identity;
}

export function downloadedRenderSpec(identity: RenderIdentity, modelId: string, speakerId: number, playbackRate: number): RenderSpec {
  return {
    modelAssetHash: identity.modelAssetHash,
    engineVersion: identity.engineVersion,
    voiceId: `${modelId}:${speakerId}`,
    speakerId,
    locale: identity.locale,
    normalizerVersion: identity.normalizerVersion,
    synthesisRate: 1,
    playbackRate,
    sampleFormat: identity.sampleFormat,
  };
}

/** The streaming pipeline's: the core's identity, its fingerprint replaced by the pipeline's mark. */
export function pipelineRenderSpec(identity: RenderIdentity, modelId: string, speakerId: number, playbackRate: number): RenderSpec {
  return downloadedRenderSpec({ ...identity, modelAssetHash: "native-pipeline" }, modelId, speakerId, playbackRate);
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
