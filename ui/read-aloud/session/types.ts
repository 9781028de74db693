// Shapes of a session shared by the coordinator, the render pump, the platform
// session and the adapters: render requests and specifications, units, events.
import type { RenderedSentence } from "../playback/frame";
import type { ScheduleInfo } from "../playback/types";
import type { SourceRange, SourceSentence } from "./segmentation";

export interface RenderSpec {
  modelAssetHash: string;
  engineVersion: string;
  voiceId: string;
  speakerId?: number;
  locale: string;
  normalizerVersion: string;
  synthesisRate: number;
  playbackRate?: number;
  sampleFormat: string;
}

export interface RenderRequest {
  sessionId: string;
  ordinal: number;
  sentence: SourceSentence;
  renderToken: string;
  rateRevision: number;
  renderSpec: RenderSpec;
}

export interface RenderAdapter {
  prepareRenderSpec(): Promise<RenderSpec> | RenderSpec;
  render(request: RenderRequest): Promise<RenderedSentence>;
  cancel(): void;
  refillSource(): Promise<unknown> | void;
  maxConcurrency?: number;
}

export interface PlatformSpeakRequest {
  ordinal: number;
  sentence: SourceSentence;
  scheduleToken: string;
  resume: boolean;
}

export interface PlatformAdapter {
  renderSpec(): RenderSpec;
  speak(request: PlatformSpeakRequest): Promise<void>;
  stop(): void;
  refillSource(): Promise<unknown> | void;
}

type UnitState = "DISCOVERED" | "RENDERING" | "READY" | "SCHEDULED" | "PLAYING" | "DONE";

export interface UnitDescriptor {
  ordinal: number;
  sourceOrderKey: string;
  range: SourceRange;
  sourceText: string;
  spokenText: string;
  sourceTextHash: string;
  spokenTextHash: string;
  renderSpec: RenderSpec;
}

export type UnitAudio =
  | { pcmHash: string; frameCount: number; sampleRate: number; channels: number; durationSeconds: number; bytes: number }
  | { platform: "native-os"; artifactId: string };

export interface Unit extends UnitDescriptor {
  state: UnitState;
  renderAttempt: number;
  rateRevision: number;
  renderToken: string | null;
  audio: UnitAudio | null;
  schedule: (ScheduleInfo & { canceled: boolean }) | null;
}

export type SessionPhase = "IDLE" | "PRIMING" | "BUFFERING" | "PLAYING";

export interface ActiveNavigation {
  token: string;
  scheduleToken: string;
  target: SourceRange;
}

export interface CoordinatorSnapshot {
  id: string | null;
  phase: SessionPhase;
  cursor: number;
  rateRevision: number;
  activeOrdinal: number | null;
  logicalHighlightTarget: SourceRange | null;
  locationRevision: number;
  endOfBookKnown: boolean;
  activeNavigation: ActiveNavigation | null;
  window: Map<number, Unit>;
}

export type CoordinatorEvent =
  | { type: "STATE_CHANGED"; snapshot: CoordinatorSnapshot }
  | { type: "SOURCE_EMIT"; ordinal: number; descriptor: UnitDescriptor }
  | { type: "RENDER_REQUEST"; ordinal: number; renderToken: string; rateRevision: number; descriptor: UnitDescriptor }
  | { type: "RENDER_COMPLETE"; ordinal: number; renderToken: string; rateRevision: number; pcmHash: string; chunk: RenderedSentence; renderSpec: RenderSpec }
  | { type: "SCHEDULED"; ordinal: number; schedule: ScheduleInfo }
  | { type: "AUDIO_START"; ordinal: number; scheduleToken: string; text: string }
  | { type: "AUDIO_NATURAL_END"; ordinal: number; scheduleToken: string }
  | { type: "AUDIO_CANCEL"; ordinal: number; scheduleToken: string }
  | { type: "QUEUE_READY" }
  | { type: "BUFFERING_CHANGED"; buffering: boolean }
  | { type: "PLAYBACK_COMPLETE" }
  | { type: "PLAYBACK_ERROR"; error: Error }
  | { type: "LOCATION_CHANGED"; revision: number; cfi: string | null; range: Range | null };
