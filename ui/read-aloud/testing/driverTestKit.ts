// Test stand-ins for the driver: a reader view with the shape of foliate-js's
// View (renderer.getContents, book.sections, lastLocation, "relocate"
// events), a core answering the read-aloud commands, and an audio queue whose
// sentences the test plays and ends by hand. Used by the Vitest suites and the harnesses.
import { createStore } from "jotai";
import { writeRenderedSentenceFrame, type RenderedSentence } from "../playback/frame";
import type { SourceSentence } from "../session/segmentation";
import { TtsSessionCoordinator } from "../session/coordinator";
import type { CoordinatorEvent, PlatformAdapter, RenderSpec } from "../session/types";
import type { ScheduleInfo, TtsAudioQueue } from "../playback/types";

/** The render specification of a downloaded voice, as the coordinator tests use it. */
export const TEST_RENDER_SPEC: RenderSpec = {
  modelAssetHash: "f".repeat(64),
  engineVersion: "sherpa-onnx-1.13.4",
  voiceId: "tavlin_en_35m:0",
  speakerId: 0,
  locale: "en",
  normalizerVersion: "exact-utf8-v1",
  synthesisRate: 1,
  playbackRate: 1,
  sampleFormat: "pcm-s16le-mono",
};

/** `count` source sentences "Sentence i." of one section, without ranges. */
export function sourceSentences(count: number, sectionIndex = 0): SourceSentence[] {
  return Array.from({ length: count }, (_, i) => ({
    text: `Sentence ${i}.`,
    startOffset: i * 20,
    endOffset: i * 20 + 12,
    range: null,
    sectionIndex,
    sectionSentenceIndex: i,
  }));
}

/** A platform-voice session over `count` source sentences, with the events it sends. */
export function platformSession(count: number, makeAdapter: (c: TtsSessionCoordinator) => PlatformAdapter) {
  const coordinator = new TtsSessionCoordinator();
  const events: CoordinatorEvent[] = [];
  coordinator.subscribe((e) => events.push(e));
  coordinator.play({ engine: "platform", source: sourceSentences(count), adapter: makeAdapter(coordinator) });
  return { coordinator, events };
}

