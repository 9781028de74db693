// Voice models, their voices and the reading-rate rules shared by the
// read-aloud client, the settings page and the player.

export type TtsModelId = "kitten_mini_en_v0_8" | "supertonic_3_int8" | "tavlin_en_35m";

interface TtsModelOption {
  id: TtsModelId;
  name: string;
  /** Short sentences are merged before rendering (the model sounds choppy on them). */
  mergesShortSentences: boolean;
}

export const TTS_MODEL_OPTIONS: readonly TtsModelOption[] = [
  { id: "kitten_mini_en_v0_8", name: "Kitten", mergesShortSentences: true },
  { id: "supertonic_3_int8", name: "Supertonic", mergesShortSentences: true },
  { id: "tavlin_en_35m", name: "Tavlin", mergesShortSentences: false },
];

export const DEFAULT_TTS_MODEL_ID: TtsModelId = "tavlin_en_35m";

function isTtsModelId(x: unknown): x is TtsModelId {
  return TTS_MODEL_OPTIONS.some((m) => m.id === x);
}

export function resolveTtsModelId(x: unknown): TtsModelId {
  return isTtsModelId(x) ? x : DEFAULT_TTS_MODEL_ID;
}

export function ttsModelMergesShortSentences(id: unknown): boolean {
  return TTS_MODEL_OPTIONS.find((m) => m.id === id)?.mergesShortSentences === true;
}

function getPreviousDefaultTtsModelId(isPhone: boolean): TtsModelId {
  return isPhone ? "kitten_mini_en_v0_8" : "supertonic_3_int8";
}

/** The models worth keeping on disk, most wanted first. */
export function getTtsModelsToKeep(isPhone: boolean): TtsModelId[] {
  const ids = [DEFAULT_TTS_MODEL_ID, getPreviousDefaultTtsModelId(isPhone), ...TTS_MODEL_OPTIONS.map((m) => m.id)];
  return ids.filter((id, i) => ids.indexOf(id) === i);
}

interface TtsVoice {
  modelId: TtsModelId;
  speakerId: number;
  key: string;
  label: string;
  description: string;
  subtitle: string;
}

function voice(modelId: TtsModelId, speakerId: number, key: string, label: string, description: string): TtsVoice {
  return { modelId, speakerId, key, label, description, subtitle: "English" };
}

const kittenV08Voices: readonly TtsVoice[] = [
  voice("kitten_mini_en_v0_8", 0, "expr-voice-2-m", "Jasper", "Warm / steady"),
  voice("kitten_mini_en_v0_8", 1, "expr-voice-2-f", "Bella", "Clear / balanced"),
  voice("kitten_mini_en_v0_8", 2, "expr-voice-3-m", "Bruno", "Deep / calm"),
  voice("kitten_mini_en_v0_8", 5, "expr-voice-4-f", "Rosie", "Soft / clear"),
  voice("kitten_mini_en_v0_8", 7, "expr-voice-5-f", "Kiki", "Light / friendly"),
];

const supertonicVoices: readonly TtsVoice[] = (
  [
    [0, "Clara", "Grounded / clear"],
    [2, "Maya", "Warm / expressive"],
    [4, "Helen", "Deep / composed"],
    [5, "Leo", "Bright / articulate"],
    [8, "Milo", "Soft / lively"],
  ] as const
).map(([id, label, description]) => voice("supertonic_3_int8", id, `speaker_${id}`, label, description));

const tavlinVoices: readonly TtsVoice[] = [
  voice("tavlin_en_35m", 0, "tavlin-en-f1", "Nora", "Bright / clear"),
  voice("tavlin_en_35m", 1, "tavlin-en-m1", "Owen", "Deep / calm"),
];

const TTS_VOICES_BY_MODEL: Readonly<Record<TtsModelId, readonly TtsVoice[]>> = {
  kitten_mini_en_v0_8: kittenV08Voices,
  supertonic_3_int8: supertonicVoices,
  tavlin_en_35m: tavlinVoices,
};

