// The read-aloud session driver: play, pause and stop against the session
// coordinator and the core, the start point, speed and voice changes, the
// next sections as reading goes on, highlighting and following the voice,
// listening time and the read-aloud usage events.
//
// One driver lives for the page (TtsSessionProvider). It talks to the reader
// only through foliate-js's View held in foliateViewAtom, and to the rest of
// the interface only through atoms of the given store. Everything runs on the
// page's thread; the play token, the coordinator's session id and the request
// id keep overtaken starts and late replies from acting on a newer session.
import { atom, type createStore } from "jotai";
import { getHistoryContext, recordListening, type DailyTotals, type HistoryContext } from "../connected";
import { trackEvent } from "../common";
import { ttsSessionCommands, type TtsSessionCommands } from "../platform";
import { currentBookIdAtom, foliateViewAtom, markSpokenSentenceSelection } from "../reader";
import { TtsSessionCoordinator, type QueueFactories } from "./coordinator";
import type { RenderedSentence } from "./frame";
import {
  decideTtsReadingFollow,
  getTtsLocationChangeAction,
  isTtsTargetVisible,
  doTtsRangesOverlap,
  userSelectionRange,
  type TtsReadingAway,
} from "./follow";
import {
  ListeningClock,
  NO_TEXT_ERROR,
  ReadAloudMetrics,
  createDesktopListeningSample,
  mergeDailyTotals,
  sampleDesktopListening,
  type ReadAloudEndReason,
  type SetupData,
} from "./listening";
import { formatTtsPlaybackRate, maxSustainableTtsPlaybackRate, type TtsModelId } from "./models";
import { createSystemVoiceAdapter, watchSpeechSynthesisResume, type SystemVoiceControls } from "./platformAdapters";
import { TtsRenderClient, type InvokeFn } from "./renderClient";
import { prepareDownloadedTtsSentences, sourceRangeOf, type SourceRange, type SourceSentence } from "./segmentation";
import {
  resolveDownloadedTtsVoice,
  resolveTtsEngine,
  ttsBufferedCountAtom,
  ttsCurrentSentenceIndexAtom,
  ttsErrorAtom,
  ttsHighlightEnabledAtom,
  ttsNoticeAtom,
  ttsPlaybackRateAtom,
  ttsReadingAwayAtom,
  ttsRenderSpeedAtom,
  ttsResumeCheckpointsAtom,
  ttsSettingsAtom,
  ttsStatusAtom,
  ttsTotalSentencesAtom,
  ttsVoicePreviewsPlayingAtom,
  ttsVolumeAtom,
  type TtsEngine,
  type TtsStatus,
} from "./settings";
import {
  asReaderView,
  findStartPoint,
  isBetweenSections,
  isRangeShown,
  rangeDocument,
  sectionSentences,
  shownContents,
  viewSourceRange,
  type ReaderLocation,
  type ReaderView,
  type StartPoint,
} from "./startPoint";
import type { CoordinatorEvent, RenderAdapter, RenderRequest } from "./types";

export const TTS_WARMUP_DELAY_MS = 1_000;
export const BASE_PREWARM_TRIGGER_SENTENCES_BEFORE_END = 5;
export const TTS_WARM_SENTENCE_COUNT = 6;
export const SECTION_DOCUMENT_TIMEOUT_MS = 15_000;
export const RENDER_SPEED_QUERY_INTERVAL_MS = 5_000;
export const SETTLE_MS = 2_000;
/** Longest wait for a section turn to show its page before play decides where to start. */
export const TURN_SETTLE_MS = 2_000;
const NO_AUDIO_AFTER_RESUME = "no audio after the resume point";
export const NO_AUDIO_DEVICE_NOTICE = "No audio device was found, so reading aloud can't be heard. Connect speakers or headphones.";
const SECTION_UNREADABLE = "Reading stopped: the next part of the book could not be opened.";
const SECTION_TIMED_OUT = "Reading stopped: the next part of the book took too long to open.";
const SECTION_WITHOUT_TEXT = "Reading stopped: the next part of the book has no text.";
const DIAGNOSTIC_KEYS = ["diagnosticSessionId", "diagnosticOrdinal"] as const;

/** The reader's visible text, as the play button needs it (empty without a book). */
export const ttsVisibleTextAtom = atom("");

const RETURN_GOTO_ATTEMPTS = 4;
const RETURN_GOTO_RETRY_MS = 150;

export type Store = ReturnType<typeof createStore>;

export interface TraceRecorder {
  emit?(event: Record<string, unknown>): void;
  flush?(): void;
  saveArtifact?(artifact: Record<string, unknown>): void;
  nativeDiagnosticContext?(ordinal: number): Record<string, unknown> | undefined;
}

export interface TtsDriverEnv {
  store: Store;
  /** Stands in for the core in tests. */
  invoke?: InvokeFn;
  now?: () => number;
  wallNow?: () => number;
  track?: (name: string, data: Record<string, unknown>) => void;
  queueFactories?: QueueFactories;
  speech?: () => SpeechSynthesis | undefined;
  createUtterance?: (text: string) => SpeechSynthesisUtterance;
  recordListening?: (from: number, to: number, context: HistoryContext | null) => void;
  traceFactory?: () => ((sessionId: string) => TraceRecorder | null | undefined) | undefined;
}

