// A read-aloud session's listening time and usage events. Audible time goes
// to the reading history of the book and owner the session started with (the
// system voice by its own clock, the downloaded voices by the audio the queue
// played); the usage events follow the session's status and error.
import type { createStore } from "jotai";
import { getHistoryContext, recordListening, type DailyTotals, type HistoryContext } from "../../connected";
import { trackEvent } from "../../common";
import {
  ListeningClock,
  ReadAloudMetrics,
  createDesktopListeningSample,
  mergeDailyTotals,
  sampleDesktopListening,
  type DesktopListeningSample,
  type ReadAloudEndReason,
  type SetupData,
} from "./listening";
import { ttsErrorAtom, ttsStatusAtom } from "../voices/settings";

type Store = ReturnType<typeof createStore>;

interface SessionListeningEnv {
  now(): number;
  wallNow(): number;
  /** Seconds of audio the downloaded voices' queue has played in all. */
  playedSeconds(): number;
  /** Stand in for the usage events and the reading history in tests. */
  track?: (name: string, data: Record<string, unknown>) => void;
  recordListening?: (from: number, to: number, context: HistoryContext | null) => void;
}

export class SessionListening {
  private readonly metrics: ReadAloudMetrics;
  private readonly clock: ListeningClock;
  private readonly sample: DesktopListeningSample;
  /** The book and owner this session's listening counts for, taken when it started. */
  private historyContext: HistoryContext | null = null;

  constructor(private readonly env: SessionListeningEnv) {
    this.metrics = new ReadAloudMetrics(env.track ?? trackEvent);
    this.clock = new ListeningClock(this.recordSpan);
    this.sample = createDesktopListeningSample(env.wallNow());
  }

  /** Feeds the usage events from the session's status and error, and closes them when the page goes away. */
  watch(store: Store, setupData: () => SetupData): () => void {
    const feed = () => this.metrics.update(store.get(ttsStatusAtom), store.get(ttsErrorAtom), setupData(), this.env.wallNow());
    const detachers = [store.sub(ttsStatusAtom, feed), store.sub(ttsErrorAtom, feed)];
    const onHide = () => this.metrics.close(setupData(), this.env.wallNow());
    window.addEventListener("pagehide", onHide);
    return () => {
      for (const d of detachers) d();
      window.removeEventListener("pagehide", onHide);
    };
  }

  noteEndReason(reason: ReadAloudEndReason): void {
    this.metrics.noteEndReason(reason);
  }

  /** Starts or stops the clock of audible system-voice time. */
  setPlaying(playing: boolean): void {
    this.clock.setPlaying(playing, this.env.now(), this.env.wallNow());
  }

  /** The last session's listening goes to its own context before the new session takes the current one. */
  newSession(): void {
    this.clock.snapshot(this.env.now());
    this.sampleQueue();
    this.historyContext = getHistoryContext();
  }

  totals(): DailyTotals {
    this.sampleQueue();
    return mergeDailyTotals(this.sample.totals, this.clock.snapshot(this.env.now()));
  }

  private readonly recordSpan = (from: number, to: number): void => {
    (this.env.recordListening ?? recordListening)(from, to, this.historyContext);
  };

  private sampleQueue(): void {
    sampleDesktopListening(this.sample, this.env.playedSeconds(), this.env.wallNow(), this.recordSpan);
  }
}
