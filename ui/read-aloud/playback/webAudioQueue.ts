// WebAudioQueue: plays rendered sentences back to back on the audio clock.
// Each sentence is one buffer source scheduled to start exactly where the
// previous one ends; at most `horizon` sources are scheduled at a time so a
// pause or a voice change has little to cancel. Start notifications use
// timers and serve highlighting only; the audio itself never waits on them.
import { INVALID_SENTENCE_ARTIFACT, isPlayableSentence, type RenderedSentence } from "./frame";
import type { ScheduleInfo, TtsAudioQueue } from "./types";

export const SCHEDULE_LEAD_SECONDS = 0.025;
export const REBUFFER_SECONDS = 8;
export const REBUFFER_MAX_SENTENCES = 12;
const EARLY_END_TOLERANCE_SAMPLES = 128;
const KEEP_ALIVE_MS = 1000;

export interface QueuedAudio {
  requestId: number;
  sentenceIndex: number;
  buffer: AudioBuffer;
  text: string;
  offsetSeconds: number;
  playbackRate: number;
  sourceOffsetSeconds: number;
}

interface ScheduledEntry {
  audio: QueuedAudio;
  source: AudioBufferSourceNode;
  startTime: number;
  endTime: number;
  startTimer: ReturnType<typeof setTimeout> | null;
  cancelled: boolean;
  token: string;
  started: boolean;
}

/** A position in the played (sped) audio as a position in the sentence's unsped audio. */
export function sourcePositionInChunk(item: { sourceOffsetSeconds: number; playbackRate: number }, seconds: number): number {
  return item.sourceOffsetSeconds + seconds * item.playbackRate;
}

export interface WebAudioQueueOptions {
  bufferThreshold?: number;
  createContext?: () => AudioContext;
  horizon?: number;
}

export class WebAudioQueue implements TtsAudioQueue {
  onSentenceScheduled?: (index: number, schedule: ScheduleInfo) => void;
  onSentenceStart?: (index: number, text: string, token: string) => boolean;
  onSentenceEnd?: (index: number, token: string) => void;
  onSentenceCancel?: (index: number, token: string) => void;
  onQueueReady?: () => void;
  onBufferingChange?: (buffering: boolean) => void;
  onComplete?: () => void;
  onError?: (error: Error) => void;

  private readonly bufferThreshold: number;
  private readonly createContext: () => AudioContext;
  private readonly horizon: number;
  private context: AudioContext | null = null;
  private gain: GainNode | null = null;
  private pending: QueuedAudio[] = [];
  private scheduled: ScheduledEntry[] = [];
  isPlaying = false;
  isPaused = false;
  private receivedComplete = false;
  private completed = false;
  private rebuffering = false;
  playingIndex = -1;
  private volume = 1;
  private generation = 0;
  private nextScheduleNumber = 1;
  private completedPlaybackSeconds = 0;
  private keepAlive: ReturnType<typeof setInterval> | null = null;

  constructor(options: WebAudioQueueOptions = {}) {
    this.bufferThreshold = options.bufferThreshold ?? 2;
    this.createContext = options.createContext ?? (() => new AudioContext());
    this.horizon = options.horizon ?? 2;
  }

  private ensureContext(): AudioContext {
    if (!this.context) {
      const context = this.createContext();
      const gain = context.createGain();
      gain.gain.value = this.volume;
      gain.connect(context.destination);
      this.context = context;
      this.gain = gain;
    }
    return this.context;
  }

  private get now(): number {
    return this.context?.currentTime ?? 0;
  }

  // -------------------------------------------------------------- readings

  get bufferedCount(): number {
    return this.pending.length + this.scheduled.length;
  }

  private remaining(item: QueuedAudio): number {
    return Math.max(0, item.buffer.duration - item.offsetSeconds);
  }

  get bufferedDurationSeconds(): number {
    let total = 0;
    for (const item of this.pending) total += this.remaining(item);
    for (const entry of this.scheduled) total += this.remaining(entry.audio);
    return total;
  }

  get bufferedBytes(): number {
    let samples = 0;
    for (const item of this.pending) samples += item.buffer.length;
    for (const entry of this.scheduled) samples += entry.audio.buffer.length;
    return 4 * samples;
  }

  private playedIn(entry: ScheduledEntry): number {
    return Math.max(0, Math.min(this.now, entry.endTime) - entry.startTime);
  }

