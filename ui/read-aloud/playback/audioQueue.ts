// AudioQueue: the media-element backend with the interface of WebAudioQueue.
// One hidden audio element plays one sentence at a time from a WAV object URL;
// a watchdog restarts a stalled element and catches a missed end. The session
// driver uses the Web Audio queue; this one stays as the fallback backend.
import { INVALID_SENTENCE_ARTIFACT, isPlayableSentence, type RenderedSentence } from "./frame";
import type { ScheduleInfo, TtsAudioQueue } from "./types";
import { sourcePositionInChunk } from "./webAudioQueue";

const WATCHDOG_MS = 250;
const CLOCK_MS = 16;

/** A 44-byte-header PCM WAV file of mono 16-bit samples. */
export function pcm16ToWav(samples: Int16Array, sampleRate: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(44 + 2 * samples.length);
  const view = new DataView(bytes.buffer);
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i++) bytes[offset + i] = text.charCodeAt(i);
  };
  ascii(0, "RIFF");
  view.setUint32(4, bytes.length - 8, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, 2 * sampleRate, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, 2 * samples.length, true);
  for (let i = 0; i < samples.length; i++) view.setInt16(44 + 2 * i, samples[i], true);
  return bytes;
}

function silentWavDataUrl(): string {
  const wav = pcm16ToWav(new Int16Array(800), 8000);
  let binary = "";
  for (const b of wav) binary += String.fromCharCode(b);
  return `data:audio/wav;base64,${btoa(binary)}`;
}

interface MediaItem {
  requestId: number;
  sentenceIndex: number;
  text: string;
  url: string;
  duration: number;
  samples: number;
  timelineStart: number;
  offsetSeconds: number;
  playbackRate: number;
  sourceOffsetSeconds: number;
}

interface Current {
  item: MediaItem;
  token: string;
  started: boolean;
}

export class AudioQueue implements TtsAudioQueue {
  onSentenceScheduled?: (index: number, schedule: ScheduleInfo) => void;
  onSentenceStart?: (index: number, text: string, token: string) => boolean;
  onSentenceEnd?: (index: number, token: string) => void;
  onSentenceCancel?: (index: number, token: string) => void;
  onQueueReady?: () => void;
  onBufferingChange?: (buffering: boolean) => void;
  onComplete?: () => void;
  onError?: (error: Error) => void;

  private element: HTMLAudioElement | null = null;
  private items: MediaItem[] = [];
  private current: Current | null = null;
  isPlaying = false;
  isPaused = false;
  private receivedComplete = false;
  private completed = false;
  private waiting = false;
  playingIndex = -1;
  private volume = 1;
  private generation = 0;
  private nextScheduleNumber = 1;
  private completedPlaybackSeconds = 0;
  private timeline = 0;
  private watchdog: ReturnType<typeof setInterval> | null = null;
  private clockTimer: ReturnType<typeof setInterval> | null = null;
  private clockCallbacks = new Set<{ time: number; callback: () => void }>();

  constructor(private readonly bufferThreshold = 2) {}

  private ensureElement(): HTMLAudioElement {
    if (this.element) return this.element;
    const el = document.createElement("audio");
    el.preload = "auto";
    el.hidden = true;
    el.setAttribute("aria-hidden", "true");
    el.setAttribute("data-pelio-tts-player", "");
    el.src = silentWavDataUrl();
    el.volume = this.volume;
    el.addEventListener("playing", () => this.reportStart());
    el.addEventListener("ended", () => this.handleEnd());
    el.addEventListener("error", () => {
      if (this.current) this.fail(el.error?.message || "The WebView could not play TTS audio");
    });
    document.body.append(el);
    this.element = el;
    return el;
  }

  // -------------------------------------------------------------- readings

  private remaining(item: MediaItem): number {
    return Math.max(0, item.duration - item.offsetSeconds);
  }

  get bufferedCount(): number {
    return this.items.length + (this.current ? 1 : 0);
  }

  get bufferedDurationSeconds(): number {
    let total = this.current ? this.remaining(this.current.item) : 0;
    for (const item of this.items) total += this.remaining(item);
    return total;
  }

  get bufferedBytes(): number {
    let samples = this.current ? this.current.item.samples : 0;
    for (const item of this.items) samples += item.samples;
    return 2 * samples;
  }

  private elementTime(): number {
    const t = this.element?.currentTime ?? 0;
    return Number.isFinite(t) ? t : 0;
  }

  get playedSeconds(): number {
    const current = this.current ? Math.max(0, this.elementTime() - this.current.item.offsetSeconds) : 0;
    return this.completedPlaybackSeconds + current;
  }

