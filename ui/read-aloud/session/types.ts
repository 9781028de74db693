// Shapes shared by the coordinator, the audio queues and the adapters.
import type { RenderedSentence } from "../playback/frame";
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

export type ScheduleInfo = { token: string; startAt: number; endAt: number };

export interface QueueCallbacks {
  onSentenceScheduled?: (index: number, schedule: ScheduleInfo) => void;
  /** Answers false when the start is refused. */
  onSentenceStart?: (index: number, text: string, token: string) => boolean;
  onSentenceEnd?: (index: number, token: string) => void;
  onSentenceCancel?: (index: number, token: string) => void;
  onQueueReady?: () => void;
  onBufferingChange?: (buffering: boolean) => void;
  onComplete?: () => void;
  onError?: (error: Error) => void;
}

/** The audio queue of the downloaded voices (Web Audio or media element). */
export interface TtsAudioQueue extends QueueCallbacks {
  addChunk(chunk: RenderedSentence): void;
  markComplete(): void;
  startBuffered(): void;
  play(): void;
  pause(): void;
  resume(): void;
  stop(): void;
  setVolume(volume: number): void;
  activate(): Promise<void>;
  scheduleAudioClockCallback(time: number, callback: () => void): () => void;
  sourcePositionSeconds(index: number): number | null;
  clearQueuedAudio(options?: { preservePause?: boolean }): void;
  retainSentenceAndDropFuture(index: number): void;
  continueWithMoreAudio(): void;
  clear(): void;
  readonly bufferedCount: number;
  readonly bufferedDurationSeconds: number;
  readonly bufferedBytes: number;
  readonly playedSeconds: number;
  readonly audioTime: number;
  readonly pauseState: { sentenceIndex: number } | null;
  readonly audibleSentence: { sentenceIndex: number; scheduleToken: string } | null;
  readonly preservesPitch: boolean;
  readonly mediaPaused: boolean | null;
  readonly mediaReadyState: number | null;
  readonly isBuffered: boolean;
  readonly isRebuffering: boolean;
  readonly isPlaying: boolean;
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

export type UnitState = "DISCOVERED" | "RENDERING" | "READY" | "SCHEDULED" | "PLAYING" | "DONE";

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
