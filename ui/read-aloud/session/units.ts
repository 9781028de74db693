// The first steps of a unit, a sentence of the session's sliding window:
// described from its source sentence, discovered into the window, sent to
// render and ready with its audio. Whoever produces a sentence's audio (the
// render pump, the platform session) takes these steps itself on the
// session's window; the coordinator takes the later ones (scheduled, playing,
// done) from the queue's reports. Each step answers false, changing nothing,
// when the unit is not where the step expects it.
import { createSourceOrderKey, hashTtsText, sourceRangeOf, type SourceSentence } from "./segmentation";
import type { RenderSpec, Unit, UnitAudio, UnitDescriptor } from "./types";

/** The session state a step reads, and the window it changes. */
export interface UnitWindow {
  readonly sessionId: string | null;
  readonly cursor: number;
  readonly rateRevision: number;
  readonly warmAhead: number;
  readonly units: Map<number, Unit>;
}

function isFinitePositive(x: unknown): x is number {
  return typeof x === "number" && Number.isFinite(x) && x > 0;
}

export function describeUnit(ordinal: number, sentence: SourceSentence, renderSpec: RenderSpec): UnitDescriptor {
  const range = sourceRangeOf(sentence);
  const hash = hashTtsText(sentence.text);
  return {
    ordinal,
    sourceOrderKey: createSourceOrderKey(range),
    range,
    sourceText: sentence.text,
    spokenText: sentence.text,
    sourceTextHash: hash,
    spokenTextHash: hash,
    renderSpec,
  };
}

/** Admits a unit into the window in source order; true as well for the same unit already there. */
export function discoverUnit(w: UnitWindow, descriptor: UnitDescriptor): boolean {
  const { ordinal } = descriptor;
  if (w.sessionId === null || ordinal < w.cursor - 1 || ordinal > w.cursor + w.warmAhead) return false;
  const existing = w.units.get(ordinal);
  if (existing) {
    return (
      existing.sourceOrderKey === descriptor.sourceOrderKey &&
      existing.sourceTextHash === descriptor.sourceTextHash &&
      existing.spokenTextHash === descriptor.spokenTextHash
    );
  }
  const before = w.units.get(ordinal - 1);
  const after = w.units.get(ordinal + 1);
  const placed = ordinal === w.cursor || (before !== undefined && descriptor.sourceOrderKey > before.sourceOrderKey);
  if (!placed || (after && !(descriptor.sourceOrderKey < after.sourceOrderKey))) return false;
  w.units.set(ordinal, {
    ...descriptor,
    state: "DISCOVERED",
    renderAttempt: 0,
    rateRevision: w.rateRevision,
    renderToken: null,
    audio: null,
    schedule: null,
  });
  return true;
}

export function startRendering(w: UnitWindow, ordinal: number, token: string, spec?: RenderSpec): boolean {
  const unit = w.units.get(ordinal);
  if (!unit || ordinal < w.cursor) return false;
  unit.state = "RENDERING";
  unit.renderToken = token;
  unit.renderAttempt += 1;
  unit.rateRevision = w.rateRevision;
  if (spec) unit.renderSpec = spec;
  unit.audio = null;
  unit.schedule = null;
  return true;
}

function rendering(w: UnitWindow, ordinal: number, token: string): Unit | null {
  const unit = w.units.get(ordinal);
  return unit && unit.state === "RENDERING" && unit.renderToken === token && unit.rateRevision === w.rateRevision ? unit : null;
}

/** Rendered audio of the render `token`; refused unless it describes real 16-bit mono samples. */
export function markReady(w: UnitWindow, ordinal: number, token: string, audio: UnitAudio): boolean {
  const unit = rendering(w, ordinal, token);
  if (!unit || "platform" in audio) return false;
  const ok =
    typeof audio.pcmHash === "string" &&
    audio.pcmHash.length > 0 &&
    Number.isInteger(audio.frameCount) &&
    audio.frameCount > 0 &&
    isFinitePositive(audio.sampleRate) &&
    audio.channels === 1 &&
    isFinitePositive(audio.durationSeconds) &&
    audio.bytes === 2 * audio.frameCount;
  if (!ok) return false;
  unit.state = "READY";
  unit.audio = { ...audio };
  return true;
}

/** Audio a platform voice speaks itself, known by its artifact id only. */
export function markPlatformReady(w: UnitWindow, ordinal: number, token: string, audio: UnitAudio): boolean {
  const unit = rendering(w, ordinal, token);
  if (!unit || !("platform" in audio) || audio.platform !== "native-os" || !audio.artifactId) return false;
  unit.state = "READY";
  unit.audio = { ...audio };
  return true;
}
