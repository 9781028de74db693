// Reading history: reading and listening time per book and UTC day. This
// build keeps it in memory for the page; the connected-services work moves
// the store behind the same functions.
import { createContext, useContext, useEffect, useMemo, useRef, useSyncExternalStore, type ReactNode } from "react";
import { trackEvent } from "../common";

export type DailyTotals = Record<string, number>;

/** Adds the span (wall-clock ms) to seconds per UTC day, split at each UTC midnight. */
export function addDailySeconds(totals: DailyTotals, from: number, to: number): DailyTotals {
  if (!(to > from) || !Number.isFinite(from) || !Number.isFinite(to)) return totals;
  const DAY = 86_400_000;
  let start = from;
  while (start < to) {
    const midnight = Math.floor(start / DAY) * DAY + DAY;
    const end = Math.min(to, midnight);
    const day = new Date(start).toISOString().slice(0, 10);
    totals[day] = (totals[day] ?? 0) + (end - start) / 1000;
    start = end;
  }
  return totals;
}

export interface HistoryBook {
  contentKey: string;
  title: string;
  author: string;
}
export interface HistoryContext {
  book: HistoryBook;
  owner: string;
}
export interface ListeningSegment {
  id: string;
  from: number;
  to: number;
  contentKey?: string;
}

interface BookHistory {
  book: HistoryBook;
  owner: string;
  reading: DailyTotals;
  listening: DailyTotals;
}

const books = new Map<string, BookHistory>();
const seenSegments = new Set<string>();
const listeners = new Set<() => void>();
let revision = 0;
let failed = false;
let context: HistoryContext | null = null;

function notify(): void {
  revision++;
  for (const l of [...listeners]) l();
}

function entry(book: HistoryBook, owner: string): BookHistory {
  const key = `${owner}\u0000${book.contentKey}`;
  let e = books.get(key);
  if (!e) books.set(key, (e = { book, owner, reading: {}, listening: {} }));
  return e;
}

export function getHistoryContext(): HistoryContext | null {
  return context;
}

export function recordListening(from: number, to: number, ctx: HistoryContext | null = context): void {
  if (!ctx || !(to > from)) return;
  try {
    addDailySeconds(entry(ctx.book, ctx.owner).listening, from, to);
    notify();
  } catch {
    // a failing store loses the span
  }
}

export const historyStore = {
  async receive(segments: ListeningSegment[]): Promise<void> {
    for (const segment of segments) {
      if (!segment?.id || seenSegments.has(segment.id)) continue;
      seenSegments.add(segment.id);
      const ctx = context;
      if (ctx) addDailySeconds(entry(ctx.book, ctx.owner).listening, segment.from, segment.to);
    }
    notify();
  },
  reportError(): void {
    failed = true;
    notify();
  },
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
  /** Seconds read and listened per day over all books of the owner. */
  totals(owner: string): { reading: DailyTotals; listening: DailyTotals; failed: boolean } {
    const reading: DailyTotals = {};
    const listening: DailyTotals = {};
    for (const e of books.values()) {
      if (e.owner !== owner) continue;
      for (const [d, s] of Object.entries(e.reading)) reading[d] = (reading[d] ?? 0) + s;
      for (const [d, s] of Object.entries(e.listening)) listening[d] = (listening[d] ?? 0) + s;
    }
    return { reading, listening, failed };
  },
};

const HistoryRevision = createContext(0);

export function ReadingHistoryProvider({ children }: { children: ReactNode }) {
  const rev = useSyncExternalStore(historyStore.subscribe, () => revision);
  return <HistoryRevision.Provider value={rev}>{children}</HistoryRevision.Provider>;
}

export const READING_SAMPLE_MS = 15_000;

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
  const book = historyBook ? `${historyBook.contentKey}\u0000${historyBook.title}\u0000${historyBook.author}` : "";
  const latest = useRef(historyBook);
  latest.current = historyBook;

  useEffect(() => {
    context = latest.current ? { book: latest.current, owner: historyOwner } : null;
    return () => {
      context = null;
    };
  }, [book, historyOwner]);

  useEffect(() => {
    if (!readerVisible || !latest.current) return;
    let last = Date.now();
    const timer = setInterval(() => {
      const now = Date.now();
      const current = latest.current;
      if (current && document.hasFocus()) {
        addDailySeconds(entry(current, historyOwner).reading, last, now);
        notify();
        trackEvent("reading_activity", { seconds: Math.round((now - last) / 1000) });
      }
      last = now;
    }, READING_SAMPLE_MS);
    return () => clearInterval(timer);
  }, [readerVisible, book, historyOwner]);
}

function lastSevenDays(now = Date.now()): string[] {
  return Array.from({ length: 7 }, (_, i) => new Date(now - (6 - i) * 86_400_000).toISOString().slice(0, 10));
}

export function ReadingHistory({ books: shelf }: { books: unknown[] }) {
  const rev = useContext(HistoryRevision);
  const totals = useMemo(() => historyStore.totals(""), [rev]);
  const days = lastSevenDays();
  const minutes = days.map((d) => Math.round(((totals.reading[d] ?? 0) + (totals.listening[d] ?? 0)) / 60));
  return (
    <section className="reading-history" aria-label="Reading history" data-books={shelf.length}>
      <h2 className="font-head">This week</h2>
      <ol className="reading-history__days">
        {days.map((d, i) => (
          <li key={d} data-day={d}>
            {minutes[i]} min
          </li>
        ))}
      </ol>
    </section>
  );
}
