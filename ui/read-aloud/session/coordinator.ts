// TtsSessionCoordinator: one read-aloud session at a time. It holds the source
// sentences, a sliding window of units with a strict state machine, the phase
// and the cursor, and the audio queue of the downloaded voices. Two flows
// drive the units: for downloaded voices a RenderPump (renderPump.ts) keeps
// renders flowing ahead of playback into the queue; for the system voice the
// PlatformSession (platformSession.ts) hands a platform adapter one sentence
// at a time. Either takes a sentence's first steps (units.ts) and hands its
// audio on itself; the coordinator takes the later steps from the queue's
// reports and passes events up. A unit's step is not an event of its own:
// STATE_CHANGED goes out when the session, the cursor or the phase moves.
//
// Everything runs on the page's thread; renders, refills and platform speech
// complete later in any order, so every completion is checked against the
// render generation and the session id, and every unit transition against
// the unit's tokens and rate revision. Values here change every frame: keep
// them out of React and publish through `subscribe`.
import { PlatformSession } from "./platformSession";
import { RenderPump } from "./renderPump";
import {
  type SourceRange,
  type SourceSentence,
} from "./segmentation";
import type {
  ActiveNavigation,
  CoordinatorEvent,
  CoordinatorSnapshot,
  PlatformAdapter,
  RenderAdapter,
  SessionPhase,
  Unit,
} from "./types";
import type { ScheduleInfo, TtsAudioQueue } from "../playback/types";
import { AudioQueue } from "../playback/audioQueue";
import { WebAudioQueue } from "../playback/webAudioQueue";

export { MAX_BUFFERED_BYTES, MAX_BUFFERED_DURATION_SECONDS } from "./renderPump";
const COMPLETED_SENTENCES_TO_RETAIN = 1;
const SENTENCES_TO_WARM_AHEAD = 18;
const SCHEDULER_BUFFER_THRESHOLD = 2;
const SCHEDULING_HORIZON = 2;

function warmAheadCount(rate: number): number {
  return Math.ceil(SENTENCES_TO_WARM_AHEAD * rate);
}

type PlaybackBackend = "web-audio" | "media-element";

export interface QueueFactories {
  webAudio?: (bufferThreshold: number, horizon: number) => TtsAudioQueue;
  mediaElement?: (bufferThreshold: number) => TtsAudioQueue;
}

interface PlayOptions {
  engine: string;
  source: readonly SourceSentence[];
  volume?: number;
  playbackBackend?: PlaybackBackend;
  bufferThreshold?: number;
  factories?: QueueFactories;
  adapter?: PlatformAdapter;
}

interface SchedulerSnapshot {
  active: boolean;
  playing: boolean;
  audioTime: number;
  bufferedCount: number;
  bufferedDurationSeconds: number;
  bufferedBytes: number;
  pausedSentenceIndex: number | null;
  audibleSentence: { sentenceIndex: number; scheduleToken: string } | null;
  preservesPitch: boolean;
  mediaPaused: boolean | null;
  mediaReadyState: number | null;
}

type Listener = (event: CoordinatorEvent) => void;

let sessionCounter = 0;

function newSessionId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) return `tts-session-${uuid}`;
  sessionCounter += 1;
  return `tts-session-${Date.now()}-${sessionCounter}`;
}

function sameRange(a: SourceRange, b: SourceRange): boolean {
  return a.sectionIndex === b.sectionIndex && a.startOffset === b.startOffset && a.endOffset === b.endOffset;
}

export class TtsSessionCoordinator {
  sessionId: string | null = null;
  phase: SessionPhase = "IDLE";
  cursor = 0;
  rateRevision = 0;
  playbackRate = 1;
  activeOrdinal: number | null = null;
  activeScheduleToken: string | null = null;
  locationRevision = 0;
  endOfBookKnown = false;
  activeNavigation: ActiveNavigation | null = null;
  units = new Map<number, Unit>();
  sourceSentences: SourceSentence[] = [];
  scheduler: TtsAudioQueue | null = null;
  schedulerBufferThreshold = SCHEDULER_BUFFER_THRESHOLD;
  renderGeneration = 0;
  renderPump: RenderPump | null = null;
  activeRenderAdapter: RenderAdapter | null = null;
  completedPlaybackSeconds = 0;
  private listeners = new Set<Listener>();
  private readonly platform = new PlatformSession(this, (e) => this.emit(e));

