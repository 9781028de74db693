// Totals of history entries per book and per day, the calendar steps of the
// weekly card, and how durations read.
import { toLocalDateKey } from "./dateKeys";
import type { HistoryEntry } from "./historyRecord";

/** A day counts as active from this much reading and listening together. */
export const ACTIVE_DAY_SECONDS = 60;

export interface DayTotal {
  date: string;
  readingSeconds: number;
  listeningSeconds: number;
}

export interface BookSummary {
  contentKey: string;
  title: string;
  author: string;
  readingSeconds: number;
  listeningSeconds: number;
  /** Newest first. */
  days: DayTotal[];
}

export interface HistorySummary {
  /** Most time first; equal times by title. */
  books: BookSummary[];
  /** Oldest first. */
  days: DayTotal[];
  seconds: number;
  activeDays: number;
}

function addTo(days: Map<string, DayTotal>, entry: HistoryEntry): void {
  const day = days.get(entry.date) ?? { date: entry.date, readingSeconds: 0, listeningSeconds: 0 };
  day.readingSeconds += entry.readingSeconds;
  day.listeningSeconds += entry.listeningSeconds;
  days.set(entry.date, day);
}

const total = (t: { readingSeconds: number; listeningSeconds: number }) => t.readingSeconds + t.listeningSeconds;

/** Totals of the entries dated from `from` (inclusive) to `to` (exclusive), date keys compared as text. */
export function summarizeHistory(entries: readonly HistoryEntry[], from?: string, to?: string): HistorySummary {
  const books = new Map<string, { summary: BookSummary; days: Map<string, DayTotal> }>();
  const days = new Map<string, DayTotal>();
  for (const entry of entries) {
    if ((from !== undefined && entry.date < from) || (to !== undefined && entry.date >= to)) continue;
    let book = books.get(entry.contentKey);
    if (!book) {
      book = {
        summary: { contentKey: entry.contentKey, title: entry.title, author: entry.author, readingSeconds: 0, listeningSeconds: 0, days: [] },
        days: new Map(),
      };
      books.set(entry.contentKey, book);
    }
    book.summary.readingSeconds += entry.readingSeconds;
    book.summary.listeningSeconds += entry.listeningSeconds;
    addTo(book.days, entry);
    addTo(days, entry);
  }
  const bookList = [...books.values()].map(({ summary, days: perDay }) => ({
    ...summary,
    days: [...perDay.values()].sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0)),
  }));
  bookList.sort((a, b) => total(b) - total(a) || a.title.localeCompare(b.title));
  const dayList = [...days.values()].sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
  return {
    books: bookList,
    days: dayList,
    seconds: dayList.reduce((s, d) => s + total(d), 0),
    activeDays: dayList.filter((d) => total(d) >= ACTIVE_DAY_SECONDS).length,
  };
}

/** "0 min", "<1 min", "12 min", "2h", "1h 5m". */
export function durationLabel(seconds: number): string {
  if (!(seconds > 0)) return "0 min";
  if (seconds < 60) return "<1 min";
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest ? `${hours}h ${rest}m` : `${hours}h`;
}

/** Local midnight of the Monday on or before `date`. */
export function weekStart(date: Date): Date {
  const back = (date.getDay() + 6) % 7;
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() - back);
}

/** `date` moved by whole local calendar days, at the same time of day. */
export function shiftDays(date: Date, days: number): Date {
  const d = new Date(date.getTime());
  d.setDate(d.getDate() + days);
  return d;
}

/** A date key as local noon of that day (clear of any clock change). */
export function fromDateKey(key: string): Date {
  const [y, m, d] = key.split("-").map(Number);
  return new Date(y, m - 1, d, 12);
}

export const shiftDateKey = (key: string, days: number): string => toLocalDateKey(shiftDays(fromDateKey(key), days));