export class FakeQueue implements TtsAudioQueue {
  onSentenceScheduled?: (index: number, schedule: ScheduleInfo) => void;
  onSentenceStart?: (index: number, text: string, token: string) => boolean;
  onSentenceEnd?: (index: number, token: string) => void;
  onSentenceCancel?: (index: number, token: string) => void;
  onQueueReady?: () => void;
  onBufferingChange?: (buffering: boolean) => void;
  onComplete?: () => void;
  onError?: (error: Error) => void;
  chunks: RenderedSentence[] = [];
  received: RenderedSentence[] = [];
  paused = false;
  cleared = false;
  completeMarked = false;
  isPlaying = false;
  position = 0.5;
  private playing: { chunk: RenderedSentence; token: string } | null = null;
  private n = 0;
  addChunk(chunk: RenderedSentence) {
    this.chunks.push(chunk);
    this.received.push(chunk);
  }
  /** Schedules and starts the oldest chunk; answers whether the start was accepted. */
  startNext(): boolean {
    if (this.playing === null || this.playing.chunk !== this.chunks[0]) this.scheduleNext();
    return this.startScheduled();
  }
  /** Schedules the oldest chunk without starting it (the queue schedules a sentence ahead of its start). */
  scheduleNext(): void {
    const chunk = this.chunks[0];
    if (!chunk) throw new Error("no audio queued");
    const token = `q:${++this.n}`;
    this.onSentenceScheduled?.(chunk.sentenceIndex, { token, startAt: this.n, endAt: this.n + 1 });
    this.playing = { chunk, token };
  }
  /** Starts the scheduled chunk; answers whether the start was accepted. */
  startScheduled(): boolean {
    const { chunk, token } = this.playing!;
    return this.onSentenceStart?.(chunk.sentenceIndex, chunk.text, token) ?? false;
  }
  endCurrent() {
    const { chunk, token } = this.playing!;
    this.chunks.shift();
    this.playing = null;
    this.playedSeconds += chunk.samples.length / chunk.sampleRate;
    this.onSentenceEnd?.(chunk.sentenceIndex, token);
  }
  markComplete() {
    this.completeMarked = true;
    if (this.chunks.length === 0) this.onComplete?.();
  }
  startBuffered() {}
  play() {
    this.isPlaying = true;
  }
  pause() {
    this.paused = true;
  }
  resume() {
    this.paused = false;
  }
  stop() {}
  setVolume() {}
  async activate() {}
  scheduleAudioClockCallback() {
    return () => {};
  }
  sourcePositionSeconds(index: number) {
    return this.playing?.chunk.sentenceIndex === index ? this.position : null;
  }
  clearQueuedAudio() {
    if (this.playing) this.onSentenceCancel?.(this.playing.chunk.sentenceIndex, this.playing.token);
    this.playing = null;
    this.chunks = [];
  }
  retainSentenceAndDropFuture(index: number) {
    this.chunks = this.chunks.filter((c) => c.sentenceIndex === index);
  }
  continueWithMoreAudio() {}
  clear() {
    this.cleared = true;
    this.chunks = [];
  }
  get bufferedCount() {
    return this.chunks.length;
  }
  get bufferedDurationSeconds() {
    return this.chunks.reduce((t, c) => t + c.samples.length / c.sampleRate, 0);
  }
  get bufferedBytes() {
    return this.chunks.reduce((t, c) => t + 2 * c.samples.length, 0);
  }
  playedSeconds = 0;
  audioTime = 0;
  get pauseState() {
    return this.paused && this.playing ? { sentenceIndex: this.playing.chunk.sentenceIndex } : null;
  }
  get audibleSentence() {
    return this.playing ? { sentenceIndex: this.playing.chunk.sentenceIndex, scheduleToken: this.playing.token } : null;
  }
  preservesPitch = true;
  mediaPaused = null;
  mediaReadyState = null;
  get isBuffered() {
    return this.chunks.length >= 2;
  }
  isRebuffering = false;
}

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

/** What the core answers for `get_tts_render_identity`. */
const FAKE_RENDER_IDENTITY = {
  modelAssetHash: "ab".repeat(32),
  engineVersion: "sherpa-onnx-1.13.4",
  locale: "en",
  normalizerVersion: "exact-utf8-v1",
  sampleFormat: "pcm-s16le-mono",
};

/**
 * The core's read-aloud commands; `fail` makes a render answer an error text.
 * Every sentence is one second at 1000 Hz, cut at its start offset and
 * shortened by the rate as the core does.
 */
export function createFakeCore() {
  let session = 0;
  const calls: Call[] = [];
  const state = {
    renderSpeed: 0.25 as unknown,
    modelsPresent: true,
    audioOutput: true,
    fail: null as null | ((args: Record<string, unknown>) => string | null),
    hold: false,
    held: [] as (() => void)[],
  };
  const invoke = async <T,>(command: string, args: unknown = {}): Promise<T> => {
    const a = (args ?? {}) as Record<string, unknown>;
    calls.push({ command, args: a });
    switch (command) {
      case "set_active_tts_id":
        session = Math.max(Number(a.id) || 0, session + 1);
        return session as T;
      case "get_tts_render_identity":
        return { ...FAKE_RENDER_IDENTITY } as T;
      case "get_tts_render_speed":
        return state.renderSpeed as T;
      case "check_tts_models":
        return state.modelsPresent as T;
      case "audio_output_available":
        return state.audioOutput as T;
      case "cancel_tts_render":
      case "warm_tts_engine":
        return null as T;
      case "render_tts_sentence": {
        if (state.hold) await new Promise<void>((resolve) => state.held.push(resolve));
        if (a.requestId !== session) throw "Cancelled";
        const failure = state.fail?.(a);
        if (failure) throw failure;
        const cut = Math.min(1000, Math.max(0, Math.round((Number(a.offsetSeconds) || 0) * 1000)));
        const rate = Math.min(2, Math.max(1, Number(a.playbackRate) || 1));
        let count = Math.floor((1000 - cut) / rate);
        if (count === 0) {
          if (a.silentPastEnd !== true) throw "TTS sentence has no audio after the resume point";
          count = 10; // the core's 10 ms of silence
        }
        return writeRenderedSentenceFrame(new Int16Array(count), 1000, false).buffer as T;
      }
      default:
        throw `unknown command ${command}`;
    }
  };
  return {
    calls,
    state,
    invoke,
    renders: () => calls.filter((c) => c.command === "render_tts_sentence").map((c) => c.args),
    release() {
      for (const r of state.held.splice(0)) r();
    },
  };
}

