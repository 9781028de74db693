// Pure rules of the root view's book session: merging the metadata the
// reader reports, and the reading-session usage events.
import { readerEnvironment, summarizeReadingSession, type EventData, type ReadingSession } from "../common";
import type { BookMetadata } from "../read-aloud";

const TITLE_PLACEHOLDERS = new Set(["", "Open book", "Untitled Book"]);
const AUTHOR_PLACEHOLDERS = new Set(["", "Unknown Author", "Return to reading"]);

function keepReal(next: string | undefined, prev: string | undefined, placeholders: Set<string>): string | undefined {
  if (next === undefined || next === null) return prev;
  const nextIsPlaceholder = placeholders.has(next.trim());
  if (nextIsPlaceholder && prev !== undefined && prev !== null && !placeholders.has(prev.trim())) return prev;
  return next;
}

export function mergeBookMetadata(prev: BookMetadata | null, next: BookMetadata): BookMetadata {
  const merged: BookMetadata = {
    ...prev,
    ...next,
    contentKey: next.contentKey ?? prev?.contentKey,
    coverUrl: next.coverUrl ?? prev?.coverUrl ?? null,
    title: keepReal(next.title, prev?.title, TITLE_PLACEHOLDERS),
    author: keepReal(next.author, prev?.author, AUTHOR_PLACEHOLDERS),
  };
  if (next.starterBook || prev?.starterBook) merged.starterBook = true;
  else delete merged.starterBook;
  return merged;
}

export const READING_ACTIVITY_INTERVAL_MS = 60_000;

type Send = (event: string, data?: EventData) => void;

export interface ReaderEnvironmentInput {
  windowWidth: number;
  scrolled: boolean;
  readingBuddy: unknown;
  wallpaper: unknown;
}

/** Turns reader visibility and location changes into reading-session events. */
export class ReadingSessionTracker {
  private session: ReadingSession | null = null;
  private lastActivity = 0;

  constructor(private readonly send: Send, private readonly now: () => number = Date.now) {}

  private starter(isStarter: boolean): EventData {
    return isStarter ? { starterBook: true } : {};
  }

  /** The visible book: its id while the reader shows one, else null. */
  visibleBook(bookId: string | null, isStarter: boolean, env: () => ReaderEnvironmentInput): void {
    if (bookId === (this.session?.bookId ?? null)) return;
    this.end();
    if (bookId === null) return;
    this.session = { bookId, startedAt: this.now(), activityIntervals: 0, readingStarted: false };
    this.lastActivity = 0;
    this.send("book_opened", { ...this.starter(isStarter), ...readerEnvironment(env()) });
  }

  location(location: unknown, isStarter: boolean): void {
    const s = this.session;
    if (!s || typeof location !== "string") return;
    const now = this.now();
    if (now - this.lastActivity < READING_ACTIVITY_INTERVAL_MS) return;
    this.lastActivity = now;
    if (!s.readingStarted) {
      s.readingStarted = true;
      this.send("reading_started", this.starter(isStarter));
    } else {
      s.activityIntervals += 1;
      this.send("reading_active", { elapsedMinutes: Math.max(1, Math.round((now - s.startedAt) / 60_000)) });
    }
  }

  end(): void {
    if (!this.session) return;
    this.send("reading_ended", summarizeReadingSession(this.session, this.now()));
    this.session = null;
  }
}
