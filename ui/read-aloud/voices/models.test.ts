// @vitest-environment jsdom
import { createStore } from "jotai";
import { beforeEach, describe, expect, test } from "vitest";
import {
  clampSpeakerIdForModel,
  findFasterTtsModel,
  formatTtsPlaybackRate,
  getTtsModelsToKeep,
  isTtsPlaybackRateUnsustainable,
  maxSustainableTtsPlaybackRate,
  resolveTtsPlaybackRate,
  ttsModelMergesShortSentences,
} from "./models";
import {
  hasSavedModel,
  resolveTtsEngine,
  savedTtsSettingsHaveModel,
  ttsEngineAtom,
  ttsHighlightEnabledAtom,
  ttsModelIdAtom,
  ttsPlaybackRateAtom,
  ttsSettingsAtom,
  ttsSpeakerIdAtom,
  ttsVolumeAtom,
} from "./settings";

beforeEach(() => localStorage.clear());

describe("settings atoms", () => {
  test("an empty storage reads as Tavlin with Nora, volume 1, highlighting on, platform engine", () => {
    const store = createStore();
    expect(store.get(ttsModelIdAtom)).toBe("tavlin_en_35m");
    expect(store.get(ttsSpeakerIdAtom)).toBe(0);
    expect(store.get(ttsVolumeAtom)).toBe(1);
    expect(store.get(ttsHighlightEnabledAtom)).toBe(true);
    expect(store.get(ttsEngineAtom)).toBeUndefined();
    expect(resolveTtsEngine(store.get(ttsSettingsAtom), false)).toBe("downloaded");
    expect(resolveTtsEngine(store.get(ttsSettingsAtom), true)).toBe("native");
    expect(hasSavedModel()).toBe(false);
  });

  test("speakers are clamped per model and remembered across model switches", () => {
    const store = createStore();
    store.set(ttsModelIdAtom, "kitten_mini_en_v0_8");
    store.set(ttsSpeakerIdAtom, 3);
    expect(store.get(ttsSpeakerIdAtom)).toBe(1);
    store.set(ttsSpeakerIdAtom, 5);
    store.set(ttsModelIdAtom, "supertonic_3_int8");
    expect(store.get(ttsSpeakerIdAtom)).toBe(0);
    store.set(ttsModelIdAtom, "kitten_mini_en_v0_8");
    expect(store.get(ttsSpeakerIdAtom)).toBe(5);
    store.set(ttsPlaybackRateAtom, 3);
    const saved = JSON.parse(localStorage.getItem("ttsSettings")!);
    expect(saved).toMatchObject({ modelId: "kitten_mini_en_v0_8", speakerId: 5, readAloudSpeed: 2 });
    expect(saved.lastSpeakerIdByModel).toMatchObject({ kitten_mini_en_v0_8: 5, supertonic_3_int8: 0 });
    expect(hasSavedModel()).toBe(true);
  });

  test("a stored unknown model reads as the default but is not a saved model", () => {
    localStorage.setItem("ttsSettings", JSON.stringify({ modelId: "nope", speakerId: 1 }));
    const store = createStore();
    // A subscriber loads the stored value (the atom was created before this test wrote it).
    store.sub(ttsSettingsAtom, () => {});
    expect(store.get(ttsModelIdAtom)).toBe("tavlin_en_35m");
    expect(store.get(ttsSpeakerIdAtom)).toBe(1);
    expect(hasSavedModel()).toBe(false);
    expect(savedTtsSettingsHaveModel("{not json")).toBe(false);
    expect(savedTtsSettingsHaveModel(null)).toBe(false);
  });
});

describe("voices and rates", () => {
  test("speaker clamp and merging flags", () => {
    expect(clampSpeakerIdForModel("tavlin_en_35m", 3)).toBe(0);
    expect(clampSpeakerIdForModel("supertonic_3_int8", 8)).toBe(8);
    expect(clampSpeakerIdForModel("kitten_mini_en_v0_8", Number.NaN)).toBe(1);
    expect(["kitten_mini_en_v0_8", "supertonic_3_int8", "tavlin_en_35m", "x"].map(ttsModelMergesShortSentences)).toEqual([true, true, false, false]);
    expect(getTtsModelsToKeep(false)).toEqual(["tavlin_en_35m", "supertonic_3_int8", "kitten_mini_en_v0_8"]);
    expect(getTtsModelsToKeep(true)).toEqual(["tavlin_en_35m", "kitten_mini_en_v0_8", "supertonic_3_int8"]);
  });

  test("rate rules", () => {
    expect([3, 0.5, 1.1, "x"].map(resolveTtsPlaybackRate)).toEqual([2, 1, 1.1, 1]);
    expect([0.5, 0.9, undefined, 0].map(maxSustainableTtsPlaybackRate)).toEqual([1.5, 1, 2, 2]);
    expect(isTtsPlaybackRateUnsustainable(1.5, 0.7)).toBe(true);
    expect(isTtsPlaybackRateUnsustainable(1.5, 0.5)).toBe(false);
    expect([1.5, 2, 1.25, 1.005].map(formatTtsPlaybackRate)).toEqual(["1.5x", "2x", "1.25x", "1x"]);
    expect(findFasterTtsModel("tavlin_en_35m", ["kitten_mini_en_v0_8", "supertonic_3_int8", "tavlin_en_35m"], { tavlin_en_35m: 0.8, kitten_mini_en_v0_8: 0.3 })).toBe(
      "kitten_mini_en_v0_8",
    );
    expect(findFasterTtsModel("tavlin_en_35m", ["kitten_mini_en_v0_8", "tavlin_en_35m"], { tavlin_en_35m: 0.3, kitten_mini_en_v0_8: 0.8 })).toBeNull();
  });
});
