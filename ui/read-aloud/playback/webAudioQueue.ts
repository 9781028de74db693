// WebAudioQueue: plays rendered sentences back to back on the audio clock.
// Each sentence is one buffer source scheduled to start exactly where the
// previous one ends; at most `horizon` sources are scheduled at a time so a
// pause or a voice change has little to cancel. Start notifications use
// timers and serve highlighting only; the audio itself never waits on them.
import { INVALID_SENTENCE_ARTIFACT, type RenderedSentence } from "./frame";
import { QueueCore, sentenceFields, sourcePositionInChunk, type QueuedSentence } from "./queueCore";

const SCHEDULE_LEAD_SECONDS = 0.025;
const REBUFFER_SECONDS = 8;
const REBUFFER_MAX_SENTENCES = 12;
const EARLY_END_TOLERANCE_SAMPLES = 128;
const KEEP_ALIVE_MS = 1000;

interface QueuedAudio extends QueuedSentence {
  buffer: AudioBuffer;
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

interface WebAudioQueueOptions {
  bufferThreshold?: number;
  createContext?: () => AudioContext;
  horizon?: number;
}

export class WebAudioQueue extends QueueCore<QueuedAudio> {
  private readonly createContext: () => AudioContext;
  private readonly horizon: number;
  private context: AudioContext | null = null;
  private gain: GainNode | null = null;
  private scheduled: ScheduledEntry[] = [];
  private keepAlive: ReturnType<typeof setInterval> | null = null;

  constructor(options: WebAudioQueueOptions = {}) {
    super(options.bufferThreshold ?? 2, 4);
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

  protected playingItems(): readonly QueuedAudio[] {
    return this.scheduled.map((entry) => entry.audio);
  }

  protected samplesOf(item: QueuedAudio): number {
    return item.buffer.length;
  }

  protected durationOf(item: QueuedAudio): number {
    return item.buffer.duration;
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

  // ---------------------------------------------------------------- output

  protected applyVolume(): void {
    if (this.gain) this.gain.gain.value = this.volume;
  }

  protected async startOutput(): Promise<void> {
    const context = this.ensureContext();
    const silent = context.createBuffer(1, 1, 8000);
    const source = context.createBufferSource();
    source.buffer = silent;
    source.connect(context.destination);
    source.start();
    await context.resume();
  }

  protected startTimers(): void {
    if (this.keepAlive !== null) return;
    this.keepAlive = setInterval(() => {
      const context = this.context;
      if (context && context.state !== "running") void context.resume().catch(() => undefined);
    }, KEEP_ALIVE_MS);
  }

  protected stopTimers(): void {
    if (this.keepAlive !== null) clearInterval(this.keepAlive);
    this.keepAlive = null;
  }

  // ---------------------------------------------------------------- chunks

  protected hold(chunk: RenderedSentence): QueuedAudio | null {
    const count = chunk.samples.length;
    const context = this.ensureContext();
    let buffer: AudioBuffer;
    try {
      buffer = context.createBuffer(1, count, chunk.sampleRate);
    } catch {
      // A rate Web Audio does not support (below 3 kHz, for one).
      this.onError?.(new Error(INVALID_SENTENCE_ARTIFACT));
      return null;
    }
    const channel = buffer.getChannelData(0);
    for (let i = 0; i < count; i++) channel[i] = chunk.samples[i] / 32768;
    return { ...sentenceFields(chunk), buffer };
  }

  protected refilled(): boolean {
    return this.bufferedDurationSeconds >= REBUFFER_SECONDS || this.bufferedCount >= REBUFFER_MAX_SENTENCES;
  }

  protected advance(): void {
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
        token: this.nextToken(),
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
    return this.announceStart(entry, entry.audio, entry.token);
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
    this.advance();
    if (this.scheduled.length === 0 && this.pending.length === 0) this.ranDry();
  }

  protected leaveWaiting(): void {
    if (!this.waiting) return;
    this.waiting = false;
    if (this.isPlaying && this.pending.length > 0) this.onBufferingChange?.(false);
    this.advance();
  }

  protected startPlaying(): void {
    void this.ensureContext().resume().catch(() => undefined);
    this.startTimers();
    this.advance();
    // A pause at the very end of the last sentence left nothing to play.
    if (this.receivedComplete && this.scheduled.length === 0 && this.pending.length === 0) this.finish();
  }

  protected holdPlaying(): void {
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

  protected cancelPlaying(keep?: number): void {
    const entries = this.scheduled;
    if (keep === undefined) this.scheduled = [];
    const kept: ScheduledEntry[] = [];
    for (const entry of entries) {
      if (entry.audio.sentenceIndex === keep) kept.push(entry);
      else this.cancelEntry(entry);
    }
    this.scheduled = kept;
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

  clear(): void {
    super.clear();
    const context = this.context;
    this.context = null;
    this.gain = null;
    if (context) void context.close().catch(() => undefined);
  }

  protected playingPosition(index: number): number | null {
    const entry = this.scheduled.find((e) => e.audio.sentenceIndex === index && !e.cancelled);
    return entry ? sourcePositionInChunk(entry.audio, entry.audio.offsetSeconds + this.playedIn(entry)) : null;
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
