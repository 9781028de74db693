// What the two audio queues share: the sentences waiting to play, the play,
// pause and completion states, the callbacks and the schedule tokens. A
// backend (Web Audio or a media element) says how its sentences are held,
// started, paused and cancelled; everything here runs on the page's thread.
import { INVALID_SENTENCE_ARTIFACT, isPlayableSentence, type RenderedSentence } from "./frame";
import type { QueueCallbacks, TtsAudioQueue } from "./types";

/** A rendered sentence as a queue holds it, with its resume point. */
export interface QueuedSentence {
  requestId: number;
  sentenceIndex: number;
  text: string;
  /** Where in the played (sped) audio playback starts. */
  offsetSeconds: number;
  playbackRate: number;
  sourceOffsetSeconds: number;
}

/** A position in the played (sped) audio as a position in the sentence's unsped audio. */
export function sourcePositionInChunk(item: { sourceOffsetSeconds: number; playbackRate: number }, seconds: number): number {
  return item.sourceOffsetSeconds + seconds * item.playbackRate;
}

export function sentenceFields(chunk: RenderedSentence): QueuedSentence {
  return {
    requestId: chunk.requestId,
    sentenceIndex: chunk.sentenceIndex,
    text: chunk.text,
    offsetSeconds: 0,
    playbackRate: chunk.playbackRate ?? 1,
    sourceOffsetSeconds: chunk.sourceOffsetSeconds ?? 0,
  };
}

// The callbacks the session sets, declared once in QueueCallbacks.
export interface QueueCore<Item extends QueuedSentence> extends QueueCallbacks {}

export abstract class QueueCore<Item extends QueuedSentence> implements TtsAudioQueue {
  /** Sentences not yet handed to the backend, in reading order. */
  protected pending: Item[] = [];
  isPlaying = false;
  isPaused = false;
  protected receivedComplete = false;
  protected completed = false;
  /** Playing ran out of audio before the end and waits for more. */
  protected waiting = false;
  playingIndex = -1;
  protected volume = 1;
  private generation = 0;
  private nextScheduleNumber = 1;
  protected completedPlaybackSeconds = 0;

  constructor(
    protected readonly bufferThreshold: number,
    private readonly bytesPerSample: number,
  ) {}

  // ------------------------------------------------------- the backend's part

  /** The backend's own form of a playable sentence; null after reporting why it cannot hold it. */
  protected abstract hold(chunk: RenderedSentence): Item | null;
  /** Sentences handed to the backend and not yet ended or cancelled. */
  protected abstract playingItems(): readonly Item[];
  protected abstract samplesOf(item: Item): number;
  protected abstract durationOf(item: Item): number;
  /** Hands pending sentences to the backend while playing. */
  protected abstract advance(): void;
  protected abstract startPlaying(): void;
  /** Silences what plays and puts it back in front of `pending` from where it was heard to. */
  protected abstract holdPlaying(): void;
  /** Cancels every sentence handed to the backend except the one at `keep`. */
  protected abstract cancelPlaying(keep?: number): void;
  /** Where in its unsped audio the handed-over sentence at `index` is; null when none is. */
  protected abstract playingPosition(index: number): number | null;
  protected abstract startOutput(): Promise<void>;
  protected abstract applyVolume(): void;
  protected abstract startTimers(): void;
  protected abstract stopTimers(): void;
  /** Lets go of what a dropped sentence holds. */
  protected release(_item: Item): void {}
  /** True when, waiting for audio, the queue has enough to go on. */
  protected refilled(): boolean {
    return true;
  }
  protected leaveWaiting(): void {}

  // ------------------------------------------------------------- readings

  protected remaining(item: Item): number {
    return Math.max(0, this.durationOf(item) - item.offsetSeconds);
  }

  get bufferedCount(): number {
    return this.pending.length + this.playingItems().length;
  }

  get bufferedDurationSeconds(): number {
    let total = 0;
    for (const item of this.playingItems()) total += this.remaining(item);
    for (const item of this.pending) total += this.remaining(item);
    return total;
  }

  get bufferedBytes(): number {
    let samples = 0;
    for (const item of this.playingItems()) samples += this.samplesOf(item);
    for (const item of this.pending) samples += this.samplesOf(item);
    return this.bytesPerSample * samples;
  }

  get pauseState(): { sentenceIndex: number } | null {
    return this.isPaused ? { sentenceIndex: this.playingIndex } : null;
  }

  get isBuffered(): boolean {
    return this.bufferedCount >= this.bufferThreshold;
  }

  get isRebuffering(): boolean {
    return this.waiting;
  }

  abstract get playedSeconds(): number;
  abstract get audioTime(): number;
  abstract get audibleSentence(): { sentenceIndex: number; scheduleToken: string } | null;
  abstract get preservesPitch(): boolean;
  abstract get mediaPaused(): boolean | null;
  abstract get mediaReadyState(): number | null;
  abstract scheduleAudioClockCallback(time: number, callback: () => void): () => void;

