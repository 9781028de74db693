// The read-aloud session driver: play, pause and stop against the session
// coordinator and the core, where reading starts and resumes, and speed and
// voice changes. Its other jobs sit beside it, each behind a small host
// interface the driver fills: following the voice (follower.ts), the next
// sections as reading goes on (sectionFeed.ts), the resume checkpoint
// (resumeCheckpoint.ts), the engine's render speed (renderSpeed.ts),
// listening time and usage events (sessionListening.ts) and the diagnostic
// trace (trace.ts).
//
// One driver lives for the page (TtsSessionProvider). It talks to the reader
// only through foliate-js's View held in foliateViewAtom, and to the rest of
// the interface only through atoms of the given store. Everything runs on the
// page's thread; the play token, the coordinator's session id and the request
// id keep overtaken starts and late replies from acting on a newer session.
import { atom, type createStore } from "jotai";
import type { DailyTotals, HistoryContext } from "../../connected";
import { ttsSessionCommands, type TtsSessionCommands } from "../../platform";
import { foliateViewAtom, readerVisibleAtom } from "../../reader";
import { TtsSessionCoordinator, type QueueFactories } from "./coordinator";
import { userSelectionRange } from "./follow";
import { ReadingFollower } from "./follower";
import { NO_TEXT_ERROR, type ReadAloudEndReason, type SetupData } from "./listening";
import type { TtsModelId } from "../voices/models";
import { createSystemVoiceAdapter, watchSpeechSynthesisResume, type SystemVoiceControls } from "./systemVoice";
import { TtsRenderClient, type InvokeFn } from "./renderClient";
import { RenderSpeedWatch } from "./renderSpeed";
import { ResumeCheckpoint } from "./resumeCheckpoint";
import { SectionFeed } from "./sectionFeed";
import { prepareDownloadedTtsSentences, type SourceSentence } from "./segmentation";
import { SessionListening } from "./sessionListening";
import {
  resolveDownloadedTtsVoice,
  resolveTtsEngine,
  ttsBufferedCountAtom,
  ttsCurrentSentenceIndexAtom,
  ttsErrorAtom,
  ttsNoticeAtom,
  ttsPlaybackRateAtom,
  ttsRenderSpeedAtom,
  ttsSettingsAtom,
  ttsStatusAtom,
  ttsTotalSentencesAtom,
  ttsVoicePreviewsPlayingAtom,
  ttsVolumeAtom,
  type TtsEngine,
  type TtsStatus,
} from "../voices/settings";
import {
  asReaderView,
  findStartPoint,
  isBetweenSections,
  rangeDocument,
  shownContents,
  type ReaderLocation,
  type ReaderView,
  type StartPoint,
} from "./startPoint";
import { SessionTrace, type TraceRecorderFactory } from "./trace";
import type { CoordinatorEvent, RenderAdapter } from "./types";

export type { TraceRecorder } from "./trace";

const BASE_PREWARM_TRIGGER_SENTENCES_BEFORE_END = 5;
/** Longest wait for a section turn to show its page before play decides where to start. */
const TURN_SETTLE_MS = 2_000;
export const NO_AUDIO_DEVICE_NOTICE = "No audio device was found, so reading aloud can't be heard. Connect speakers or headphones.";

/** The reader's visible text, as the play button needs it (empty without a book). */
export const ttsVisibleTextAtom = atom("");

export type Store = ReturnType<typeof createStore>;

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
  traceFactory?: () => TraceRecorderFactory | undefined;
}

