// The reading-history record as it is stored under the key "history" of
// reading-history-v1.json, and the entries it holds. An entry's fields other
// than `id` are exactly the attributes of a `readingDays` record of the hosted
// database, and `id` is that record's id.
import { DATE_KEY } from "./dateKeys";

export const HISTORY_VERSION = 2;

/** 25 hours: a local day at a clock change can hold that much. */
export const MAX_DAY_SECONDS = 90_000;

/** One book, one owner and one local calendar day as recorded by one device. */
export interface HistoryEntry {
  id: string;
  /** The owning account's user id; empty for signed-out history. */
  userId: string;
  deviceId: string;
  contentKey: string;
  title: string;
  author: string;
  /** Local calendar date key. */
  date: string;
  readingSeconds: number;
  listeningSeconds: number;
}

export interface HistoryRecord {
  version: typeof HISTORY_VERSION;
  deviceId: string;
  /** Every owner's entries, in creation order. */
  entries: HistoryEntry[];
  /** Change counter of each entry changed since its last confirmed upload. */
  dirty: Record<string, number>;
  /** Ids of the phone listening pieces already taken, the newest 1,000, oldest first. */
  received: string[];
  /** Each account's answer to adopting the signed-out history. */
  mergeChoices: Record<string, boolean>;
}

/** The book and owner that time is recorded against. */
export interface HistoryContext {
  contentKey: string;
  title: string;
  author: string;
  /** The signed-in user's id, or empty. */
  userId: string;
}

/** A span of listening collected by the phone plug-in. */
export interface ListeningPiece extends HistoryContext {
  id: string;
  startedAt: number;
  endedAt: number;
  listeningSeconds: number;
}

const nonEmpty = (v: unknown): v is string => typeof v === "string" && v.length > 0;
const seconds = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v >= 0;

export function validEntry(entry: unknown): entry is HistoryEntry {
  if (!entry || typeof entry !== "object") return false;
  const e = entry as Partial<HistoryEntry>;
  return (
    nonEmpty(e.id) &&
    nonEmpty(e.contentKey) &&
    nonEmpty(e.deviceId) &&
    typeof e.userId === "string" &&
    typeof e.date === "string" &&
    DATE_KEY.test(e.date) &&
    seconds(e.readingSeconds) &&
    seconds(e.listeningSeconds) &&
    e.readingSeconds + e.listeningSeconds <= MAX_DAY_SECONDS
  );
}

/**
 * The lists concatenated, invalid entries dropped, one entry per id: a later
 * entry replaces an earlier one with the same id in the earlier one's place.
 */
export function mergeEntries(...lists: readonly (readonly unknown[])[]): HistoryEntry[] {
  const byId = new Map<string, HistoryEntry>();
  for (const list of lists) for (const entry of list) if (validEntry(entry)) byId.set(entry.id, entry);
  return [...byId.values()];
}
