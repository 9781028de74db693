// The changes a record goes through, applied to a private copy inside the
// store's change queue. Each mutates the record it is given.
import { splitByDay } from "./dateKeys";
import type { HistoryContext, HistoryEntry, HistoryRecord, ListeningPiece } from "./historyRecord";

export type TimeKind = "reading" | "listening";

/** How many received piece ids the record remembers. */
export const RECEIVED_LIMIT = 1_000;

export const newId = (): string => crypto.randomUUID();

/** Raises the entry's change counter. */
export function markDirty(record: HistoryRecord, id: string): void {
  record.dirty[id] = (record.dirty[id] ?? 0) + 1;
}

/** Clears the counter only when no change came after the upload that read `revision`. */
export function markSynced(record: HistoryRecord, id: string, revision: number): void {
  if (record.dirty[id] === revision) delete record.dirty[id];
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");

/**
 * Adds the span from `from` to `to` (epoch ms) to the context's entries, cut
 * at local midnights. `seconds` defaults to the span's length; otherwise each
 * day gets its share of `seconds` in proportion to its part of the span.
 */
export function addTime(
  record: HistoryRecord,
  context: Partial<HistoryContext> | null | undefined,
  from: number,
  to: number,
  kind: TimeKind,
  seconds: number = (to - from) / 1000,
): void {
  const contentKey = text(context?.contentKey);
  if (!contentKey || !(to > from) || !(seconds > 0)) return;
  const userId = text(context?.userId);
  const title = text(context?.title);
  const author = text(context?.author);
  const rate = seconds / ((to - from) / 1000);
  for (const piece of splitByDay(from, to)) {
    let entry = record.entries.find((e) => e.userId === userId && e.contentKey === contentKey && e.date === piece.date);
    if (!entry) {
      entry = {
        id: newId(),
        userId,
        deviceId: record.deviceId,
        contentKey,
        title,
        author,
        date: piece.date,
        readingSeconds: 0,
        listeningSeconds: 0,
      } satisfies HistoryEntry;
      record.entries.push(entry);
    }
    if (title) entry.title = title;
    if (author) entry.author = author;
    if (kind === "reading") entry.readingSeconds += piece.seconds * rate;
    else entry.listeningSeconds += piece.seconds * rate;
    markDirty(record, entry.id);
  }
}

/** Takes the phone's listening pieces once each, by id. */
export function receivePieces(record: HistoryRecord, pieces: readonly ListeningPiece[]): void {
  const seen = new Set(record.received);
  for (const piece of pieces) {
    const id = piece?.id;
    if (typeof id !== "string" || !id || seen.has(id)) continue;
    seen.add(id);
    addTime(record, piece, piece.startedAt, piece.endedAt, "listening", piece.listeningSeconds);
  }
  record.received = [...seen].slice(-RECEIVED_LIMIT);
}

/** Moves every signed-out entry into the account, adding to its entry of the same book and day. */
export function adoptSignedOutHistory(record: HistoryRecord, userId: string): void {
  if (!userId) return;
  const kept: HistoryEntry[] = [];
  for (const entry of record.entries) {
    if (entry.userId !== "") {
      kept.push(entry);
      continue;
    }
    delete record.dirty[entry.id];
    const own = record.entries.find((e) => e.userId === userId && e.contentKey === entry.contentKey && e.date === entry.date);
    if (own) {
      own.readingSeconds += entry.readingSeconds;
      own.listeningSeconds += entry.listeningSeconds;
      markDirty(record, own.id);
    } else {
      entry.userId = userId;
      markDirty(record, entry.id);
      kept.push(entry);
    }
  }
  record.entries = kept;
}