function errorMessage(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export class TtsDriver {
  readonly coordinator = new TtsSessionCoordinator();
  readonly renderClient: TtsRenderClient;
  private readonly commands: TtsSessionCommands;
  private readonly store: Store;
  private readonly env: TtsDriverEnv;
  private readonly now: () => number;
  private readonly wallNow: () => number;
  private readonly listening: SessionListening;
  private readonly follow: ReadingFollower;
  private readonly feed: SectionFeed;
  private readonly checkpoint: ResumeCheckpoint;
  private readonly renderSpeed: RenderSpeedWatch;
  private readonly trace: SessionTrace;
  private localRequestId = 0;
  private playToken = 0;
  private pausedLocation: string | null = null;
  private system: SystemVoiceControls | null = null;
  private sessionEngine: TtsEngine | null = null;
  private voiceKey = "";
  private view: ReaderView | null = null;
  private location: ReaderLocation | null = null;
  private detachers: (() => void)[] = [];
  private pausedForPreview = false;
  private audioOutputChecked = false;
  private readerHidden = false;

  constructor(env: TtsDriverEnv) {
    this.env = env;
    this.store = env.store;
    this.now = env.now ?? (() => performance.now());
    this.wallNow = env.wallNow ?? (() => Date.now());
    this.renderClient = new TtsRenderClient(env.invoke);
    this.commands = ttsSessionCommands(env.invoke);
    this.listening = new SessionListening({
      now: () => this.now(),
      wallNow: () => this.wallNow(),
      playedSeconds: () => this.coordinator.playedSeconds,
      track: env.track,
      recordListening: env.recordListening,
    });
    const { store, coordinator } = this;
    const view = () => this.view;
    const prepare = (sentences: readonly SourceSentence[]) => this.prepare(sentences);
    this.trace = new SessionTrace(env.traceFactory);
    this.checkpoint = new ResumeCheckpoint(store);
    this.follow = new ReadingFollower({
      store,
      coordinator,
      view,
      location: () => this.currentLocation(),
      idle: () => this.status() === "idle",
      now: () => this.now(),
      prepare,
      appendSection: (sectionIndex, prepared) => this.appendShownSection(sectionIndex, prepared),
      trace: (event) => this.trace.record(event),
    });
    this.feed = new SectionFeed({ store, coordinator, view, mountedSection: () => this.follow.mountedSection, prepare });
    this.renderSpeed = new RenderSpeedWatch({ store, commands: this.commands, now: () => this.now(), view });
    this.coordinator.setPlaybackRate(this.store.get(ttsPlaybackRateAtom));
  }

  // ------------------------------------------------------------ life cycle

  attach(): () => void {
    const { store } = this;
    this.voiceKey = this.currentVoiceKey();
    this.detachers.push(this.coordinator.subscribe((e) => this.onCoordinatorEvent(e)));
    this.detachers.push(store.sub(foliateViewAtom, () => this.setView(asReaderView(store.get(foliateViewAtom)))));
    this.detachers.push(store.sub(readerVisibleAtom, () => this.onReaderVisibility(store.get(readerVisibleAtom))));
    this.detachers.push(store.sub(ttsPlaybackRateAtom, () => this.onRateChange()));
    this.detachers.push(store.sub(ttsSettingsAtom, () => this.onSettingsChange()));
    this.detachers.push(store.sub(ttsVoicePreviewsPlayingAtom, () => this.onVoicePreview(store.get(ttsVoicePreviewsPlayingAtom) > 0)));
    this.detachers.push(this.listening.watch(store, () => this.setupData()));
    const speech = this.env.speech ?? (() => (typeof speechSynthesis === "undefined" ? undefined : speechSynthesis));
    this.detachers.push(watchSpeechSynthesisResume(() => this.system !== null && this.status() === "playing", speech));
    this.setView(asReaderView(store.get(foliateViewAtom)));
    return () => this.dispose();
  }

  dispose(): void {
    this.listening.noteEndReason("app_closed");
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
    this.follow.mountedSection = null;
    this.store.set(ttsVisibleTextAtom, this.location?.range?.toString() ?? "");
    if (view) view.addEventListener("relocate", this.onRelocateEvent);
    this.warmUpSoon();
  }

  private onRelocateEvent = (event: Event) => {
    const detail = (event as CustomEvent<ReaderLocation>).detail ?? this.view?.lastLocation ?? null;
    this.location = detail;
    const range = detail?.range ?? null;
    this.store.set(ttsVisibleTextAtom, range?.toString() ?? "");
    const doc = rangeDocument(range);
    const shown = shownContents(this.view).find((c) => c.doc === doc);
    if (shown) this.follow.mountedSection = shown.index;
    // Hidden behind another page, the view has no size and lays its book out
    // anew, moving through other places: none of that is the user's doing.
    if (this.readerHidden) return;
    this.coordinator.locationChanged({ cfi: detail?.cfi ?? null, range });
  };

  /**
   * The reader left for another page (Reader Settings) and shown again keeps
   * the session: while it is hidden and while it settles back onto its page,
   * its relocations neither leave the paused place nor drop its checkpoint.
   */
  private onReaderVisibility(visible: boolean): void {
    this.readerHidden = !visible;
    if (visible) this.follow.settle();
  }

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
      this.follow.reset();
      this.listening.setPlaying(false);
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
      this.follow.highlight(coordinator.activeOrdinal ?? paused);
      return;
    }
    if (this.queueActive() || coordinator.sessionId !== null) {
      this.trace.stop("new-play");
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
      this.listening.newSession();
      if (token !== this.playToken) return;
      const startSentence = start.sentences[start.startIndex];
      let startIndex = prepared.findIndex((p) => p.sectionIndex === start.sectionIndex && p.endOffset > startSentence.startOffset);
      if (startIndex < 0) startIndex = 0;
      if (!start.selectionUsed) {
        if (this.checkpoint.current()?.sectionIndex === start.sectionIndex) startIndex = this.checkpoint.indexIn(prepared) ?? startIndex;
        else this.checkpoint.drop();
      }
      const source = prepared.slice(startIndex);
      this.feed.begin(start.sectionIndex);
      const sessionId = coordinator.play({
        engine: "downloaded",
        source,
        volume: this.store.get(ttsVolumeAtom),
        playbackBackend: "web-audio",
        factories: this.env.queueFactories,
      });
      this.trace.start(sessionId);
      await this.renderClient.newSession();
      this.store.set(ttsTotalSentencesAtom, source.length);
      this.store.set(ttsBufferedCountAtom, 0);
      this.store.set(ttsCurrentSentenceIndexAtom, 0);
      this.follow.mountedSection = start.sectionIndex;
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
      this.listening.setPlaying(true);
      this.setStatus("playing");
      this.follow.highlight(coordinator.activeOrdinal ?? coordinator.cursor);
      return;
    }
    this.trace.stop("new-play");
    this.system = null;
    coordinator.stop();
    const start = this.freshStartPoint();
    if (!start) return;
    const token = ++this.playToken;
    this.listening.newSession();
    if (token !== this.playToken) return;
    this.sessionEngine = "native";
    this.follow.mountedSection = start.sectionIndex;
    this.feed.begin(start.sectionIndex);
    let startIndex = start.startIndex;
    if (!start.selectionUsed && this.checkpoint.current()?.sectionIndex === start.sectionIndex) startIndex = this.checkpoint.indexIn(start.sentences) ?? startIndex;
    const source = start.sentences.slice(startIndex);
    this.store.set(ttsTotalSentencesAtom, source.length);
    this.store.set(ttsBufferedCountAtom, 0);
    this.store.set(ttsCurrentSentenceIndexAtom, 0);
    const { adapter, controls } = createSystemVoiceAdapter({
      coordinator,
      getVolume: () => this.store.get(ttsVolumeAtom),
      getRate: () => this.store.get(ttsPlaybackRateAtom),
      refillSource: () => this.feed.loadNext(),
      clock: {
        play: () => this.listening.setPlaying(true),
        stop: () => this.listening.setPlaying(false),
      },
      speech: this.env.speech,
      createUtterance: this.env.createUtterance,
    });
    this.system = controls;
    const sessionId = coordinator.play({ engine: "platform", source, adapter });
    this.trace.start(sessionId);
    this.localRequestId += 1;
  }

  /**
   * The start of every new session (not a resume): leaves the paused place,
   * resets following and finds where reading starts on the shown page. Null,
   * with "No text to read" shown, when there is nothing to read there.
   */
  private freshStartPoint(): StartPoint | null {
    this.leavePausedPlace();
    this.follow.reset();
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

  /**
   * Play away from the paused page starts where the user went: a page turn
   * soon after a highlight is taken for the highlight's own and skipped by the
   * location watch, so the paused place's checkpoint is dropped here as well.
   */
  private leavePausedPlace(): void {
    const cfi = this.currentLocation()?.cfi ?? null;
    if (this.status() === "paused" && this.pausedLocation !== null && cfi !== this.pausedLocation) this.checkpoint.drop();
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
    this.listening.setPlaying(false);
    if (this.system) this.system.pause();
    else this.coordinator.pauseScheduler();
    this.pausedLocation = this.currentLocation()?.cfi ?? null;
    this.setStatus("paused");
  }

  getListeningTotals = async (): Promise<DailyTotals> => this.listening.totals();

  stop = async ({ reason }: { reason?: ReadAloudEndReason } = {}): Promise<void> => {
    const { coordinator } = this;
    this.listening.noteEndReason(reason ?? "stopped");
    this.playToken += 1;
    this.system?.suppressEnd();
    this.system = null;
    coordinator.cancelDownloadedRendering();
    coordinator.stop();
    this.checkpoint.drop();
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
    this.trace.stop();
    this.follow.reset();
    this.pausedLocation = null;
    this.feed.reset();
    this.listening.setPlaying(false);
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
    this.trace.stop();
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
    return this.renderClient.createAdapter({
      modelId,
      speakerId,
      playbackRate: this.store.get(ttsPlaybackRateAtom),
      startOrdinal,
      startOffsetSeconds,
      refillSource: () => this.feed.loadNext(),
      extraArgs: this.trace.renderArgs(),
    });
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
    if (engineChanged || modelChanged) this.warmUpSoon();
    const status = this.status();
    if (engineChanged || this.sessionEngine !== "downloaded" || !this.queueActive()) return;
    if (status !== "playing" && status !== "buffering" && status !== "paused") return;
    const { barrier } = this.coordinator.applyDownloadedVoiceChange(status === "paused");
    if (status !== "paused") this.setStatus("buffering");
    this.restartRendering(barrier, 0);
  }

  private warmUpSoon(): void {
    this.renderSpeed.warmUpSoon(this.engine() === "downloaded" ? this.voice().modelId : null);
  }

  // ------------------------------------------------------- next sections

  loadNextSection = (): Promise<void> => this.feed.loadNext();

  /** A section the reader turned to ahead of the loaded ones joins the source, and rendering goes on from it. */
  private appendShownSection(sectionIndex: number, prepared: SourceSentence[]): void {
    const { coordinator } = this;
    const first = this.feed.appendShown(sectionIndex, prepared);
    if (this.queueActive()) {
      coordinator.continueScheduler();
      coordinator.setSchedulerVolume(this.store.get(ttsVolumeAtom));
      this.restartRendering(first, 0);
    }
  }

  // ------------------------------------------------------------ events

  private onCoordinatorEvent(event: CoordinatorEvent): void {
    this.trace.record(event);
    const { coordinator } = this;
    switch (event.type) {
      case "AUDIO_START": {
        this.setStatus("playing");
        this.store.set(ttsCurrentSentenceIndexAtom, event.ordinal);
        this.follow.audioStarted(event.ordinal, event.scheduleToken);
        if (this.sessionEngine === "downloaded") void this.renderSpeed.check(this.voice().modelId);
        const s = coordinator.sourceSentence(event.ordinal);
        if (s) this.checkpoint.save(s);
        const last = coordinator.sourceSentence(coordinator.sourceLength - 1);
        if (coordinator.sourceLength - event.ordinal - 1 <= BASE_PREWARM_TRIGGER_SENTENCES_BEFORE_END || (s && last && s.sectionIndex === last.sectionIndex)) {
          void this.feed.loadNext();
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
        const stoppedBecause = this.feed.stopReason;
        if (stoppedBecause === null) this.listening.noteEndReason("finished");
        coordinator.stop();
        this.system = null;
        // Stopped short of the end, the place stays for the next start.
        if (stoppedBecause === null) this.checkpoint.drop();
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
        this.follow.scheduled(event.ordinal, event.schedule.token);
        break;
      case "LOCATION_CHANGED":
        this.onLocationChanged(event.cfi);
        break;
      default:
        break;
    }
  }


  // ------------------------------------------------------------- follow

  returnToReading = (): Promise<void> => this.follow.returnToReading();

  private onLocationChanged(cfi: string | null): void {
    const hasActivePlayback = this.queueActive() || (this.system !== null && this.status() !== "idle");
    const outcome = this.follow.locationChanged(cfi, hasActivePlayback);
    if (outcome === "handled") return;
    if (outcome === "stop") {
      // Moving away from a paused place also drops its checkpoint, so that the
      // next play starts on the page the user went to.
      if (this.status() === "paused" && this.pausedLocation !== null && this.pausedLocation !== cfi) this.checkpoint.drop();
      this.pausedLocation = null;
    } else if (this.pausedLocation !== null && this.pausedLocation !== cfi) {
      this.pausedLocation = null;
      this.checkpoint.drop();
      this.setStatus("idle");
      return;
    }
    this.follow.decide(null, true);
  }
}
