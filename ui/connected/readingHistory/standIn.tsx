// Until the views move here: a plain card on top of the real store.
import { useEffect, useSyncExternalStore, type ReactNode } from "react";
import { historyStore } from "./historyStore";

export function ReadingHistoryProvider({ children }: { children: ReactNode }) {
  useEffect(() => {
    historyStore.load().catch(() => undefined);
  }, []);
  return <>{children}</>;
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