/** Agrees with the core's fallback speaker of each model. */
const DEFAULT_TTS_VOICE_BY_MODEL: Readonly<Record<TtsModelId, TtsVoice>> = {
  kitten_mini_en_v0_8: kittenV08Voices[1],
  supertonic_3_int8: supertonicVoices[0],
  tavlin_en_35m: tavlinVoices[0],
};

export const TTS_PREVIEW_TEXT = "The library was quiet except for the turning of a single page.";

export function getVoicesForModel(model: TtsModelId): readonly TtsVoice[] {
  return TTS_VOICES_BY_MODEL[resolveTtsModelId(model)];
}

export function getVoiceBySpeakerId(model: TtsModelId, speakerId: number): TtsVoice | undefined {
  return getVoicesForModel(model).find((v) => v.speakerId === speakerId);
}

export function getDefaultSpeakerIdForModel(model: TtsModelId): number {
  return DEFAULT_TTS_VOICE_BY_MODEL[resolveTtsModelId(model)].speakerId;
}

export function clampSpeakerIdForModel(model: TtsModelId, speakerId: unknown): number {
  if (typeof speakerId === "number" && Number.isFinite(speakerId) && getVoiceBySpeakerId(model, speakerId)) return speakerId;
  return getDefaultSpeakerIdForModel(model);
}

// ---- reading rate ----

export const TTS_PLAYBACK_RATES: readonly number[] = [1, 1.25, 1.5, 1.75, 2];
const MIN_TTS_PLAYBACK_RATE = TTS_PLAYBACK_RATES[0];
const MAX_TTS_PLAYBACK_RATE = TTS_PLAYBACK_RATES[TTS_PLAYBACK_RATES.length - 1];
/** Share of real time the renderer may use, so playback keeps ahead of it. */
const RENDER_HEADROOM = 0.85;

export function resolveTtsPlaybackRate(x: unknown): number {
  if (typeof x !== "number" || !Number.isFinite(x)) return 1;
  return Math.min(MAX_TTS_PLAYBACK_RATE, Math.max(MIN_TTS_PLAYBACK_RATE, x));
}

function isMeasuredFactor(f: unknown): f is number {
  return typeof f === "number" && Number.isFinite(f) && f > 0;
}

export function maxSustainableTtsPlaybackRate(factor: unknown): number {
  if (!isMeasuredFactor(factor)) return MAX_TTS_PLAYBACK_RATE;
  const limit = RENDER_HEADROOM / factor;
  let best = MIN_TTS_PLAYBACK_RATE;
  for (const r of TTS_PLAYBACK_RATES) if (r <= limit) best = r;
  return best;
}

export function isTtsPlaybackRateUnsustainable(rate: number, factor: unknown): boolean {
  return rate > 1 && typeof factor === "number" && Number.isFinite(factor) && rate * factor >= 1;
}

export function findFasterTtsModel(
  current: TtsModelId,
  ids: readonly TtsModelId[],
  factors: Readonly<Record<string, number | undefined>>,
): TtsModelId | null {
  const currentMax = maxSustainableTtsPlaybackRate(factors[current]);
  const candidates = ids
    .filter((id) => id !== current)
    .map((id) => ({ id, measured: isMeasuredFactor(factors[id]), rate: maxSustainableTtsPlaybackRate(factors[id]) }))
    .filter((c) => !c.measured || c.rate > currentMax);
  candidates.sort((a, b) => Number(b.measured) - Number(a.measured) || b.rate - a.rate);
  return candidates[0]?.id ?? null;
}

export function formatTtsPlaybackRate(rate: number): string {
  return `${Number((Math.round(rate * 100) / 100).toFixed(2))}x`;
}

/** The phone's operating system, as the web view reports it; anything unclear is a computer. */
function isMobileTtsPlatform(): boolean {
  try {
    return /Android|iPhone|iPad|iPod/.test(globalThis.navigator?.userAgent ?? "");
  } catch {
    return false;
  }
}

export const TTS_MODELS_TO_KEEP: readonly TtsModelId[] = getTtsModelsToKeep(isMobileTtsPlatform());
