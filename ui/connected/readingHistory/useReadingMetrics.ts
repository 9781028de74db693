// The reading sampler the shell mounts once: it decides from the reader's
// and the read-aloud client's state whether the user is reading, counts the
// time in ReadingMetrics, writes it to the history store against the open
// book and owner, and turns the read-aloud client's listening totals into
// usage events.
import { useEffect, useRef } from "react";
import { trackEvent } from "../../common";
import type { DailyTotals } from "./dateKeys";
import { setHistoryContext } from "./historyContext";
import { historyStore } from "./historyStore";
import { listeningDelta, METRICS_SAMPLE_MS, ReadingMetrics } from "./readingMetrics";
import { SpanJoiner, type HistoryBook } from "./spanJoiner";

/** The user did something in the book. */
export const INTERACTION_EVENT = "pelio-reading-metrics-interaction";
/** Something that decides whether the user is reading may have changed. */
export const STATE_EVENT = "pelio-reading-metrics-state";

const INPUT_EVENTS = ["pointerdown", "keydown", "wheel", "touchstart"] as const;

/** What the metrics read of the e-book view. */
interface BookView extends EventTarget {
  renderer?: { getContents?: () => readonly ({ doc?: Document } | null | undefined)[] };
}

export interface ReadingMetricsProps {
  view: unknown;
  location: unknown;
  readerVisible: boolean;
  playbackStatus: string;
  getListeningTotals: () => Promise<unknown>;
  /** The open book when it has a content key; the same object while its three values stay. */
  historyBook: HistoryBook | null | undefined;
  historyOwner?: string;
  /** The sampling interval; tests shorten it. */
  sampleMs?: number;
}

interface Inputs {
  hasView: boolean;
  readerVisible: boolean;
  playbackStatus: string;
  getListeningTotals: () => Promise<unknown>;
  historyBook: HistoryBook | null | undefined;
  historyOwner: string;
}

const signal = (name: string) => (): void => {
  window.dispatchEvent(new Event(name));
};

function asTotals(value: unknown): DailyTotals | null {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as DailyTotals) : null;
}

export function useReadingMetrics({
  view,
  location,
  readerVisible,
  playbackStatus,
  getListeningTotals,
  historyBook,
  historyOwner = "",
  sampleMs = METRICS_SAMPLE_MS,
}: ReadingMetricsProps): void {
  const hasView = !!view;
  const latest = useRef<Inputs>({ hasView, readerVisible, playbackStatus, getListeningTotals, historyBook, historyOwner });

  useEffect(() => {
    setHistoryContext(null);
    if (historyBook) setHistoryContext({ contentKey: historyBook.contentKey, title: historyBook.title, author: historyBook.author, userId: historyOwner });
    return () => setHistoryContext(null);
  }, [historyBook, historyOwner]);

  useEffect(() => {
    latest.current = { hasView, readerVisible, playbackStatus, getListeningTotals, historyBook, historyOwner };
  }, [hasView, readerVisible, playbackStatus, getListeningTotals, historyBook, historyOwner]);

  useEffect(() => {
    let mounted = true;
    let applied = latest.current;
    const joiner = new SpanJoiner((context, from, to) => {
      historyStore.record(context, from, to, "reading").catch(() => undefined);
    });
    // A span belongs to the inputs that held while it was read.
    const metrics = new ReadingMetrics(trackEvent, Date.now(), (from, to) => joiner.add(applied.historyBook, applied.historyOwner, from, to));
    let requesting = false;
    let forceWanted = false;
    let earlier: DailyTotals | null = null;

    const flushIfWanted = () => {
      if (forceWanted && !requesting && mounted) {
        forceWanted = false;
        metrics.flush(true);
      }
    };

    const requestListening = (get: () => Promise<unknown>) => {
      requesting = true;
      new Promise<unknown>((resolve) => resolve(get()))
        .then(
          (reply) => {
            const totals = asTotals(reply);
            if (!totals) return;
            if (mounted && earlier) metrics.addListening(listeningDelta(earlier, totals));
            earlier = totals;
          },
          () => undefined,
        )
        .finally(() => {
          requesting = false;
          flushIfWanted();
        });
    };

    const step = (force: boolean) => {
      const now = Date.now();
      if (force) forceWanted = true;
      const inputs = latest.current;
      const reading = inputs.hasView && inputs.readerVisible && document.hasFocus() && document.visibilityState === "visible";
      const listening = inputs.playbackStatus === "playing" || inputs.playbackStatus === "buffering";
      metrics.setState(reading, listening, now);
      applied = inputs;
      metrics.sample(now);
      joiner.flush();
      if (force) metrics.flush(true);
      if (!requesting) requestListening(inputs.getListeningTotals);
      flushIfWanted();
    };

    const forced = () => step(true);
    const interact = () => {
      if (latest.current.hasView && latest.current.readerVisible) metrics.interact(Date.now());
    };

    const windowEvents: [string, () => void, AddEventListenerOptions?][] = [
      ["focus", forced],
      ["blur", forced],
      ["pagehide", forced],
      [STATE_EVENT, forced],
      [INTERACTION_EVENT, interact],
      ...INPUT_EVENTS.map((type) => [type, interact, { passive: true }] as [string, () => void, AddEventListenerOptions]),
    ];
    for (const [type, handler, options] of windowEvents) window.addEventListener(type, handler, options);
    document.addEventListener("visibilitychange", forced);
    const timer = setInterval(() => step(false), sampleMs);
    step(false);

    return () => {
      mounted = false;
      clearInterval(timer);
      for (const [type, handler] of windowEvents) window.removeEventListener(type, handler);
      document.removeEventListener("visibilitychange", forced);
      metrics.sample(Date.now());
      joiner.flush();
      metrics.flush(true);
    };
  }, [sampleMs]);

  useEffect(signal(INTERACTION_EVENT), [location]);

  useEffect(() => {
    const bookView = view as BookView | null | undefined;
    if (!bookView || typeof bookView.addEventListener !== "function") return;
    const seen = new WeakSet<Document>();
    const removers: (() => void)[] = [];
    const interaction = signal(INTERACTION_EVENT);
    const state = signal(STATE_EVENT);
    const attach = (doc: Document | null | undefined) => {
      if (!doc || seen.has(doc)) return;
      seen.add(doc);
      for (const type of INPUT_EVENTS) {
        doc.addEventListener(type, interaction, { passive: true });
        removers.push(() => doc.removeEventListener(type, interaction));
      }
      const win = doc.defaultView;
      if (!win) return;
      for (const type of ["focus", "blur"]) {
        win.addEventListener(type, state);
        removers.push(() => win.removeEventListener(type, state));
      }
    };
    try {
      for (const content of bookView.renderer?.getContents?.() ?? []) attach(content?.doc);
    } catch {
      // a view without rendered contents yet
    }
    const onLoad = (event: Event) => attach((event as CustomEvent<{ doc?: Document }>).detail?.doc);
    bookView.addEventListener("load", onLoad);
    removers.push(() => bookView.removeEventListener("load", onLoad));
    return () => removers.forEach((remove) => remove());
  }, [view]);

  useEffect(signal(STATE_EVENT), [hasView, readerVisible, playbackStatus, getListeningTotals, historyBook, historyOwner]);
}