function errorMessage(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function pageTraceFactory(): ((sessionId: string) => TraceRecorder) | undefined {
  const f = (globalThis as { __pelioCreateTtsTraceRecorder?: unknown }).__pelioCreateTtsTraceRecorder;
  return typeof f === "function" ? (f as (sessionId: string) => TraceRecorder) : undefined;
}

export class TtsDriver {
  readonly coordinator = new TtsSessionCoordinator();
  readonly renderClient: TtsRenderClient;
  private readonly commands: TtsSessionCommands;
  private readonly store: Store;
  private readonly env: TtsDriverEnv;
  private readonly now: () => number;
  private readonly wallNow: () => number;
  private readonly metrics: ReadAloudMetrics;
  private readonly clock: ListeningClock;
  private readonly sample;
  /** The book and owner this session's listening counts for, taken when it started. */
  private historyContext: HistoryContext | null = null;
  private localRequestId = 0;
  private playToken = 0;
  private pausedLocation: string | null = null;
  private lastLoadedSection: number | null = null;
  private mountedSection: number | null = null;
  private sectionLoad: Promise<void> | null = null;
  /** Why reading ends after the loaded sentences although the book goes on (a section that could not be loaded). */
  private readingStopsAfterSource: string | null = null;
  private lastSpeedQueryAt = -Infinity;
  private recorder: TraceRecorder | null = null;
  private system: SystemVoiceControls | null = null;
  private sessionEngine: TtsEngine | null = null;
  private voiceKey = "";
  private view: ReaderView | null = null;
  private location: ReaderLocation | null = null;
  private warmTimer: ReturnType<typeof setTimeout> | null = null;
  private detachers: (() => void)[] = [];
  private returning = false;
  private pausedForPreview = false;
  private audioOutputChecked = false;
  // Follow state.
  private followPaused = false;
  private anchor: SourceRange | null = null;
  private navigating = false;
  private pendingSectionChange = false;
  private settlingUntil = 0;
  private shouldContinue = false;
  private autoNavigating = false;
  private continuedPageCfi: string | null = null;

  constructor(env: TtsDriverEnv) {
    this.env = env;
    this.store = env.store;
    this.now = env.now ?? (() => performance.now());
    this.wallNow = env.wallNow ?? (() => Date.now());
    this.renderClient = new TtsRenderClient(env.invoke);
    this.commands = ttsSessionCommands(env.invoke);
    this.metrics = new ReadAloudMetrics(env.track ?? trackEvent);
    this.clock = new ListeningClock(this.recordSpan);
    this.sample = createDesktopListeningSample(this.wallNow());
    this.coordinator.setPlaybackRate(this.store.get(ttsPlaybackRateAtom));
  }

  // ------------------------------------------------------------ life cycle

  attach(): () => void {
    const { store } = this;
    this.voiceKey = this.currentVoiceKey();
    this.detachers.push(this.coordinator.subscribe((e) => this.onCoordinatorEvent(e)));
    this.detachers.push(store.sub(foliateViewAtom, () => this.setView(asReaderView(store.get(foliateViewAtom)))));
    this.detachers.push(store.sub(ttsPlaybackRateAtom, () => this.onRateChange()));
    this.detachers.push(store.sub(ttsSettingsAtom, () => this.onSettingsChange()));
    this.detachers.push(store.sub(ttsVoicePreviewsPlayingAtom, () => this.onVoicePreview(store.get(ttsVoicePreviewsPlayingAtom) > 0)));
    const feed = () => this.metrics.update(store.get(ttsStatusAtom), store.get(ttsErrorAtom), this.setupData(), this.wallNow());
    this.detachers.push(store.sub(ttsStatusAtom, feed));
    this.detachers.push(store.sub(ttsErrorAtom, feed));
    const onHide = () => this.metrics.close(this.setupData(), this.wallNow());
    window.addEventListener("pagehide", onHide);
    this.detachers.push(() => window.removeEventListener("pagehide", onHide));
    const speech = this.env.speech ?? (() => (typeof speechSynthesis === "undefined" ? undefined : speechSynthesis));
    this.detachers.push(watchSpeechSynthesisResume(() => this.system !== null && this.status() === "playing", speech));
    this.setView(asReaderView(store.get(foliateViewAtom)));
    return () => this.dispose();
  }

  dispose(): void {
    this.metrics.noteEndReason("app_closed");
    for (const d of this.detachers.splice(0)) d();
    this.setView(null);
    this.playToken += 1;
    this.system = null;
    this.coordinator.cancelDownloadedRendering();
    this.coordinator.stop();
    this.teardown();
  }

  private setView(view: ReaderView | null): void {
    if (view === this.view) return;
    const old = this.view;
    if (old) old.removeEventListener("relocate", this.onRelocateEvent);
    this.view = view;
    this.location = view?.lastLocation ?? null;
    this.mountedSection = null;
    this.store.set(ttsVisibleTextAtom, this.location?.range?.toString() ?? "");
    if (view) view.addEventListener("relocate", this.onRelocateEvent);
    this.scheduleWarmUp();
  }

  private onRelocateEvent = (event: Event) => {
    const detail = (event as CustomEvent<ReaderLocation>).detail ?? this.view?.lastLocation ?? null;
    this.location = detail;
    const range = detail?.range ?? null;
    this.store.set(ttsVisibleTextAtom, range?.toString() ?? "");
    const doc = rangeDocument(range);
    const shown = shownContents(this.view).find((c) => c.doc === doc);
    if (shown) this.mountedSection = shown.index;
    this.coordinator.locationChanged({ cfi: detail?.cfi ?? null, range });
  };

  private currentLocation(): ReaderLocation | null {
    return this.view?.lastLocation ?? this.location;
  }

  // -------------------------------------------------------------- settings

  private engine(): TtsEngine {
    return resolveTtsEngine(this.store.get(ttsSettingsAtom), false);
  }

  private voice(): { modelId: TtsModelId; speakerId: number } {
    return resolveDownloadedTtsVoice(this.store.get(ttsSettingsAtom));
  }

  private currentVoiceKey(): string {
    const v = this.voice();
    return `${this.engine()}|${v.modelId}|${v.speakerId}`;
  }

  private setupData(): SetupData {
    const engine = this.sessionEngine ?? this.engine();
    const rate = this.store.get(ttsPlaybackRateAtom);
    if (engine !== "downloaded") return { engine, model: "platform", playbackRate: rate };
    const { modelId, speakerId } = this.voice();
    const speed = this.store.get(ttsRenderSpeedAtom)[modelId];
    return {
      engine,
      model: modelId,
      playbackRate: rate,
      speaker: speakerId,
      ...(typeof speed === "number" && Number.isFinite(speed) ? { renderSpeed: Math.round(speed * 100) / 100 } : {}),
    };
  }

  private status(): TtsStatus {
    return this.store.get(ttsStatusAtom);
  }

  private setStatus(status: TtsStatus): void {
    this.store.set(ttsStatusAtom, status);
    if (status === "idle") {
      this.resetFollow();
      this.clock.setPlaying(false, this.now(), this.wallNow());
    }
  }

  private showError(message: string | null): void {
    this.store.set(ttsErrorAtom, message);
  }

  private queueActive(): boolean {
    return this.coordinator.scheduler !== null;
  }

  private prepare(sentences: readonly SourceSentence[]): SourceSentence[] {
    const engine = this.sessionEngine ?? this.engine();
    return engine === "downloaded" ? prepareDownloadedTtsSentences(sentences, this.voice().modelId) : sentences.map((s) => ({ ...s }));
  }

  // ------------------------------------------------------------ checkpoint

  private bookId(): string | null {
    return this.store.get(currentBookIdAtom);
  }

  private checkpoint() {
    const id = this.bookId();
    return id ? this.store.get(ttsResumeCheckpointsAtom)[id] : undefined;
  }

  private deleteCheckpoint(): void {
    const id = this.bookId();
    if (!id) return;
    const all = this.store.get(ttsResumeCheckpointsAtom);
    if (!(id in all)) return;
    const next = { ...all };
    delete next[id];
    this.store.set(ttsResumeCheckpointsAtom, next);
  }

  private storeCheckpoint(s: SourceSentence): void {
    const id = this.bookId();
    if (!id) return;
    const all = this.store.get(ttsResumeCheckpointsAtom);
    const c = all[id];
    if (c && c.sectionIndex === s.sectionIndex && c.sentenceIndex === s.sectionSentenceIndex && c.sentenceText === s.text) return;
    this.store.set(ttsResumeCheckpointsAtom, { ...all, [id]: { sectionIndex: s.sectionIndex, sentenceIndex: s.sectionSentenceIndex, sentenceText: s.text } });
  }

  // ------------------------------------------------------------------ play

  play = async (): Promise<void> => {
    this.pausedForPreview = false;
    const status = this.status();
    if (status !== "playing" && status !== "buffering" && isBetweenSections(this.view)) {
      // Mid-turn between sections, the reader's location is a blank page of
      // the section being left: resuming or starting there would read that one.
      const token = ++this.playToken;
      const view = this.view;
      await this.sectionTurnSettled();
      if (token !== this.playToken || this.view !== view) return;
    }
    if (this.engine() === "native") return this.playSystemVoice();
    return this.playDownloaded();
  };

  /** Resolves once the reader relocates onto a page of a section, or after TURN_SETTLE_MS. */
  private sectionTurnSettled(): Promise<void> {
    const view = this.view;
    if (!view) return Promise.resolve();
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        view.removeEventListener("relocate", onRelocate);
        resolve();
      };
      const onRelocate = () => {
        if (!isBetweenSections(view)) done();
      };
      const timer = setTimeout(done, TURN_SETTLE_MS);
      view.addEventListener("relocate", onRelocate);
    });
  }

  private userHasSelection(): boolean {
    const doc = rangeDocument(this.currentLocation()?.range);
    return !!doc && userSelectionRange(doc) !== null;
  }

  private canResume(): boolean {
    const cfi = this.currentLocation()?.cfi ?? null;
    return this.status() === "paused" && this.pausedLocation !== null && cfi === this.pausedLocation && !this.userHasSelection();
  }

  private async playDownloaded(): Promise<void> {
    const { coordinator } = this;
    const status = this.status();
    if ((status === "playing" || status === "buffering") && this.queueActive()) {
      coordinator.pauseScheduler();
      this.pausedLocation = this.currentLocation()?.cfi ?? null;
      this.setStatus("paused");
      return;
    }
    if (this.queueActive() && this.canResume()) {
      coordinator.resumeScheduler();
      this.setStatus(coordinator.schedulerSnapshot.bufferedCount > 0 ? "playing" : "buffering");
      const paused = coordinator.schedulerSnapshot.pausedSentenceIndex ?? coordinator.cursor;
      this.highlight(coordinator.activeOrdinal ?? paused);
      return;
    }
    if (this.queueActive() || coordinator.sessionId !== null) {
      this.stopRecorder("new-play");
      coordinator.cancelDownloadedRendering();
      coordinator.stop();
    }
    const token = ++this.playToken;
    try {
      const start = this.freshStartPoint();
      if (!start) return;
      this.sessionEngine = "downloaded";
      const { modelId } = this.voice();
      const prepared = prepareDownloadedTtsSentences(start.sentences, modelId);
      this.prelude();
      if (token !== this.playToken) return;
      const startSentence = start.sentences[start.startIndex];
      let startIndex = prepared.findIndex((p) => p.sectionIndex === start.sectionIndex && p.endOffset > startSentence.startOffset);
      if (startIndex < 0) startIndex = 0;
      if (!start.selectionUsed) {
        if (this.checkpoint()?.sectionIndex === start.sectionIndex) startIndex = this.checkpointIndex(prepared) ?? startIndex;
        else this.deleteCheckpoint();
      }
      const source = prepared.slice(startIndex);
      this.lastLoadedSection = start.sectionIndex;
      this.readingStopsAfterSource = null;
      const sessionId = coordinator.play({
        engine: "downloaded",
        source,
        volume: this.store.get(ttsVolumeAtom),
        playbackBackend: "web-audio",
        factories: this.env.queueFactories,
      });
      this.createRecorder(sessionId);
      await this.renderClient.newSession();
      this.store.set(ttsTotalSentencesAtom, source.length);
      this.store.set(ttsBufferedCountAtom, 0);
      this.store.set(ttsCurrentSentenceIndexAtom, 0);
      this.mountedSection = start.sectionIndex;
      if (coordinator.sessionId !== sessionId || token !== this.playToken) return;
      await coordinator.startDownloadedRendering({ startIndex: 0, adapter: this.renderAdapter(0, 0) });
    } catch (error) {
      if (token !== this.playToken) return;
      this.showError(errorMessage(error));
      this.setStatus("idle");
      coordinator.cancelDownloadedRendering();
      coordinator.stop();
      this.teardown();
    }
  }

  private async playSystemVoice(): Promise<void> {
    const { coordinator } = this;
    const status = this.status();
    if (status === "playing") {
      this.pause();
      return;
    }
    if (this.system && this.canResume()) {
      this.system.resume();
      this.clock.setPlaying(true, this.now(), this.wallNow());
      this.setStatus("playing");
      this.highlight(coordinator.activeOrdinal ?? coordinator.cursor);
      return;
    }
    this.stopRecorder("new-play");
    this.system = null;
    coordinator.stop();
    const start = this.freshStartPoint();
    if (!start) return;
    const token = ++this.playToken;
    this.prelude();
    if (token !== this.playToken) return;
    this.sessionEngine = "native";
    this.mountedSection = start.sectionIndex;
    this.lastLoadedSection = start.sectionIndex;
    this.readingStopsAfterSource = null;
    let startIndex = start.startIndex;
    if (!start.selectionUsed && this.checkpoint()?.sectionIndex === start.sectionIndex) startIndex = this.checkpointIndex(start.sentences) ?? startIndex;
    const source = start.sentences.slice(startIndex);
    this.store.set(ttsTotalSentencesAtom, source.length);
    this.store.set(ttsBufferedCountAtom, 0);
    this.store.set(ttsCurrentSentenceIndexAtom, 0);
    const { adapter, controls } = createSystemVoiceAdapter({
      coordinator,
      getVolume: () => this.store.get(ttsVolumeAtom),
      getRate: () => this.store.get(ttsPlaybackRateAtom),
      refillSource: () => this.loadNextSection(),
      clock: {
        play: () => this.clock.setPlaying(true, this.now(), this.wallNow()),
        stop: () => this.clock.setPlaying(false, this.now(), this.wallNow()),
      },
      speech: this.env.speech,
      createUtterance: this.env.createUtterance,
    });
    this.system = controls;
    const sessionId = coordinator.play({ engine: "platform", source, adapter });
    this.createRecorder(sessionId);
    this.localRequestId += 1;
  }

  /**
   * The start of every new session (not a resume): leaves the paused place,
   * resets following and finds where reading starts on the shown page. Null,
   * with "No text to read" shown, when there is nothing to read there.
   */
  private freshStartPoint(): StartPoint | null {
    this.leavePausedPlace();
    this.resetFollow();
    const range = this.currentLocation()?.range;
    let start: StartPoint | null = null;
    if (range) {
      this.showError(null);
      this.setStatus("buffering");
      start = findStartPoint(this.view, range, { allowSelection: true, fromBeginning: false });
    }
    if (!start) {
      this.showError(NO_TEXT_ERROR);
      this.setStatus("idle");
    } else {
      this.checkAudioOutputOnce();
    }
    return start;
  }

  /** Without a sound device the web view plays into nothing; the user hears of it once. */
  private checkAudioOutputOnce(): void {
    if (this.audioOutputChecked) return;
    this.audioOutputChecked = true;
    this.commands.audioOutputAvailable().then(
      (available) => {
        if (available === false) this.store.set(ttsNoticeAtom, NO_AUDIO_DEVICE_NOTICE);
      },
      () => undefined,
    );
  }

  /** Where the book's checkpoint sentence stands in `sentences` (its section's), when its text still matches. */
  private checkpointIndex(sentences: readonly SourceSentence[]): number | null {
    const checkpoint = this.checkpoint();
    if (!checkpoint || sentences.length === 0) return null;
    const i = Math.min(Math.max(0, Math.trunc(checkpoint.sentenceIndex) || 0), sentences.length - 1);
    return sentences[i]?.text === checkpoint.sentenceText ? i : null;
  }

  /**
   * Play away from the paused page starts where the user went: a page turn
   * soon after a highlight is taken for the highlight's own and skipped by the
   * location watch, so the paused place's checkpoint is dropped here as well.
   */
  private leavePausedPlace(): void {
    const cfi = this.currentLocation()?.cfi ?? null;
    if (this.status() === "paused" && this.pausedLocation !== null && cfi !== this.pausedLocation) this.deleteCheckpoint();
    this.pausedLocation = null;
  }

  /** A voice sample pauses the reading while it plays; the reading goes on after it unless the user took over. */
  private onVoicePreview(playing: boolean): void {
    const status = this.status();
    if (playing) {
      if ((status === "playing" || status === "buffering") && (this.system !== null || this.queueActive())) {
        this.pause();
        this.pausedForPreview = true;
      }
      return;
    }
    const resume = this.pausedForPreview && status === "paused";
    this.pausedForPreview = false;
    if (resume && this.canResume()) void this.play();
  }

  pause(): void {
    this.clock.setPlaying(false, this.now(), this.wallNow());
    if (this.system) this.system.pause();
    else this.coordinator.pauseScheduler();
    this.pausedLocation = this.currentLocation()?.cfi ?? null;
    this.setStatus("paused");
  }

  /** The last session's listening goes to its own context before the new session takes the current one. */
  private prelude(): void {
    this.clock.snapshot(this.now());
    this.sampleListening();
    this.historyContext = getHistoryContext();
  }

  private readonly recordSpan = (from: number, to: number): void => {
    (this.env.recordListening ?? recordListening)(from, to, this.historyContext);
  };

  private sampleListening(): void {
    sampleDesktopListening(this.sample, this.coordinator.playedSeconds, this.wallNow(), this.recordSpan);
  }

  getListeningTotals = async (): Promise<DailyTotals> => {
    this.sampleListening();
    return mergeDailyTotals(this.sample.totals, this.clock.snapshot(this.now()));
  };

  stop = async ({ reason }: { reason?: ReadAloudEndReason } = {}): Promise<void> => {
    const { coordinator } = this;
    this.metrics.noteEndReason(reason ?? "stopped");
    this.playToken += 1;
    this.system?.suppressEnd();
    this.system = null;
    coordinator.cancelDownloadedRendering();
    coordinator.stop();
    this.deleteCheckpoint();
    try {
      await this.renderClient.newSession();
    } catch {
      // the next start raises the session number again
    }
    this.teardown();
    this.setStatus("idle");
    this.clearSelection();
  };

  private teardown(): void {
    this.stopRecorder();
    this.resetFollow();
    this.pausedLocation = null;
    this.sectionLoad = null;
    this.readingStopsAfterSource = null;
    this.clock.setPlaying(false, this.now(), this.wallNow());
  }

  private clearSelection(): void {
    try {
      this.view?.deselect?.();
    } catch {
      // a reader without documents has nothing selected
    }
  }

  /** Ends a session after a failure: renders cancelled, coordinator stopped, session number raised. */
  private async fail(error: unknown): Promise<void> {
    const { coordinator } = this;
    coordinator.cancelDownloadedRendering();
    coordinator.stop();
    this.system = null;
    this.playToken += 1;
    this.stopRecorder();
    this.showError(errorMessage(error));
    this.setStatus("idle");
    try {
      await this.renderClient.newSession();
    } catch {
      // the next start raises it again
    }
  }

  // --------------------------------------------------------------- render

  private renderAdapter(startOrdinal: number, startOffsetSeconds: number): RenderAdapter {
    const { modelId, speakerId } = this.voice();
    const rate = this.store.get(ttsPlaybackRateAtom);
    const recorder = this.recorder;
    const base = this.renderClient.createAdapter({
      modelId,
      speakerId,
      playbackRate: rate,
      startOrdinal,
      startOffsetSeconds,
      refillSource: () => this.loadNextSection(),
      extraArgs: recorder?.nativeDiagnosticContext
        ? (ordinal) => {
            // The diagnostic context may add its own keys, never replace a render argument.
            const context = recorder.nativeDiagnosticContext?.(ordinal) ?? {};
            const out: Record<string, unknown> = {};
            for (const key of DIAGNOSTIC_KEYS) if (key in context) out[key] = context[key];
            return out;
          }
        : undefined,
    });
    return {
      ...base,
      render: async (request: RenderRequest): Promise<RenderedSentence> => {
        try {
          return await base.render(request);
        } catch (error) {
          // A speed change at the very end of a sentence leaves nothing after the
          // resume point: a moment of silence stands for it and reading goes on.
          if (startOffsetSeconds > 0 && request.ordinal === startOrdinal && errorMessage(error).includes(NO_AUDIO_AFTER_RESUME)) {
            return {
              requestId: this.renderClient.requestId,
              sentenceIndex: request.ordinal,
              sampleRate: 24_000,
              samples: new Int16Array(240),
              text: request.sentence.text,
              playbackRate: rate,
              sourceOffsetSeconds: startOffsetSeconds,
            };
          }
          throw error;
        }
      },
    };
  }

  private restartRendering(barrier: number, offsetSeconds: number): void {
    const session = this.coordinator.sessionId;
    this.coordinator.startDownloadedRendering({ startIndex: barrier, adapter: this.renderAdapter(barrier, offsetSeconds) }).catch((error) => {
      if (this.coordinator.sessionId === session) void this.fail(error);
    });
  }

  private onRateChange(): void {
    const rate = this.store.get(ttsPlaybackRateAtom);
    this.coordinator.setPlaybackRate(rate);
    const status = this.status();
    if (this.coordinator.sessionId === null || status === "idle" || this.sessionEngine !== "downloaded" || !this.queueActive()) return;
    const paused = status === "paused";
    const { barrier, offsetSeconds } = this.coordinator.applyDownloadedRateChange(paused);
    if (!paused) this.setStatus("buffering");
    this.restartRendering(barrier, offsetSeconds);
  }

  private onSettingsChange(): void {
    const key = this.currentVoiceKey();
    if (key === this.voiceKey) return;
    const engineChanged = key.split("|")[0] !== this.voiceKey.split("|")[0];
    const modelChanged = key.split("|")[1] !== this.voiceKey.split("|")[1];
    this.voiceKey = key;
    if (engineChanged || modelChanged) this.scheduleWarmUp();
    const status = this.status();
    if (engineChanged || this.sessionEngine !== "downloaded" || !this.queueActive()) return;
    if (status !== "playing" && status !== "buffering" && status !== "paused") return;
    const { barrier } = this.coordinator.applyDownloadedVoiceChange(status === "paused");
    if (status !== "paused") this.setStatus("buffering");
    this.restartRendering(barrier, 0);
  }

  private scheduleWarmUp(): void {
    if (this.warmTimer) clearTimeout(this.warmTimer);
    this.warmTimer = null;
    if (!this.view || this.engine() !== "downloaded") return;
    const { modelId } = this.voice();
    if (typeof this.store.get(ttsRenderSpeedAtom)[modelId] !== "number") return;
    const view = this.view;
    this.warmTimer = setTimeout(() => {
      this.warmTimer = null;
      if (this.view === view) void this.commands.warmEngine(modelId).catch(() => undefined);
    }, TTS_WARMUP_DELAY_MS);
  }

  private async checkRenderSpeed(): Promise<void> {
    if (this.sessionEngine !== "downloaded") return;
    const now = this.now();
    if (now - this.lastSpeedQueryAt < RENDER_SPEED_QUERY_INTERVAL_MS) return;
    this.lastSpeedQueryAt = now;
    const { modelId } = this.voice();
    let speed: unknown;
    try {
      speed = await this.commands.renderSpeed(modelId);
    } catch {
      return;
    }
    if (typeof speed !== "number" || !Number.isFinite(speed)) return;
    const rounded = Math.round(speed * 100) / 100;
    const speeds = this.store.get(ttsRenderSpeedAtom);
    if (speeds[modelId] !== rounded) this.store.set(ttsRenderSpeedAtom, { ...speeds, [modelId]: rounded });
    const rate = this.store.get(ttsPlaybackRateAtom);
    const best = maxSustainableTtsPlaybackRate(speed);
    if (best < rate) {
      this.store.set(ttsPlaybackRateAtom, best);
      this.store.set(ttsNoticeAtom, `Speed set to ${formatTtsPlaybackRate(best)}. This device can't keep up at ${formatTtsPlaybackRate(rate)}.`);
    }
  }

  // ------------------------------------------------------- next sections

  loadNextSection = (): Promise<void> => {
    this.sectionLoad ??= this.loadSections().finally(() => {
      this.sectionLoad = null;
    });
    return this.sectionLoad;
  };

  private async loadSections(): Promise<void> {
    const session = this.coordinator.sessionId;
    if (session === null || this.readingStopsAfterSource !== null) return;
    const sections = this.view?.book?.sections ?? [];
    let base = this.lastLoadedSection ?? this.mountedSection ?? shownContents(this.view)[0]?.index ?? -1;
    for (;;) {
      let next = base + 1;
      while (next < sections.length && sections[next]?.linear === "no") next += 1;
      if (next >= sections.length) {
        this.coordinator.markEndOfBook();
        return;
      }
      const loaded = await this.sectionDocument(sections[next]);
      if (this.coordinator.sessionId !== session) return;
      if ("failure" in loaded) {
        // Reading ends with what is loaded rather than skipping part of the book.
        this.readingStopsAfterSource = loaded.failure;
        this.coordinator.markEndOfBook();
        return;
      }
      const prepared = this.prepare(sectionSentences(loaded.doc, next));
      this.lastLoadedSection = next;
      base = next;
      if (prepared.length === 0) continue;
      this.coordinator.appendSource(prepared);
      this.store.set(ttsTotalSentencesAtom, this.coordinator.sourceLength);
      if (this.queueActive()) this.coordinator.requestRenderPump();
      if (this.coordinator.cursor + TTS_WARM_SENTENCE_COUNT >= this.coordinator.sourceLength) queueMicrotask(() => void this.loadNextSection());
      return;
    }
  }

  private async sectionDocument(section: { createDocument?: () => Promise<Document> } | undefined): Promise<{ doc: Document } | { failure: string }> {
    if (!section?.createDocument) return { failure: SECTION_UNREADABLE };
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<"timeout">((resolve) => {
      timer = setTimeout(() => resolve("timeout"), SECTION_DOCUMENT_TIMEOUT_MS);
    });
    try {
      const doc = await Promise.race([Promise.resolve().then(() => section.createDocument!()), timeout]);
      if (doc === "timeout") return { failure: SECTION_TIMED_OUT };
      return doc?.body ? { doc } : { failure: SECTION_WITHOUT_TEXT };
    } catch {
      return { failure: SECTION_UNREADABLE };
    } finally {
      clearTimeout(timer);
    }
  }

  // ------------------------------------------------------------ events

  private onCoordinatorEvent(event: CoordinatorEvent): void {
    this.trace(event);
    const { coordinator } = this;
    switch (event.type) {
      case "AUDIO_START": {
        this.setStatus("playing");
        this.store.set(ttsCurrentSentenceIndexAtom, event.ordinal);
        this.onAudioStart(event.ordinal, event.scheduleToken);
        void this.checkRenderSpeed();
        const s = coordinator.sourceSentence(event.ordinal);
        if (s) this.storeCheckpoint(s);
        const last = coordinator.sourceSentence(coordinator.sourceLength - 1);
        if (coordinator.sourceLength - event.ordinal - 1 <= BASE_PREWARM_TRIGGER_SENTENCES_BEFORE_END || (s && last && s.sectionIndex === last.sectionIndex)) {
          void this.loadNextSection();
        }
        break;
      }
      case "QUEUE_READY":
        this.setStatus("playing");
        break;
      case "BUFFERING_CHANGED": {
        const status = this.status();
        if (status !== "idle" && status !== "paused") this.setStatus(event.buffering ? "buffering" : "playing");
        break;
      }
      case "AUDIO_NATURAL_END":
        if (!this.queueActive() && this.status() !== "idle" && this.status() !== "paused") this.setStatus("buffering");
        break;
      case "RENDER_COMPLETE":
        this.store.set(ttsBufferedCountAtom, coordinator.schedulerSnapshot.bufferedCount);
        break;
      case "PLAYBACK_COMPLETE": {
        if (!coordinator.endOfBookKnown) break;
        const stoppedBecause = this.readingStopsAfterSource;
        if (stoppedBecause === null) this.metrics.noteEndReason("finished");
        coordinator.stop();
        this.system = null;
        // Stopped short of the end, the place stays for the next start.
        if (stoppedBecause === null) this.deleteCheckpoint();
        this.teardown();
        // Shown before the status changes, so the usage event counts the attempt as failed.
        if (stoppedBecause !== null) this.showError(stoppedBecause);
        this.setStatus("idle");
        this.clearSelection();
        break;
      }
      case "PLAYBACK_ERROR":
        void this.fail(event.error);
        break;
      case "SCHEDULED":
        this.onScheduled(event.ordinal, event.schedule.token);
        break;
      case "LOCATION_CHANGED":
        this.onLocationChanged(event.cfi);
        break;
      default:
        break;
    }
  }

  // ------------------------------------------------------------- follow

  private resetFollow(): void {
    this.followPaused = false;
    this.anchor = null;
    this.navigating = false;
    this.pendingSectionChange = false;
    this.shouldContinue = false;
    this.autoNavigating = false;
    this.returning = false;
    this.store.set(ttsReadingAwayAtom, null);
  }

  private settling(): boolean {
    return this.now() < this.settlingUntil;
  }

  private followDecision(ordinal: number | null, forLocation: boolean): void {
    if (this.status() === "idle" || this.navigating || this.returning) return;
    const reading = this.coordinator.sourceSentence(ordinal ?? this.coordinator.cursor);
    const view = viewSourceRange(this.view, this.currentLocation()?.range);
    if (!reading || !view) return;
    const decision = decideTtsReadingFollow({
      followPaused: this.followPaused,
      anchor: this.anchor,
      reading: sourceRangeOf(reading),
      view,
      settling: forLocation && this.settling(),
    });
    if (decision.kind === "away") {
      this.followPaused = true;
      this.store.set(ttsReadingAwayAtom, decision.relation as TtsReadingAway);
    } else if (decision.kind === "returned") {
      this.followPaused = false;
      this.store.set(ttsReadingAwayAtom, null);
      this.bindSection(reading);
    }
  }

  /** Gives the sentences of the shown section live ranges in the reader's document. */
  private bindSection(s: SourceSentence): void {
    this.mountedSection = s.sectionIndex;
    if (isRangeShown(this.view, s.range)) return;
    const start = findStartPoint(this.view, null, { allowSelection: false, fromBeginning: true, sectionIndex: s.sectionIndex });
    if (start) this.coordinator.bindMountedSection(s.sectionIndex, this.prepare(start.sentences));
  }

  private navigateTo(target: SourceRange): void {
    const view = this.view;
    if (!view) return;
    this.autoNavigating = true;
    this.shouldContinue = true;
    this.anchor = { ...target };
    this.navigating = true;
    Promise.resolve()
      .then(() => view.goTo(target.sectionIndex))
      .catch(() => undefined)
      .finally(() => {
        this.navigating = false;
      });
  }

  private onScheduled(ordinal: number, scheduleToken: string): void {
    const s = this.coordinator.sourceSentence(ordinal);
    if (!s) return;
    const sectionChanged = this.mountedSection !== null && s.sectionIndex !== this.mountedSection;
    if (this.followPaused) {
      if (sectionChanged) this.pendingSectionChange = true;
      return;
    }
    let visible = !sectionChanged;
    const range = s.range;
    const win = rangeDocument(range)?.defaultView;
    if (range && win && !sectionChanged) {
      try {
        visible = isTtsTargetVisible({ rect: range.getBoundingClientRect(), viewportWidth: win.innerWidth, viewportHeight: win.innerHeight });
      } catch {
        visible = true;
      }
      const locationRange = this.currentLocation()?.range;
      if (locationRange) visible = doTtsRangesOverlap(range, locationRange);
    }
    if (!sectionChanged && visible) return;
    // Armed now, carried out when the sentence starts: the page turns with the voice.
    const target = sourceRangeOf(s);
    const token = `navigation:${scheduleToken}`;
    const armed = this.coordinator.armNavigation({ token, scheduleToken, target });
    if (armed) this.trace({ type: "NAV_REQUEST", ordinal, scheduleToken, navigationToken: token, sourceRange: JSON.stringify(target) });
  }

  private onAudioStart(ordinal: number, scheduleToken: string): void {
    this.followDecision(ordinal, false);
    const s = this.coordinator.sourceSentence(ordinal);
    const nav = this.coordinator.activeNavigation;
    if (!this.followPaused && nav?.scheduleToken === scheduleToken && nav.target.sectionIndex !== this.mountedSection && !this.navigating) {
      this.pendingSectionChange = false;
      this.navigateTo(nav.target);
    } else if (!this.followPaused && this.pendingSectionChange) {
      this.pendingSectionChange = false;
      if (s && s.sectionIndex !== this.mountedSection && !this.navigating) this.navigateTo(sourceRangeOf(s));
    }
    this.highlight(ordinal);
    const armed = this.coordinator.activeNavigation;
    if (armed && armed.scheduleToken === scheduleToken && armed.target.sectionIndex === this.mountedSection) this.coordinator.completeNavigation(armed.token);
  }

  private onLocationChanged(cfi: string | null): void {
    const autoContinue = this.shouldContinue && this.autoNavigating;
    if (this.settling() && !autoContinue) return;
    const hasActivePlayback = this.queueActive() || (this.system !== null && this.status() !== "idle");
    const action = getTtsLocationChangeAction({
      shouldContinue: this.shouldContinue,
      isAutoNavigating: this.autoNavigating,
      continuedPageCfi: this.continuedPageCfi,
      currentCfi: cfi,
      hasActivePlayback,
    });
    if (action === "continue") {
      const range = this.currentLocation()?.range;
      if (!range || !range.toString().trim()) return;
      this.shouldContinue = false;
      this.autoNavigating = false;
      this.continuedPageCfi = cfi;
      this.continueIntoShownSection(range);
      return;
    }
    if (action === "ignore") return;
    if (action === "stop") {
      // Moving away from a paused place also drops its checkpoint, so that the
      // next play starts on the page the user went to.
      if (this.status() === "paused" && this.pausedLocation !== null && this.pausedLocation !== cfi) this.deleteCheckpoint();
      this.continuedPageCfi = null;
      this.pausedLocation = null;
    } else if (this.pausedLocation !== null && this.pausedLocation !== cfi) {
      this.pausedLocation = null;
      this.deleteCheckpoint();
      this.setStatus("idle");
      return;
    }
    this.followDecision(null, true);
  }

  private continueIntoShownSection(range: Range): void {
    const { coordinator } = this;
    const start = findStartPoint(this.view, range, { allowSelection: false, fromBeginning: true });
    if (start) {
      this.mountedSection = start.sectionIndex;
      const prepared = this.prepare(start.sentences);
      if (coordinator.hasSourceSection(start.sectionIndex)) {
        coordinator.bindMountedSection(start.sectionIndex, prepared);
      } else {
        try {
          const first = coordinator.appendSource(prepared);
          this.lastLoadedSection = Math.max(this.lastLoadedSection ?? -1, start.sectionIndex);
          this.store.set(ttsTotalSentencesAtom, coordinator.sourceLength);
          if (this.queueActive()) {
            coordinator.continueScheduler();
            coordinator.setSchedulerVolume(this.store.get(ttsVolumeAtom));
            this.restartRendering(first, 0);
          }
        } catch {
          // a section behind the source cannot be appended; reading goes on without it
        }
      }
    }
    const nav = coordinator.activeNavigation;
    if (nav && nav.target.sectionIndex === this.mountedSection) coordinator.completeNavigation(nav.token);
    this.highlight(coordinator.cursor);
  }

  /** Shows the sentence as the reader's selection and keeps it in view. */
  private highlight(ordinal: number, reveal = false): void {
    if (this.followPaused) return;
    const view = this.view;
    let s = this.coordinator.sourceSentence(ordinal);
    if (!view?.renderer || !s) return;
    if (!isRangeShown(view, s.range)) {
      this.bindSection(s);
      s = this.coordinator.sourceSentence(ordinal);
    }
    const range = s?.range;
    if (!s || !range || !isRangeShown(view, range)) return;
    this.anchor = sourceRangeOf(s);
    this.trace({ type: "HIGHLIGHT_TARGET", ordinal, scheduleToken: this.coordinator.activeScheduleToken, sourceRange: JSON.stringify(this.anchor) });
    const highlightOn = this.store.get(ttsHighlightEnabledAtom) !== false;
    try {
      if (highlightOn) {
        const doc = rangeDocument(range)!;
        view.deselect?.();
        const copy = range.cloneRange();
        doc.getSelection()?.removeAllRanges();
        doc.getSelection()?.addRange(copy);
        markSpokenSentenceSelection(doc, copy);
      }
    } catch {
      // the session goes on without the highlight
    }
    this.settlingUntil = this.now() + SETTLE_MS;
    try {
      // foliate-js moves the selection to an anchor it scrolls to: asked to
      // select, it keeps the sentence selected rather than collapsing it.
      void Promise.resolve(view.renderer.scrollToAnchor?.(range, highlightOn)).catch(() => {
        this.settlingUntil = 0;
      });
    } catch {
      this.settlingUntil = 0;
    }
    void reveal;
  }

  returnToReading = async (): Promise<void> => {
    if (this.returning) return;
    this.returning = true;
    try {
      const ordinal = this.coordinator.cursor;
      const s = this.coordinator.sourceSentence(ordinal);
      const view = this.view;
      if (!s || !view) return;
      // foliate-js ignores a goTo while it finishes a page turn (it stays
      // locked a moment after relocating): a quick press must still bring
      // the reading back.
      for (let attempt = 0; attempt < RETURN_GOTO_ATTEMPTS && !shownContents(view).some((c) => c.index === s.sectionIndex); attempt++) {
        if (attempt > 0) await new Promise((resolve) => setTimeout(resolve, RETURN_GOTO_RETRY_MS));
        await view.goTo(s.sectionIndex);
      }
      this.bindSection(s);
      const bound = this.coordinator.sourceSentence(ordinal);
      if (bound?.range && isRangeShown(view, bound.range)) {
        this.followPaused = false;
        this.store.set(ttsReadingAwayAtom, null);
        this.returning = false;
        this.highlight(ordinal, true);
      }
    } catch {
      // a failed return leaves the reader where it is
    } finally {
      this.returning = false;
    }
  };

  // -------------------------------------------------------------- trace

  private createRecorder(sessionId: string): void {
    const factory = (this.env.traceFactory ?? pageTraceFactory)();
    this.recorder = null;
    if (!factory) return;
    try {
      this.recorder = factory(sessionId) ?? null;
      this.recorder?.emit?.({ type: "SESSION_START", sessionId });
    } catch {
      this.recorder = null;
    }
  }

  private stopRecorder(reason?: string): void {
    const r = this.recorder;
    this.recorder = null;
    if (!r) return;
    try {
      r.emit?.({ type: "SESSION_STOP", ...(reason ? { reason } : {}) });
      r.flush?.();
    } catch {
      // diagnostics never break reading
    }
  }

  private trace(event: CoordinatorEvent | Record<string, unknown>): void {
    const r = this.recorder;
    if (!r?.emit) return;
    try {
      const e = event as CoordinatorEvent;
      switch (e.type) {
        case "LOCATION_CHANGED":
          r.emit({ type: e.type, locationRevision: e.revision, reason: e.cfi ?? "missing-cfi" });
          break;
        case "SOURCE_EMIT":
          r.emit({
            type: e.type,
            ordinal: e.ordinal,
            sourceOrderKey: e.descriptor.sourceOrderKey,
            sourceRange: JSON.stringify(e.descriptor.range),
            sourceTextHash: e.descriptor.sourceTextHash,
            spokenTextHash: e.descriptor.spokenTextHash,
          });
          break;
        case "RENDER_REQUEST":
          r.emit({
            type: e.type,
            ordinal: e.ordinal,
            renderToken: e.renderToken,
            rateRevision: e.rateRevision,
            sourceOrderKey: e.descriptor.sourceOrderKey,
            sourceTextHash: e.descriptor.sourceTextHash,
            spokenTextHash: e.descriptor.spokenTextHash,
          });
          break;
        case "RENDER_COMPLETE": {
          const frames = e.chunk.samples.length;
          const common = { ordinal: e.ordinal, renderToken: e.renderToken, rateRevision: e.rateRevision, pcmHash: e.pcmHash };
          r.emit({ type: e.chunk.cacheHit ? "CACHE_HIT" : "CACHE_MISS", ...common });
          r.emit({ type: "NATIVE_CHUNK", ...common, chunkSeq: 0, frameOffset: 0, frameCount: frames, totalFrameCount: frames, eos: true, sampleRate: e.chunk.sampleRate, channels: 1 });
          r.emit({ type: "RENDER_COMPLETE", ...common, frameCount: frames, totalFrameCount: frames, sampleRate: e.chunk.sampleRate, channels: 1 });
          r.saveArtifact?.({
            ordinal: e.ordinal,
            sourceText: e.chunk.text,
            spokenText: e.chunk.text,
            renderSpec: e.renderSpec,
            samples: e.chunk.samples,
            sampleRate: e.chunk.sampleRate,
          });
          break;
        }
        case "SCHEDULED":
          r.emit({ type: "SCHEDULE", ordinal: e.ordinal, scheduleToken: e.schedule.token, startAt: e.schedule.startAt, endAt: e.schedule.endAt });
          break;
        case "AUDIO_START":
        case "AUDIO_CANCEL":
        case "AUDIO_NATURAL_END":
          r.emit({ type: e.type, ordinal: e.ordinal, scheduleToken: e.scheduleToken });
          break;
        case "STATE_CHANGED":
          break;
        default:
          r.emit({ ...(event as Record<string, unknown>) });
      }
    } catch {
      // diagnostics never break reading
    }
  }
}
