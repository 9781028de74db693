// AudioQueue: the media-element backend with the interface of WebAudioQueue.
// One hidden audio element plays one sentence at a time from a WAV object URL;
// a watchdog restarts a stalled element and catches a missed end. The session
// driver uses the Web Audio queue; this one stays as the fallback backend.
import type { RenderedSentence } from "./frame";
import { QueueCore, sentenceFields, sourcePositionInChunk, type QueuedSentence } from "./queueCore";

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

interface MediaItem extends QueuedSentence {
  url: string;
  duration: number;
  samples: number;
  timelineStart: number;
}

interface Current {
  item: MediaItem;
  token: string;
  started: boolean;
}

export class AudioQueue extends QueueCore<MediaItem> {
  private element: HTMLAudioElement | null = null;
  private current: Current | null = null;
  private timeline = 0;
  private watchdog: ReturnType<typeof setInterval> | null = null;
  private clockTimer: ReturnType<typeof setInterval> | null = null;
  private clockCallbacks = new Set<{ time: number; callback: () => void }>();

  constructor(bufferThreshold = 2) {
    super(bufferThreshold, 2);
  }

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

  protected playingItems(): readonly MediaItem[] {
    return this.current ? [this.current.item] : [];
  }

  protected samplesOf(item: MediaItem): number {
    return item.samples;
  }

  protected durationOf(item: MediaItem): number {
    return item.duration;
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

  // ---------------------------------------------------------------- output

  protected applyVolume(): void {
    if (this.element) this.element.volume = this.volume;
  }

  protected async startOutput(): Promise<void> {
    const el = this.ensureElement();
    el.muted = true;
    try {
      await el.play();
      el.pause();
    } finally {
      el.muted = false;
    }
  }

  // ---------------------------------------------------------------- chunks

  protected hold(chunk: RenderedSentence): MediaItem {
    const count = chunk.samples.length;
    const wav = pcm16ToWav(chunk.samples, chunk.sampleRate);
    const duration = count / chunk.sampleRate;
    const item = {
      ...sentenceFields(chunk),
      url: URL.createObjectURL(new Blob([wav], { type: "audio/wav" })),
      duration,
      samples: count,
      timelineStart: this.timeline,
    };
    this.timeline += duration;
    return item;
  }

  protected release(item: MediaItem): void {
    URL.revokeObjectURL(item.url);
  }

  protected advance(): void {
    if (!this.isPlaying || this.current) return;
    const item = this.pending.shift();
    if (!item) {
      this.ranDry();
      return;
    }
    const el = this.ensureElement();
    const current: Current = { item, token: this.nextToken(), started: false };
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
    return this.announceStart(c, c.item, c.token);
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
    this.advance();
  }

  protected startPlaying(): void {
    this.startTimers();
    if (this.current) this.startElement();
    else this.advance();
  }

  protected holdPlaying(): void {
    const c = this.current;
    if (!c) return;
    const at = this.elementTime();
    this.element?.pause();
    this.cancelCurrent(false);
    this.pending.unshift({ ...c.item, offsetSeconds: at });
  }

  protected cancelPlaying(keep?: number): void {
    if (this.current && this.current.item.sentenceIndex !== keep) this.cancelCurrent(true);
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

  clear(): void {
    super.clear();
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

  protected playingPosition(index: number): number | null {
    return this.current && this.current.item.sentenceIndex === index ? sourcePositionInChunk(this.current.item, this.elementTime()) : null;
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

  protected startTimers(): void {
    if (this.watchdog !== null) return;
    this.watchdog = setInterval(() => {
      const el = this.element;
      if (!el || !this.isPlaying || !this.current) return;
      if (el.ended) this.handleEnd();
      else if (el.paused) this.startElement();
    }, WATCHDOG_MS);
  }

  protected stopTimers(): void {
    if (this.watchdog !== null) clearInterval(this.watchdog);
    this.watchdog = null;
  }
}
