// Records and entries for the history tests, with the fields a test cares about.
import type { HistoryEntry, HistoryRecord } from "../historyRecord";

export const historyRecord = (over: Partial<HistoryRecord> = {}): HistoryRecord => ({
  version: 2,
  deviceId: "dev",
  entries: [],
  dirty: {},
  received: [],
  mergeChoices: {},
  ...over,
});

let next = 0;
export const historyEntry = (over: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id: `entry-${++next}`,
  userId: "",
  deviceId: "dev",
  contentKey: "book",
  title: "",
  author: "",
  date: "2026-05-06",
  readingSeconds: 0,
  listeningSeconds: 0,
  ...over,
});