  get audioTime(): number {
    return this.current ? this.current.item.timelineStart + this.elementTime() : this.timeline;
  }

  get pauseState(): { sentenceIndex: number } | null {
    return this.isPaused ? { sentenceIndex: this.playingIndex } : null;
  }

  get audibleSentence(): { sentenceIndex: number; scheduleToken: string } | null {
    const c = this.current;
    return c && c.started && this.isPlaying ? { sentenceIndex: c.item.sentenceIndex, scheduleToken: c.token } : null;
  }

  get preservesPitch(): boolean {
    return this.element?.preservesPitch ?? false;
  }

  get mediaPaused(): boolean | null {
    return this.element ? this.element.paused : null;
  }

  get mediaReadyState(): number | null {
    return this.element ? this.element.readyState : null;
  }

  get isBuffered(): boolean {
    return this.bufferedCount >= this.bufferThreshold;
  }

  get isRebuffering(): boolean {
    return this.waiting;
  }

  // ---------------------------------------------------------------- output

  setVolume(volume: number): void {
    this.volume = typeof volume === "number" && Number.isFinite(volume) ? Math.min(1, Math.max(0, volume)) : 1;
    if (this.element) this.element.volume = this.volume;
  }

  async activate(): Promise<void> {
    const el = this.ensureElement();
    try {
      el.muted = true;
      await el.play();
      el.pause();
    } catch (error) {
      this.onError?.(new Error(`Couldn't start audio output: ${error instanceof Error ? error.message : String(error)}`));
    } finally {
      el.muted = false;
    }
  }

  // ---------------------------------------------------------------- chunks

  addChunk(chunk: RenderedSentence): void {
    if (!isPlayableSentence(chunk)) {
      this.onError?.(new Error(INVALID_SENTENCE_ARTIFACT));
      return;
    }
    const count = chunk.samples.length;
    const wav = pcm16ToWav(chunk.samples, chunk.sampleRate);
    const duration = count / chunk.sampleRate;
    this.items.push({
      requestId: chunk.requestId,
      sentenceIndex: chunk.sentenceIndex,
      text: chunk.text,
      url: URL.createObjectURL(new Blob([wav], { type: "audio/wav" })),
      duration,
      samples: count,
      timelineStart: this.timeline,
      offsetSeconds: 0,
      playbackRate: chunk.playbackRate ?? 1,
      sourceOffsetSeconds: chunk.sourceOffsetSeconds ?? 0,
    });
    this.timeline += duration;
    this.completed = false;
    if (!this.isPlaying && !this.isPaused && this.bufferedCount >= this.bufferThreshold) {
      this.onQueueReady?.();
      return;
    }
    if (!this.isPlaying) return;
    if (this.waiting) {
      this.waiting = false;
      this.onBufferingChange?.(false);
    }
    this.playNext();
  }

  private playNext(): void {
    if (!this.isPlaying || this.current) return;
    const item = this.items.shift();
    if (!item) {
      if (this.receivedComplete) this.finish();
      else if (!this.waiting) {
        this.waiting = true;
        this.onBufferingChange?.(true);
      }
      return;
    }
    const el = this.ensureElement();
    const current: Current = { item, token: `${this.generation}:${this.nextScheduleNumber++}`, started: false };
    this.current = current;
    this.onSentenceScheduled?.(item.sentenceIndex, {
      token: current.token,
      startAt: item.timelineStart + item.offsetSeconds,
      endAt: item.timelineStart + item.duration,
    });
    el.src = item.url;
    if (item.offsetSeconds > 0) {
      el.addEventListener(
        "loadedmetadata",
        () => {
          if (this.current === current) el.currentTime = item.offsetSeconds;
        },
        { once: true },
      );
    }
    this.startElement();
  }

  private startElement(): void {
    const el = this.element;
    if (!el) return;
    el.play().catch((error: unknown) => {
      // A newer source or a pause interrupts play(); that is not a failure.
      if (error instanceof DOMException && error.name === "AbortError") return;
      if (this.current && this.isPlaying) this.fail(error instanceof Error ? error.message : "The WebView could not play TTS audio");
    });
  }

  private reportStart(): boolean {
    const c = this.current;
    if (!c || c.started || !this.isPlaying) return c?.started ?? false;
    const accepted = this.onSentenceStart ? this.onSentenceStart(c.item.sentenceIndex, c.item.text, c.token) : true;
    if (accepted) {
      c.started = true;
      this.playingIndex = c.item.sentenceIndex;
    }
    return accepted;
  }