  get playedSeconds(): number {
    let total = this.completedPlaybackSeconds;
    for (const entry of this.scheduled) if (!entry.cancelled) total += this.playedIn(entry);
    return total;
  }

  get audioTime(): number {
    return this.now;
  }

  get pauseState(): { sentenceIndex: number } | null {
    return this.isPaused ? { sentenceIndex: this.playingIndex } : null;
  }

  get audibleSentence(): { sentenceIndex: number; scheduleToken: string } | null {
    if (!this.isPlaying) return null;
    const now = this.now;
    const entry = this.scheduled.find((e) => !e.cancelled && e.startTime <= now && now < e.endTime);
    return entry ? { sentenceIndex: entry.audio.sentenceIndex, scheduleToken: entry.token } : null;
  }

  get preservesPitch(): boolean {
    return false;
  }

  get mediaPaused(): boolean | null {
    return null;
  }

  get mediaReadyState(): number | null {
    return null;
  }

  get isBuffered(): boolean {
    return this.bufferedCount >= this.bufferThreshold;
  }

  get isRebuffering(): boolean {
    return this.rebuffering;
  }

  // ---------------------------------------------------------------- output

  setVolume(volume: number): void {
    this.volume = typeof volume === "number" && Number.isFinite(volume) ? Math.min(1, Math.max(0, volume)) : 1;
    if (this.gain) this.gain.gain.value = this.volume;
  }

  async activate(): Promise<void> {
    try {
      const context = this.ensureContext();
      const silent = context.createBuffer(1, 1, 8000);
      const source = context.createBufferSource();
      source.buffer = silent;
      source.connect(context.destination);
      source.start();
      await context.resume();
    } catch (error) {
      this.onError?.(new Error(`Couldn't start audio output: ${error instanceof Error ? error.message : String(error)}`));
    }
  }

  private startKeepAlive(): void {
    if (this.keepAlive !== null) return;
    this.keepAlive = setInterval(() => {
      const context = this.context;
      if (context && context.state !== "running") void context.resume().catch(() => undefined);
    }, KEEP_ALIVE_MS);
  }

  private stopKeepAlive(): void {
    if (this.keepAlive !== null) clearInterval(this.keepAlive);
    this.keepAlive = null;
  }

  // ---------------------------------------------------------------- chunks

  addChunk(chunk: RenderedSentence): void {
    if (!isPlayableSentence(chunk)) {
      this.onError?.(new Error(INVALID_SENTENCE_ARTIFACT));
      return;
    }
    const count = chunk.samples.length;
    const context = this.ensureContext();
    let buffer: AudioBuffer;
    try {
      buffer = context.createBuffer(1, count, chunk.sampleRate);
    } catch {
      // A rate Web Audio does not support (below 3 kHz, for one).
      this.onError?.(new Error(INVALID_SENTENCE_ARTIFACT));
      return;
    }
    const channel = buffer.getChannelData(0);
    for (let i = 0; i < count; i++) channel[i] = chunk.samples[i] / 32768;
    this.pending.push({
      requestId: chunk.requestId,
      sentenceIndex: chunk.sentenceIndex,
      buffer,
      text: chunk.text,
      offsetSeconds: 0,
      playbackRate: chunk.playbackRate ?? 1,
      sourceOffsetSeconds: chunk.sourceOffsetSeconds ?? 0,
    });
    this.completed = false;
    if (!this.isPlaying && !this.isPaused && this.bufferedCount >= this.bufferThreshold) {
      this.onQueueReady?.();
      return;
    }
    if (!this.isPlaying) return;
    if (this.rebuffering) {
      if (this.bufferedDurationSeconds < REBUFFER_SECONDS && this.bufferedCount < REBUFFER_MAX_SENTENCES) return;
      this.rebuffering = false;
      this.onBufferingChange?.(false);
    }
    this.schedulePending();
  }

