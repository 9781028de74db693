// Until the metrics and the views move here: the card and the sampler of the
// earlier build, on top of the real store.
import { useEffect, useRef, useSyncExternalStore, type ReactNode } from "react";
import { trackEvent } from "../../common";
import { setHistoryContext } from "./historyContext";
import { historyStore } from "./historyStore";

export interface HistoryBook {
  contentKey: string;
  title: string;
  author: string;
}

export function ReadingHistoryProvider({ children }: { children: ReactNode }) {
  useEffect(() => {
    historyStore.load().catch(() => undefined);
  }, []);
  return <>{children}</>;
}

export interface ReadingMetricsProps {
  view: unknown;
  location: string | number;
  readerVisible: boolean;
  playbackStatus: string;
  getListeningTotals: () => Promise<unknown>;
  historyBook: HistoryBook | null | undefined;
  historyOwner: string;
}

export function useReadingMetrics({ readerVisible, historyBook, historyOwner }: ReadingMetricsProps): void {
  const key = historyBook ? `${historyBook.contentKey}\u0000${historyBook.title}\u0000${historyBook.author}` : "";
  const latest = useRef(historyBook);
  latest.current = historyBook;
  useEffect(() => {
    setHistoryContext(latest.current ? { ...latest.current, userId: historyOwner } : null);
    return () => setHistoryContext(null);
  }, [key, historyOwner]);
  useEffect(() => {
    if (!readerVisible || !latest.current) return;
    let last = Date.now();
    const timer = setInterval(() => {
      const now = Date.now();
      const current = latest.current;
      if (current && document.hasFocus()) {
        historyStore.record({ ...current, userId: historyOwner }, last, now, "reading").catch(() => undefined);
        trackEvent("reading_activity", { seconds: Math.round((now - last) / 1000) });
      }
      last = now;
    }, 15_000);
    return () => clearInterval(timer);
  }, [readerVisible, key, historyOwner]);
}

export function ReadingHistory({ books }: { books: unknown[] }) {
  const record = useSyncExternalStore(historyStore.subscribe, historyStore.snapshot);
  const seconds = (record?.entries ?? []).reduce((s, e) => s + e.readingSeconds + e.listeningSeconds, 0);
  return (
    <section className="reading-history" aria-label="Reading history" data-books={books.length}>
      <h2 className="font-head">This week</h2>
      <p>{Math.round(seconds / 60)} min</p>
    </section>
  );
}
