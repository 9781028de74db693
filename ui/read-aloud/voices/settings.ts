// Read-aloud settings and state atoms. The settings live in local storage as
// one JSON object; a stored value is used as it is, and the derived atoms
// supply the fallbacks for missing fields.
import { atom } from "jotai";
import { atomWithStorage, createJSONStorage } from "jotai/utils";
import {
  DEFAULT_TTS_MODEL_ID,
  clampSpeakerIdForModel,
  getDefaultSpeakerIdForModel,
  resolveTtsModelId,
  resolveTtsPlaybackRate,
  type TtsModelId,
} from "./models";

export type TtsEngine = "downloaded" | "native";

interface TtsSettings {
  engine?: TtsEngine;
  highlightEnabled?: boolean;
  volume?: number;
  speakerId?: number;
  modelId?: string;
  lastSpeakerIdByModel?: Record<string, number>;
  readAloudSpeed?: number;
}

const TTS_SETTINGS_STORAGE_KEY = "ttsSettings";

const DEFAULT_TTS_SETTINGS: TtsSettings = {
  highlightEnabled: true,
  volume: 1,
  speakerId: getDefaultSpeakerIdForModel(DEFAULT_TTS_MODEL_ID),
  modelId: DEFAULT_TTS_MODEL_ID,
  lastSpeakerIdByModel: { [DEFAULT_TTS_MODEL_ID]: getDefaultSpeakerIdForModel(DEFAULT_TTS_MODEL_ID) },
};

function storage<T>() {
  return createJSONStorage<T>(() => globalThis.localStorage);
}

export const ttsSettingsAtom = atomWithStorage<TtsSettings>(TTS_SETTINGS_STORAGE_KEY, DEFAULT_TTS_SETTINGS, storage<TtsSettings>(), {
  getOnInit: true,
});

function getCurrentModelId(settings: TtsSettings): TtsModelId {
  return resolveTtsModelId(settings.modelId);
}

function getSpeakerForModel(settings: TtsSettings, model: TtsModelId): number {
  const x = model === getCurrentModelId(settings) ? settings.speakerId : settings.lastSpeakerIdByModel?.[model];
  return clampSpeakerIdForModel(model, x);
}

export function resolveDownloadedTtsVoice(settings: TtsSettings): { modelId: TtsModelId; speakerId: number } {
  const modelId = getCurrentModelId(settings);
  return { modelId, speakerId: clampSpeakerIdForModel(modelId, settings.speakerId) };
}

export function resolveTtsEngine(settings: TtsSettings, isPhone: boolean): TtsEngine {
  return settings.engine ?? (isPhone ? "native" : "downloaded");
}

export function savedTtsSettingsHaveModel(text: string | null | undefined): boolean {
  try {
    const value = JSON.parse(text ?? "null") as unknown;
    return typeof value === "object" && value !== null && isModel((value as TtsSettings).modelId);
  } catch {
    return false;
  }
}

function isModel(x: unknown): boolean {
  return resolveTtsModelId(x) === x;
}

export function hasSavedModel(): boolean {
  try {
    return savedTtsSettingsHaveModel(globalThis.localStorage?.getItem(TTS_SETTINGS_STORAGE_KEY));
  } catch {
    return false;
  }
}

export const ttsEngineAtom = atom(
  (get) => get(ttsSettingsAtom).engine,
  (get, set, engine: TtsEngine) => set(ttsSettingsAtom, { ...get(ttsSettingsAtom), engine }),
);

export const ttsHighlightEnabledAtom = atom(
  (get) => get(ttsSettingsAtom).highlightEnabled,
  (get, set, highlightEnabled: boolean) => set(ttsSettingsAtom, { ...get(ttsSettingsAtom), highlightEnabled }),
);

export const ttsVolumeAtom = atom(
  (get) => get(ttsSettingsAtom).volume ?? 1,
  (get, set, volume: number) => set(ttsSettingsAtom, { ...get(ttsSettingsAtom), volume }),
);

export const ttsPlaybackRateAtom = atom(
  (get) => resolveTtsPlaybackRate(get(ttsSettingsAtom).readAloudSpeed),
  (get, set, rate: number) => set(ttsSettingsAtom, { ...get(ttsSettingsAtom), readAloudSpeed: resolveTtsPlaybackRate(rate) }),
);

export const ttsModelIdAtom = atom(
  (get) => getCurrentModelId(get(ttsSettingsAtom)),
  (get, set, model: TtsModelId) => {
    const settings = get(ttsSettingsAtom);
    const current = getCurrentModelId(settings);
    const speakerId = getSpeakerForModel(settings, model);
    const lastSpeakerIdByModel: Record<string, number> = { ...settings.lastSpeakerIdByModel };
    if (settings.speakerId !== undefined) lastSpeakerIdByModel[current] = settings.speakerId;
    lastSpeakerIdByModel[model] = speakerId;
    set(ttsSettingsAtom, { ...settings, modelId: model, speakerId, lastSpeakerIdByModel });
  },
);

export const ttsSpeakerIdAtom = atom(
  (get) => {
    const settings = get(ttsSettingsAtom);
    return getSpeakerForModel(settings, getCurrentModelId(settings));
  },
  (get, set, speaker: number) => {
    const settings = get(ttsSettingsAtom);
    const current = getCurrentModelId(settings);
    const speakerId = clampSpeakerIdForModel(current, speaker);
    set(ttsSettingsAtom, {
      ...settings,
      modelId: current,
      speakerId,
      lastSpeakerIdByModel: { ...settings.lastSpeakerIdByModel, [current]: speakerId },
    });
  },
);

/** Model id → seconds of computing per second of audio, last measured. */
export const ttsRenderSpeedAtom = atomWithStorage<Record<string, number>>("ttsRenderSpeed", {}, storage<Record<string, number>>(), {
  getOnInit: true,
});

export interface TtsResumeCheckpoint {
  sectionIndex: number;
  sentenceIndex: number;
  sentenceText: string;
}

export const ttsResumeCheckpointsAtom = atomWithStorage<Record<string, TtsResumeCheckpoint>>(
  "ttsResumeCheckpoints",
  {},
  storage<Record<string, TtsResumeCheckpoint>>(),
  { getOnInit: true },
);

export type TtsStatus = "idle" | "buffering" | "playing" | "paused";

export const ttsStatusAtom = atom<TtsStatus>("idle");
export const ttsErrorAtom = atom<string | null>(null);
export const ttsNoticeAtom = atom<string | null>(null);
export const ttsReadingAwayAtom = atom<"before" | "after" | null>(null);
export const ttsCurrentSentenceIndexAtom = atom(0);
export const ttsTotalSentencesAtom = atom(0);
export const ttsBufferedCountAtom = atom(0);
/** Voice samples playing now; reading aloud pauses while there is one. */
export const ttsVoicePreviewsPlayingAtom = atom(0);

// One set of download atoms for the page: the root view's event subscription
// writes them, and the voice tray, the modal and the play button read them.
export {
  isTtsDownloadingAtom,
  isTtsModelDownloadActiveAtom,
  ttsDownloadProgressAtom,
  ttsPendingPlayAfterDownloadAtom,
} from "./downloadProgress";