/** A section's body HTML, or a section that fails to load, never loads or loads without a body. */
export type SectionFixture = string | null | "fail" | "hang" | "no-body";

/** A reader showing one section at a time in an iframe, paged by paragraphs. */
export class FakeView extends EventTarget {
  shown: { index: number; doc: Document } | null = null;
  frame: HTMLIFrameElement | null = null;
  lastLocation: { cfi: string; range: Range } | null = null;
  scrolledTo: Range[] = [];
  goToCalls: unknown[] = [];
  renderer = {
    getContents: () => (this.shown ? [this.shown] : []),
    // Turns to the page (paragraph) holding the range, as the paginator does.
    scrollToAnchor: (range: Range) => {
      this.scrolledTo.push(range);
      const doc = this.shown?.doc;
      if (!doc || range.startContainer.ownerDocument !== doc) return;
      const page = [...doc.body.querySelectorAll("p")].findIndex((p) => p.contains(range.startContainer));
      if (page >= 0) this.show(this.shown!.index, page);
    },
  };
  book: { sections: { linear?: string; createDocument?: () => Promise<Document> }[] };

  constructor(readonly sectionHtml: SectionFixture[]) {
    super();
    this.book = {
      sections: sectionHtml.map((html) => ({
        createDocument: async () => {
          if (html === "fail") throw new Error("broken section");
          if (html === "hang") return new Promise<Document>(() => {});
          if (html === "no-body") return new DOMParser().parseFromString('<svg xmlns="http://www.w3.org/2000/svg"/>', "image/svg+xml");
          const doc = new DOMParser().parseFromString(`<html><body>${html ?? ""}</body></html>`, "text/html");
          return doc;
        },
      })),
    };
  }

  async goTo(target: number | string | { index: number }) {
    this.goToCalls.push(target);
    const index = typeof target === "number" ? target : typeof target === "object" ? target.index : 0;
    this.show(index, 0);
  }

  deselect() {
    this.shown?.doc.getSelection()?.removeAllRanges();
  }

  /** Shows a section with paragraph `page` as the visible range. */
  show(index: number, page: number) {
    if (!this.shown || this.shown.index !== index) {
      this.frame?.remove();
      const frame = document.createElement("iframe");
      document.body.append(frame);
      const doc = frame.contentDocument!;
      doc.body.innerHTML = this.sectionHtml[index] ?? "";
      this.frame = frame;
      this.shown = { index, doc };
    }
    const doc = this.shown.doc;
    const paragraphs = doc.body.querySelectorAll("p");
    const range = doc.createRange();
    range.selectNodeContents(paragraphs[page] ?? doc.body);
    this.lastLocation = { cfi: `epubcfi(/6/${2 * index + 2}!/4/${2 * page + 2})`, range };
    this.dispatchEvent(new CustomEvent("relocate", { detail: this.lastLocation }));
  }

  /** Selects text inside paragraph `page` as a user would. */
  selectText(page: number, from: number, to: number) {
    const doc = this.shown!.doc;
    const text = doc.body.querySelectorAll("p")[page].firstChild as Text;
    const range = doc.createRange();
    range.setStart(text, from);
    range.setEnd(text, to);
    const sel = doc.getSelection()!;
    sel.removeAllRanges();
    sel.addRange(range);
  }

  selectionText(): string {
    return this.shown?.doc.getSelection()?.toString() ?? "";
  }
}

export function newStore() {
  localStorage.clear();
  return createStore();
}

export async function flush(times = 20): Promise<void> {
  for (let i = 0; i < times; i++) await new Promise((r) => setTimeout(r, 0));
}