  // ---------------------------------------------------------------- events

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    listener({ type: "STATE_CHANGED", snapshot: this.snapshot });
    return () => {
      this.listeners.delete(listener);
    };
  }

  private emit(event: CoordinatorEvent): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(event);
      } catch (error) {
        console.error("TTS coordinator listener failed:", error);
      }
    }
  }

  private changed(): void {
    this.emit({ type: "STATE_CHANGED", snapshot: this.snapshot });
  }

  get snapshot(): CoordinatorSnapshot {
    const active = this.activeOrdinal === null ? undefined : this.units.get(this.activeOrdinal);
    const window = new Map<number, Unit>();
    for (const [k, u] of this.units) window.set(k, { ...u, schedule: u.schedule && { ...u.schedule } });
    return {
      id: this.sessionId,
      phase: this.phase,
      cursor: this.cursor,
      rateRevision: this.rateRevision,
      activeOrdinal: this.activeOrdinal,
      logicalHighlightTarget: active ? { ...active.range } : null,
      locationRevision: this.locationRevision,
      endOfBookKnown: this.endOfBookKnown,
      activeNavigation: this.activeNavigation && { ...this.activeNavigation, target: { ...this.activeNavigation.target } },
      window,
    };
  }

  get schedulerSnapshot(): SchedulerSnapshot {
    const q = this.scheduler;
    if (!q) {
      return {
        active: false,
        playing: false,
        audioTime: 0,
        bufferedCount: 0,
        bufferedDurationSeconds: 0,
        bufferedBytes: 0,
        pausedSentenceIndex: null,
        audibleSentence: null,
        preservesPitch: false,
        mediaPaused: null,
        mediaReadyState: null,
      };
    }
    return {
      active: true,
      playing: q.isPlaying,
      audioTime: q.audioTime,
      bufferedCount: q.bufferedCount,
      bufferedDurationSeconds: q.bufferedDurationSeconds,
      bufferedBytes: q.bufferedBytes,
      pausedSentenceIndex: q.pauseState?.sentenceIndex ?? null,
      audibleSentence: q.audibleSentence,
      preservesPitch: q.preservesPitch,
      mediaPaused: q.mediaPaused,
      mediaReadyState: q.mediaReadyState,
    };
  }

  get warmAhead(): number {
    return warmAheadCount(this.playbackRate);
  }

  // --------------------------------------------------------------- session

  play(options: PlayOptions): string {
    const id = this.start(options.source);
    if (options.engine === "downloaded") {
      this.activateScheduler({
        volume: options.volume,
        playbackBackend: options.playbackBackend,
        bufferThreshold: options.bufferThreshold,
        factories: options.factories,
      });
    } else if (options.adapter) {
      const adapter = options.adapter;
      queueMicrotask(() => {
        if (this.sessionId === id) this.beginPlatformPlayback(0, adapter);
      });
    }
    return id;
  }

  start(source: readonly SourceSentence[]): string {
    if (this.sessionId !== null || this.scheduler) this.stop();
    this.sessionId = newSessionId();
    this.phase = "PRIMING";
    this.cursor = 0;
    this.rateRevision = 0;
    this.activeOrdinal = null;
    this.activeScheduleToken = null;
    this.activeNavigation = null;
    this.endOfBookKnown = false;
    this.locationRevision = 0;
    this.cancelDownloadedRendering();
    this.platform.drop();
    this.units.clear();
    this.sourceSentences = [...source];
    this.changed();
    return this.sessionId;
  }

  stop(): void {
    this.sessionId = null;
    this.phase = "IDLE";
    this.cursor = 0;
    this.activeOrdinal = null;
    this.activeScheduleToken = null;
    this.activeNavigation = null;
    this.endOfBookKnown = false;
    this.cancelDownloadedRendering();
    this.platform.drop();
    this.units.clear();
    this.sourceSentences = [];
    this.releaseScheduler();
    this.changed();
  }

  // ---------------------------------------------------------------- source

  get sourceLength(): number {
    return this.sourceSentences.length;
  }

  sourceSentence(ordinal: number): SourceSentence | undefined {
    return this.sourceSentences[ordinal];
  }

  sourceTexts(): string[] {
    return this.sourceSentences.map((s) => s.text);
  }

  replaceSource(list: readonly SourceSentence[]): void {
    this.sourceSentences = [...list];
    this.changed();
  }

  appendSource(list: readonly SourceSentence[]): number {
    const first = this.sourceSentences.length;
    let last = this.sourceSentences[first - 1];
    for (const s of list) {
      if (last && !(s.sectionIndex > last.sectionIndex || (s.sectionIndex === last.sectionIndex && s.startOffset >= last.endOffset))) {
        throw new Error("TTS source must be appended in document order");
      }
      last = s;
    }
    this.sourceSentences.push(...list);
    if (list.length > 0) this.changed();
    return first;
  }

  bindMountedSection(sectionIndex: number, sentences: readonly SourceSentence[]): boolean {
    let changed = false;
    for (const s of this.sourceSentences) {
      if (s.sectionIndex !== sectionIndex) continue;
      const match = sentences.find((n) => n.sectionSentenceIndex === s.sectionSentenceIndex && n.text === s.text);
      if (match && match.range !== s.range) {
        s.range = match.range;
        changed = true;
      }
    }
    return changed;
  }

  hasSourceSection(sectionIndex: number): boolean {
    return this.sourceSentences.some((s) => s.sectionIndex === sectionIndex);
  }

  firstSourceOrdinalInSection(sectionIndex: number): number {
    return this.sourceSentences.findIndex((s) => s.sectionIndex === sectionIndex);
  }

  // ------------------------------------------------------- unit transitions

  // The first steps (discovered, rendering, ready) are units.ts's, taken by
  // whoever produces the audio; these follow the queue's reports.

  scheduled(ordinal: number, schedule: ScheduleInfo): boolean {
    const unit = this.units.get(ordinal);
    if (!unit || unit.state !== "READY" || !unit.audio) return false;
    if (!schedule.token || !Number.isFinite(schedule.startAt) || !Number.isFinite(schedule.endAt) || !(schedule.endAt > schedule.startAt)) {
      return false;
    }
    unit.state = "SCHEDULED";
    unit.schedule = { token: schedule.token, startAt: schedule.startAt, endAt: schedule.endAt, canceled: false };
    return true;
  }

  schedulePlatform(ordinal: number, schedule: ScheduleInfo): boolean {
    return this.scheduled(ordinal, schedule);
  }

  audioStarted(ordinal: number, token: string): boolean {
    const unit = this.units.get(ordinal);
    if (ordinal !== this.cursor || !unit || unit.state !== "SCHEDULED" || unit.schedule?.token !== token || unit.schedule.canceled) return false;
    if (this.activeOrdinal !== null) return false;
    unit.state = "PLAYING";
    this.activeOrdinal = ordinal;
    this.activeScheduleToken = token;
    this.phase = "PLAYING";
    return true;
  }

  audioCancelled(ordinal: number, token: string): boolean {
    const unit = this.units.get(ordinal);
    if (!unit || unit.schedule?.token !== token || unit.schedule.canceled || (unit.state !== "SCHEDULED" && unit.state !== "PLAYING")) {
      return false;
    }
    unit.state = "READY";
    unit.schedule.canceled = true;
    if (this.activeNavigation?.scheduleToken === token) this.activeNavigation = null;
    if (this.activeOrdinal === ordinal) {
      this.activeOrdinal = null;
      this.activeScheduleToken = null;
      this.phase = "BUFFERING";
    }
    return true;
  }

  naturalEnd(ordinal: number, token: string): boolean {
    const unit = this.units.get(ordinal);
    if (ordinal !== this.cursor || ordinal !== this.activeOrdinal || !unit || unit.state !== "PLAYING") return false;
    if (token !== this.activeScheduleToken || unit.schedule?.token !== token || unit.schedule.canceled) return false;
    unit.state = "DONE";
    if (this.activeNavigation?.scheduleToken === token) this.activeNavigation = null;
    this.advanceCursor();
    return true;
  }

  /** The cursor's cancelled sentence that was heard to its end anyway counts as done; answers its schedule token. */
  cancelledAudioFinished(ordinal: number): string | null {
    const unit = this.units.get(ordinal);
    if (ordinal !== this.cursor || this.activeOrdinal !== null) return null;
    if (!unit || unit.state !== "READY" || !unit.schedule?.canceled) return null;
    const token = unit.schedule.token;
    unit.state = "DONE";
    this.advanceCursor();
    return token;
  }

  private advanceCursor(): void {
    this.cursor += 1;
    this.activeOrdinal = null;
    this.activeScheduleToken = null;
    this.phase = this.units.get(this.cursor)?.state === "SCHEDULED" ? "PLAYING" : "BUFFERING";
    this.evictOutsideWindow();
    this.changed();
  }

  buffering(): boolean {
    if (this.sessionId === null || this.activeOrdinal !== null) return false;
    this.phase = "BUFFERING";
    this.changed();
    return true;
  }

  evictOutsideWindow(): void {
    const low = this.cursor - COMPLETED_SENTENCES_TO_RETAIN;
    const high = this.cursor + this.warmAhead;
    for (const ordinal of [...this.units.keys()]) if (ordinal < low || ordinal > high) this.units.delete(ordinal);
  }

  invalidateDownloadedArtifacts(keepCursor: boolean): void {
    this.rateRevision += 1;
    const barrier = keepCursor ? this.cursor + 1 : this.cursor;
    for (const [ordinal, unit] of this.units) {
      if (ordinal < barrier) continue;
      unit.state = "DISCOVERED";
      unit.renderToken = null;
      unit.audio = null;
      unit.schedule = null;
      unit.rateRevision = this.rateRevision;
    }
    this.changed();
  }

  // ------------------------------------------------------- downloaded path

  activateScheduler(options: { volume?: number; playbackBackend?: PlaybackBackend; bufferThreshold?: number; factories?: QueueFactories } = {}): void {
    this.releaseScheduler();
    const threshold = options.bufferThreshold ?? SCHEDULER_BUFFER_THRESHOLD;
    this.schedulerBufferThreshold = threshold;
    let queue: TtsAudioQueue;
    if (options.playbackBackend === "media-element") {
      const make = options.factories?.mediaElement ?? ((t: number) => new AudioQueue(t));
      queue = make(threshold);
    } else {
      const make = options.factories?.webAudio ?? ((t: number, h: number) => new WebAudioQueue({ bufferThreshold: t, horizon: h }));
      queue = make(threshold, SCHEDULING_HORIZON);
    }
    this.scheduler = queue;
    queue.setVolume(options.volume ?? 1);
    const current = () => this.scheduler === queue;
    queue.onSentenceScheduled = (index, schedule) => {
      if (current() && this.scheduled(index, schedule)) this.emit({ type: "SCHEDULED", ordinal: index, schedule: { ...schedule } });
    };
    queue.onSentenceStart = (index, text, token) => {
      if (!current()) return false;
      // Already accepted when a speed or voice change marked the audible sentence started.
      if (this.activeOrdinal === index && this.activeScheduleToken === token) return true;
      if (!this.audioStarted(index, token)) return false;
      this.emit({ type: "AUDIO_START", ordinal: index, scheduleToken: token, text });
      return true;
    };
    queue.onSentenceEnd = (index, token) => {
      if (!current() || !this.naturalEnd(index, token)) return;
      this.emit({ type: "AUDIO_NATURAL_END", ordinal: index, scheduleToken: token });
      this.requestRenderPump();
    };
    queue.onSentenceCancel = (index, token) => {
      if (current() && this.audioCancelled(index, token)) this.emit({ type: "AUDIO_CANCEL", ordinal: index, scheduleToken: token });
    };
    queue.onQueueReady = () => {
      if (!current()) return;
      queue.play();
      this.emit({ type: "QUEUE_READY" });
    };
    queue.onBufferingChange = (buffering) => {
      if (!current()) return;
      if (buffering) this.buffering();
      this.emit({ type: "BUFFERING_CHANGED", buffering });
    };
    queue.onComplete = () => {
      if (current()) this.emit({ type: "PLAYBACK_COMPLETE" });
    };
    queue.onError = (error) => {
      if (current()) this.emit({ type: "PLAYBACK_ERROR", error });
    };
    void queue.activate();
  }

  releaseScheduler(): void {
    const queue = this.scheduler;
    if (!queue) return;
    this.scheduler = null;
    this.completedPlaybackSeconds += queue.playedSeconds;
    queue.clear();
  }

  startDownloadedRendering({ startIndex, adapter }: { startIndex: number; adapter: RenderAdapter }): Promise<void> {
    if (this.sessionId === null || !this.scheduler) return Promise.reject(new Error("TTS downloaded session is not active"));
    this.cancelDownloadedRendering();
    const generation = this.renderGeneration;
    const session = this.sessionId;
    this.activeRenderAdapter = adapter;
    const live = () => this.renderGeneration === generation && this.sessionId === session;
    return Promise.resolve(adapter.prepareRenderSpec()).then((spec) => {
      if (!live()) return;
      this.renderPump = new RenderPump(this, { generation, sessionId: session, startIndex, adapter, spec, live, emit: (e) => this.emit(e) });
      this.renderPump.run();
    });
  }

  cancelDownloadedRendering(): void {
    this.renderGeneration += 1;
    this.renderPump = null;
    const adapter = this.activeRenderAdapter;
    this.activeRenderAdapter = null;
    if (adapter) {
      try {
        adapter.cancel();
      } catch (error) {
        console.error("TTS render cancel failed:", error);
      }
    }
  }

  requestRenderPump(): void {
    if (this.renderPump && this.renderPump.generation === this.renderGeneration) this.renderPump.run();
  }

  markSchedulerComplete(): void {
    this.scheduler?.markComplete();
  }

  pauseScheduler(): void {
    this.scheduler?.pause();
  }

  resumeScheduler(): void {
    this.scheduler?.resume();
  }

  clearScheduledAudio(options: { preservePause?: boolean } = {}): void {
    this.scheduler?.clearQueuedAudio(options);
  }

  retainCursorAudioAndDropFuture(): void {
    this.scheduler?.retainSentenceAndDropFuture(this.cursor);
  }

  continueScheduler(): void {
    this.scheduler?.continueWithMoreAudio();
  }

  stopScheduler(): void {
    this.scheduler?.stop();
  }

  setSchedulerVolume(volume: number): void {
    this.scheduler?.setVolume(volume);
  }

  scheduleAudioClockCallback(time: number, callback: () => void): () => void {
    if (!this.scheduler) throw new Error("TTS downloaded-audio queue is not active");
    return this.scheduler.scheduleAudioClockCallback(time, callback);
  }

  get playedSeconds(): number {
    return this.completedPlaybackSeconds + (this.scheduler?.playedSeconds ?? 0);
  }

  // --------------------------------------------------------------- changes

  setPlaybackRate(rate: number): void {
    this.playbackRate = typeof rate === "number" && Number.isFinite(rate) && rate > 0 ? rate : 1;
  }

  /** The sentence the listener hears counts as started even if its start timer has not fired. */
  private markAudibleSentenceStarted(): void {
    const audible = this.scheduler?.audibleSentence;
    if (!audible) return;
    const unit = this.units.get(audible.sentenceIndex);
    if (unit?.state === "SCHEDULED" && this.audioStarted(audible.sentenceIndex, audible.scheduleToken)) {
      this.emit({ type: "AUDIO_START", ordinal: audible.sentenceIndex, scheduleToken: audible.scheduleToken, text: unit.sourceText });
    }
  }

  applyDownloadedRateChange(paused: boolean): { barrier: number; rateRevision: number; offsetSeconds: number } {
    if (!this.scheduler || !this.activeRenderAdapter) return { barrier: this.cursor, rateRevision: this.rateRevision, offsetSeconds: 0 };
    this.markAudibleSentenceStarted();
    const position = this.scheduler.sourcePositionSeconds(this.cursor);
    const offsetSeconds = position !== null && Number.isFinite(position) && position > 0 ? position : 0;
    this.cancelDownloadedRendering();
    this.clearScheduledAudio({ preservePause: paused });
    this.invalidateDownloadedArtifacts(false);
    return { barrier: this.cursor, rateRevision: this.rateRevision, offsetSeconds };
  }

  applyDownloadedVoiceChange(paused: boolean): { barrier: number; rateRevision: number } {
    if (!this.scheduler || !this.activeRenderAdapter) return { barrier: this.cursor, rateRevision: this.rateRevision };
    this.markAudibleSentenceStarted();
    this.cancelDownloadedRendering();
    const audible = this.scheduler.audibleSentence !== null && this.activeOrdinal === this.cursor;
    const keep = audible || (paused && this.scheduler.pauseState?.sentenceIndex === this.cursor);
    if (keep) {
      this.invalidateDownloadedArtifacts(true);
      this.retainCursorAudioAndDropFuture();
    } else {
      this.clearScheduledAudio({ preservePause: paused });
      this.invalidateDownloadedArtifacts(false);
    }
    return { barrier: keep ? this.cursor + 1 : this.cursor, rateRevision: this.rateRevision };
  }

  // ---------------------------------------------------------- platform path

  beginPlatformPlayback(ordinal: number, adapter: PlatformAdapter): void {
    this.platform.begin(ordinal, adapter);
  }

  speakPlatformOrdinal(ordinal: number, options: { resume?: boolean } = {}): Promise<void> {
    return this.platform.speak(ordinal, options);
  }

  platformAudioStarted(ordinal: number): boolean {
    return this.platform.audioStarted(ordinal);
  }

  platformAudioEnded(ordinal: number): boolean {
    return this.platform.audioEnded(ordinal);
  }

  platformAudioCompletedAfterCancel(ordinal: number): boolean {
    return this.platform.audioCompletedAfterCancel(ordinal);
  }

  platformAudioError(error: unknown): void {
    this.platform.audioError(error);
  }

  resumePlatformPlayback(): void {
    this.platform.resume();
  }

  cancelPlatformSpeech(): boolean {
    return this.platform.cancel();
  }

  // ---------------------------------------------------------------- reader

  locationChanged({ cfi, range }: { cfi?: string | null; range?: Range | null }): number {
    if (this.sessionId === null) return this.locationRevision;
    this.locationRevision += 1;
    this.changed();
    if (cfi || range) this.emit({ type: "LOCATION_CHANGED", revision: this.locationRevision, cfi: cfi ?? null, range: range ?? null });
    return this.locationRevision;
  }

  markEndOfBook(): void {
    if (this.sessionId === null) return;
    this.endOfBookKnown = true;
    this.changed();
    this.requestRenderPump();
  }

  armNavigation(navigation: ActiveNavigation): boolean {
    if (this.activeNavigation || this.sessionId === null) return false;
    const unit = [...this.units.values()].find((u) => u.schedule?.token === navigation.scheduleToken);
    if (!unit || unit.schedule?.canceled || !sameRange(unit.range, navigation.target)) return false;
    this.activeNavigation = { ...navigation, target: { ...navigation.target } };
    this.changed();
    return true;
  }

  completeNavigation(token: string): boolean {
    if (this.activeNavigation?.token !== token) return false;
    this.activeNavigation = null;
    this.changed();
    return true;
  }

  cancelNavigation(scheduleToken: string): boolean {
    if (this.activeNavigation?.scheduleToken !== scheduleToken) return false;
    this.activeNavigation = null;
    this.changed();
    return true;
  }
}
