// The reading history: the device's store of reading and listening time per
// book, owner and local day, the metrics that fill it, its sync with the
// hosted database and the Home view's card and chart.
export { addDailySeconds, splitByDay, toLocalDateKey, utcDate, DATE_KEY, DAY_MS, type DailyTotals } from "./dateKeys";
export { validEntry, mergeEntries, MAX_DAY_SECONDS, type HistoryEntry, type HistoryRecord, type HistoryContext, type ListeningPiece } from "./historyRecord";
export { addTime, receivePieces, markDirty, markSynced, adoptSignedOutHistory, type TimeKind } from "./recordChanges";
export { migrateHistory, NewerHistoryError } from "./migrateHistory";
export { createHistoryStore, historyStore, HISTORY_FILE, type HistoryStore, type HistoryFile } from "./historyStore";
export { setHistoryContext, getHistoryContext, recordListening } from "./historyContext";
export { readReadingActivity, READING_ACTIVITY_STORAGE_KEY } from "./legacyActivity";
export { ReadingMetrics, listeningDelta, READING_IDLE_MS, METRICS_SAMPLE_MS, MEASUREMENT_VERSION } from "./readingMetrics";
export { SpanJoiner, type HistoryBook } from "./spanJoiner";
export { useReadingMetrics, INTERACTION_EVENT, STATE_EVENT, type ReadingMetricsProps } from "./useReadingMetrics";
export { syncReadingHistory, type ChangedEntry } from "./syncReadingHistory";
export {
  ReadingHistoryProvider,
  ReadingHistoryContext,
  useReadingHistory,
  useReadingHistoryController,
  type ReadingHistoryState,
} from "./historyController";
export { summarizeHistory, durationLabel, weekStart, shiftDays, type DayTotal, type BookSummary, type HistorySummary } from "./summary";
export { getReadingActivityDays, getActivityLevel, KEY_STEPS, WEEKS } from "./activityDays";
export { ReadingActivityChart, useReadingActivity } from "./ReadingActivityChart";
export { ReadingHistory, type HistoryShelfBook } from "./ReadingHistory";