  private schedulePending(): void {
    const context = this.context;
    const gain = this.gain;
    if (!this.isPlaying || !context || !gain) return;
    const last = this.scheduled[this.scheduled.length - 1];
    let nextStart = Math.max(context.currentTime + SCHEDULE_LEAD_SECONDS, last ? last.endTime : 0);
    while (this.pending.length > 0 && this.scheduled.length < Math.max(1, this.horizon)) {
      const audio = this.pending.shift()!;
      const source = context.createBufferSource();
      source.buffer = audio.buffer;
      source.connect(gain);
      const startTime = nextStart;
      const endTime = startTime + this.remaining(audio);
      const entry: ScheduledEntry = {
        audio,
        source,
        startTime,
        endTime,
        startTimer: null,
        cancelled: false,
        token: `${this.generation}:${this.nextScheduleNumber++}`,
        started: false,
      };
      this.scheduled.push(entry);
      this.onSentenceScheduled?.(audio.sentenceIndex, { token: entry.token, startAt: startTime, endAt: endTime });
      entry.startTimer = setTimeout(() => this.reportStart(entry), Math.max(0, (startTime - context.currentTime) * 1000));
      source.onended = () => this.handleEnded(entry);
      source.start(startTime, audio.offsetSeconds);
      nextStart = endTime;
    }
  }

  private reportStart(entry: ScheduledEntry, force = false): boolean {
    if (entry.started) return true;
    if (entry.cancelled || (!this.isPlaying && !force)) return false;
    const accepted = this.onSentenceStart ? this.onSentenceStart(entry.audio.sentenceIndex, entry.audio.text, entry.token) : true;
    if (!accepted) return false;
    entry.started = true;
    this.playingIndex = entry.audio.sentenceIndex;
    return true;
  }

  private fail(message: string): void {
    this.stop();
    this.onError?.(new Error(message));
  }

  private handleEnded(entry: ScheduledEntry): void {
    if (entry.cancelled) return;
    this.completedPlaybackSeconds += this.playedIn(entry);
    if (entry.startTimer !== null) clearTimeout(entry.startTimer);
    entry.startTimer = null;
    const index = entry.audio.sentenceIndex;
    const tolerance = this.endTolerance(entry);
    if (this.now + tolerance < entry.endTime) {
      this.fail(`TTS sentence ${index} ended before its validated duration`);
      return;
    }
    if (!entry.started && !this.reportStart(entry, true)) {
      this.fail(`TTS sentence ${index} ended without an accepted start`);
      return;
    }
    this.scheduled = this.scheduled.filter((e) => e !== entry);
    entry.source.disconnect();
    this.onSentenceEnd?.(index, entry.token);
    const next = this.scheduled[0];
    if (next && next.startTime <= this.now + tolerance) this.reportStart(next);
    this.schedulePending();
    if (this.scheduled.length === 0 && this.pending.length === 0) {
      if (this.receivedComplete) this.finish();
      else if (this.isPlaying && !this.rebuffering) {
        this.rebuffering = true;
        this.onBufferingChange?.(true);
      }
    }
  }

  private finish(): void {
    if (this.completed) return;
    this.completed = true;
    this.isPlaying = false;
    this.stopKeepAlive();
    this.onComplete?.();
  }

  private leaveRebuffering(): void {
    if (!this.rebuffering) return;
    this.rebuffering = false;
    if (this.isPlaying && this.pending.length > 0) this.onBufferingChange?.(false);
    this.schedulePending();
  }

  markComplete(): void {
    this.receivedComplete = true;
    this.leaveRebuffering();
    if (!this.isPlaying && !this.isPaused && this.bufferedCount > 0) this.onQueueReady?.();
    if (this.scheduled.length === 0 && this.pending.length === 0) this.finish();
  }

  startBuffered(): void {
    this.leaveRebuffering();
    if (!this.isPlaying && !this.isPaused && this.bufferedCount > 0) this.onQueueReady?.();
  }

  play(): void {
    if (this.isPlaying) return;
    this.isPaused = false;
    this.isPlaying = true;
    void this.ensureContext().resume().catch(() => undefined);
    this.startKeepAlive();
    this.schedulePending();
    // A pause at the very end of the last sentence left nothing to play.
    if (this.receivedComplete && this.scheduled.length === 0 && this.pending.length === 0) this.finish();
  }

  resume(): void {
    this.play();
  }

  pause(): void {
    this.isPaused = true;
    this.rebuffering = false;
    if (!this.isPlaying) return;
    this.isPlaying = false;
    this.stopKeepAlive();
    const now = this.now;
    const back: QueuedAudio[] = [];
    const entries = this.scheduled;
    this.scheduled = [];
    for (const entry of entries) {
      // The clock may pass a sentence's end before its ended event comes:
      // that sentence has been heard to the end, so it ends here rather than
      // going back as an empty piece of audio.
      if (now + this.endTolerance(entry) >= entry.endTime) {
        if (!this.endPlayedEntry(entry)) return;
        continue;
      }
      const playedFor = now > entry.startTime ? Math.min(now, entry.endTime) - entry.startTime : 0;
      this.cancelEntry(entry);
      back.push({ ...entry.audio, offsetSeconds: entry.audio.offsetSeconds + playedFor });
    }
    this.pending.unshift(...back);
    if (back.length > 0) this.playingIndex = back[0].sentenceIndex;
  }