  // --------------------------------------------------------------- output

  setVolume(volume: number): void {
    this.volume = typeof volume === "number" && Number.isFinite(volume) ? Math.min(1, Math.max(0, volume)) : 1;
    this.applyVolume();
  }

  async activate(): Promise<void> {
    try {
      await this.startOutput();
    } catch (error) {
      this.onError?.(new Error(`Couldn't start audio output: ${error instanceof Error ? error.message : String(error)}`));
    }
  }

  // ---------------------------------------------------------------- flow

  addChunk(chunk: RenderedSentence): void {
    if (!isPlayableSentence(chunk)) {
      this.onError?.(new Error(INVALID_SENTENCE_ARTIFACT));
      return;
    }
    const item = this.hold(chunk);
    if (!item) return;
    this.pending.push(item);
    this.completed = false;
    if (!this.isPlaying && !this.isPaused && this.bufferedCount >= this.bufferThreshold) {
      this.onQueueReady?.();
      return;
    }
    if (!this.isPlaying) return;
    if (this.waiting) {
      if (!this.refilled()) return;
      this.waiting = false;
      this.onBufferingChange?.(false);
    }
    this.advance();
  }

  /** The next schedule token; a cleared queue's tokens never come back. */
  protected nextToken(): string {
    return `${this.generation}:${this.nextScheduleNumber++}`;
  }

  /** Asks the session to accept the start of `item`; marks `entry` started when it does. */
  protected announceStart(entry: { started: boolean }, item: Item, token: string): boolean {
    const accepted = this.onSentenceStart ? this.onSentenceStart(item.sentenceIndex, item.text, token) : true;
    if (!accepted) return false;
    entry.started = true;
    this.playingIndex = item.sentenceIndex;
    return true;
  }

  /** Playing ran dry: complete at the end of the book, otherwise wait for more audio. */
  protected ranDry(): void {
    if (this.receivedComplete) this.finish();
    else if (this.isPlaying && !this.waiting) {
      this.waiting = true;
      this.onBufferingChange?.(true);
    }
  }

  protected fail(message: string): void {
    this.stop();
    this.onError?.(new Error(message));
  }

  protected finish(): void {
    if (this.completed) return;
    this.completed = true;
    this.isPlaying = false;
    this.stopTimers();
    this.onComplete?.();
  }

  markComplete(): void {
    this.receivedComplete = true;
    this.leaveWaiting();
    if (!this.isPlaying && !this.isPaused && this.bufferedCount > 0) this.onQueueReady?.();
    if (this.bufferedCount === 0) this.finish();
    else if (this.isPlaying && this.playingItems().length === 0) this.advance();
  }

  startBuffered(): void {
    this.leaveWaiting();
    if (!this.isPlaying && !this.isPaused && this.bufferedCount > 0) this.onQueueReady?.();
  }

  play(): void {
    if (this.isPlaying) return;
    this.isPaused = false;
    this.isPlaying = true;
    this.startPlaying();
  }

  resume(): void {
    this.play();
  }

  pause(): void {
    this.isPaused = true;
    this.waiting = false;
    if (!this.isPlaying) return;
    this.isPlaying = false;
    this.stopTimers();
    this.holdPlaying();
  }

  stop(): void {
    this.isPaused = false;
    this.isPlaying = false;
    this.waiting = false;
    this.stopTimers();
    this.cancelPlaying();
  }

  clearQueuedAudio(options: { preservePause?: boolean } = {}): void {
    const wasPaused = this.isPaused;
    this.generation += 1;
    this.stop();
    for (const item of this.pending) this.release(item);
    this.pending = [];
    this.playingIndex = -1;
    this.receivedComplete = false;
    this.completed = false;
    this.isPaused = options.preservePause === true && wasPaused;
  }

  retainSentenceAndDropFuture(index: number): void {
    this.cancelPlaying(index);
    this.pending = this.pending.filter((item) => {
      if (item.sentenceIndex === index) return true;
      this.release(item);
      return false;
    });
    this.receivedComplete = false;
    this.completed = false;
  }

  continueWithMoreAudio(): void {
    this.receivedComplete = false;
    this.completed = false;
    this.isPlaying = true;
    this.startTimers();
    this.onBufferingChange?.(true);
    this.advance();
  }

  sourcePositionSeconds(index: number): number | null {
    const playing = this.playingPosition(index);
    if (playing !== null) return playing;
    const item = this.pending.find((p) => p.sentenceIndex === index);
    return item ? sourcePositionInChunk(item, item.offsetSeconds) : null;
  }

  clear(): void {
    this.clearQueuedAudio();
    this.stopTimers();
  }
}
