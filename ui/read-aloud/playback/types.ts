// What the session sees of an audio queue: the queue itself and the reports it
// makes as sentences are scheduled, start, end or are cancelled.
import type { RenderedSentence } from "./frame";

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