  private endTolerance(entry: ScheduledEntry): number {
    return EARLY_END_TOLERANCE_SAMPLES / entry.audio.buffer.sampleRate;
  }

  /** Reports the natural end of an entry that has played out before its ended event; false when that fails the queue. */
  private endPlayedEntry(entry: ScheduledEntry): boolean {
    this.completedPlaybackSeconds += this.playedIn(entry);
    if (entry.startTimer !== null) clearTimeout(entry.startTimer);
    entry.startTimer = null;
    entry.source.onended = null;
    entry.source.disconnect();
    if (!entry.started && !this.reportStart(entry, true)) {
      this.fail(`TTS sentence ${entry.audio.sentenceIndex} ended without an accepted start`);
      return false;
    }
    this.onSentenceEnd?.(entry.audio.sentenceIndex, entry.token);
    return true;
  }

  stop(): void {
    this.isPaused = false;
    this.isPlaying = false;
    this.rebuffering = false;
    this.stopKeepAlive();
    const entries = this.scheduled;
    this.scheduled = [];
    for (const entry of entries) this.cancelEntry(entry);
  }

  private cancelEntry(entry: ScheduledEntry): void {
    if (entry.cancelled) return;
    this.completedPlaybackSeconds += this.playedIn(entry);
    entry.cancelled = true;
    if (entry.startTimer !== null) clearTimeout(entry.startTimer);
    entry.startTimer = null;
    entry.source.onended = null;
    this.onSentenceCancel?.(entry.audio.sentenceIndex, entry.token);
    try {
      entry.source.stop();
    } catch {
      // Never started or already stopped.
    }
    entry.source.disconnect();
  }

  clearQueuedAudio(options: { preservePause?: boolean } = {}): void {
    const wasPaused = this.isPaused;
    this.generation += 1;
    this.stop();
    this.pending = [];
    this.playingIndex = -1;
    this.receivedComplete = false;
    this.completed = false;
    this.isPaused = options.preservePause === true && wasPaused;
  }

  retainSentenceAndDropFuture(index: number): void {
    const keep: ScheduledEntry[] = [];
    for (const entry of this.scheduled) {
      if (entry.audio.sentenceIndex === index) keep.push(entry);
      else this.cancelEntry(entry);
    }
    this.scheduled = keep;
    this.pending = this.pending.filter((item) => item.sentenceIndex === index);
    this.receivedComplete = false;
    this.completed = false;
  }

  continueWithMoreAudio(): void {
    this.receivedComplete = false;
    this.completed = false;
    this.isPlaying = true;
    this.startKeepAlive();
    this.onBufferingChange?.(true);
    this.schedulePending();
  }

  clear(): void {
    this.clearQueuedAudio();
    this.stopKeepAlive();
    const context = this.context;
    this.context = null;
    this.gain = null;
    if (context) void context.close().catch(() => undefined);
  }

  sourcePositionSeconds(index: number): number | null {
    const entry = this.scheduled.find((e) => e.audio.sentenceIndex === index && !e.cancelled);
    if (entry) return sourcePositionInChunk(entry.audio, entry.audio.offsetSeconds + this.playedIn(entry));
    const item = this.pending.find((p) => p.sentenceIndex === index);
    return item ? sourcePositionInChunk(item, item.offsetSeconds) : null;
  }

  scheduleAudioClockCallback(time: number, callback: () => void): () => void {
    if (!Number.isFinite(time)) throw new Error("Invalid TTS audio-clock callback time");
    const context = this.ensureContext();
    const source = context.createBufferSource();
    source.buffer = context.createBuffer(1, 1, context.sampleRate);
    source.connect(context.destination);
    let cancelled = false;
    source.onended = () => {
      if (!cancelled) callback();
    };
    source.start(Math.max(context.currentTime, time));
    return () => {
      cancelled = true;
      try {
        source.stop();
      } catch {
        // Already ended.
      }
    };
  }
}