  private handleEnd(): void {
    const c = this.current;
    if (!c) return;
    if (!c.started && !this.reportStart()) {
      this.fail(`TTS sentence ${c.item.sentenceIndex} ended without an accepted start`);
      return;
    }
    this.completedPlaybackSeconds += this.remaining(c.item);
    this.current = null;
    URL.revokeObjectURL(c.item.url);
    this.onSentenceEnd?.(c.item.sentenceIndex, c.token);
    this.playNext();
  }

  private fail(message: string): void {
    this.stop();
    this.onError?.(new Error(message));
  }

  private finish(): void {
    if (this.completed) return;
    this.completed = true;
    this.isPlaying = false;
    this.stopTimers();
    this.onComplete?.();
  }

  markComplete(): void {
    this.receivedComplete = true;
    if (!this.isPlaying && !this.isPaused && this.bufferedCount > 0) this.onQueueReady?.();
    if (this.bufferedCount === 0) this.finish();
    else if (this.isPlaying && !this.current) this.playNext();
  }

  startBuffered(): void {
    if (!this.isPlaying && !this.isPaused && this.bufferedCount > 0) this.onQueueReady?.();
  }

  play(): void {
    if (this.isPlaying) return;
    this.isPaused = false;
    this.isPlaying = true;
    this.startWatchdog();
    if (this.current) this.startElement();
    else this.playNext();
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
    const c = this.current;
    if (!c) return;
    const at = this.elementTime();
    this.element?.pause();
    this.cancelCurrent(false);
    this.items.unshift({ ...c.item, offsetSeconds: at });
  }

  private cancelCurrent(revoke: boolean): void {
    const c = this.current;
    if (!c) return;
    this.current = null;
    this.completedPlaybackSeconds += Math.max(0, this.elementTime() - c.item.offsetSeconds);
    this.element?.pause();
    this.onSentenceCancel?.(c.item.sentenceIndex, c.token);
    if (revoke) URL.revokeObjectURL(c.item.url);
  }

  stop(): void {
    this.isPaused = false;
    this.isPlaying = false;
    this.waiting = false;
    this.stopTimers();
    this.cancelCurrent(true);
  }

  clearQueuedAudio(options: { preservePause?: boolean } = {}): void {
    const wasPaused = this.isPaused;
    this.generation += 1;
    this.stop();
    for (const item of this.items) URL.revokeObjectURL(item.url);
    this.items = [];
    this.playingIndex = -1;
    this.receivedComplete = false;
    this.completed = false;
    this.isPaused = options.preservePause === true && wasPaused;
  }

  retainSentenceAndDropFuture(index: number): void {
    if (this.current && this.current.item.sentenceIndex !== index) this.cancelCurrent(true);
    this.items = this.items.filter((item) => {
      if (item.sentenceIndex === index) return true;
      URL.revokeObjectURL(item.url);
      return false;
    });
    this.receivedComplete = false;
    this.completed = false;
  }

  continueWithMoreAudio(): void {
    this.receivedComplete = false;
    this.completed = false;
    this.isPlaying = true;
    this.startWatchdog();
    this.onBufferingChange?.(true);
    this.playNext();
  }

  clear(): void {
    this.clearQueuedAudio();
    this.stopTimers();
    this.clockCallbacks.clear();
    if (this.clockTimer !== null) clearInterval(this.clockTimer);
    this.clockTimer = null;
    const el = this.element;
    this.element = null;
    if (el) {
      el.removeAttribute("src");
      el.load();
      el.remove();
    }
  }

  sourcePositionSeconds(index: number): number | null {
    if (this.current && this.current.item.sentenceIndex === index) return sourcePositionInChunk(this.current.item, this.elementTime());
    const item = this.items.find((i) => i.sentenceIndex === index);
    return item ? sourcePositionInChunk(item, item.offsetSeconds) : null;
  }

  scheduleAudioClockCallback(time: number, callback: () => void): () => void {
    if (!Number.isFinite(time)) throw new Error("Invalid TTS media-clock callback time");
    const entry = { time, callback };
    this.clockCallbacks.add(entry);
    this.clockTimer ??= setInterval(() => {
      const now = this.audioTime;
      for (const e of [...this.clockCallbacks]) {
        if (now >= e.time) {
          this.clockCallbacks.delete(e);
          e.callback();
        }
      }
    }, CLOCK_MS);
    return () => {
      this.clockCallbacks.delete(entry);
    };
  }

  private startWatchdog(): void {
    if (this.watchdog !== null) return;
    this.watchdog = setInterval(() => {
      const el = this.element;
      if (!el || !this.isPlaying || !this.current) return;
      if (el.ended) this.handleEnd();
      else if (el.paused) this.startElement();
    }, WATCHDOG_MS);
  }

  private stopTimers(): void {
    if (this.watchdog !== null) clearInterval(this.watchdog);
    this.watchdog = null;
  }
}
