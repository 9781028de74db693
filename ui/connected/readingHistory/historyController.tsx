// The history as the views see it: this device's entries merged with the
// signed-in user's records on the hosted database, uploads of what changed,
// and the question of adopting signed-out history. Runs for the page's whole
// life at the root of the tree.
import { createContext, useCallback, useContext, useEffect, useMemo, useReducer, useRef, useState, type ReactNode } from "react";
import { db } from "../db";
import { mergeEntries, type HistoryEntry } from "./historyRecord";
import { historyStore } from "./historyStore";
import { adoptSignedOutHistory, markSynced } from "./recordChanges";
import { syncReadingHistory, type ChangedEntry } from "./syncReadingHistory";

/** How often the controller looks again for changed entries to upload. */
export const HISTORY_SYNC_MS = 15_000;

export interface ReadingHistoryState {
  /** The signed-in user's entries (signed out: the signed-out ones), server and device merged. */
  entries: HistoryEntry[];
  loading: boolean;
  error: boolean;
  needsMerge: boolean;
  /** True adds the signed-out history to the account; false keeps it separate. */
  chooseMerge: (choice: boolean) => void;
}

export const ReadingHistoryContext = createContext<ReadingHistoryState | null>(null);

export function useReadingHistoryController(): ReadingHistoryState {
  const { user, isLoading: authLoading } = db.useAuth();
  const userId = user?.id ?? "";
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const [tick, setTick] = useState(0);
  const [localLoading, setLocalLoading] = useState(true);
  const [localError, setLocalError] = useState(false);
  const [syncError, setSyncError] = useState(false);
  const passRunning = useRef(false);
  const currentUser = useRef(userId);
  currentUser.current = userId;

  useEffect(() => {
    let live = true;
    const unsubscribe = historyStore.subscribe(rerender);
    historyStore
      .load()
      .catch(() => live && setLocalError(true))
      .finally(() => live && setLocalLoading(false));
    const timer = setInterval(() => setTick((n) => n + 1), HISTORY_SYNC_MS);
    return () => {
      live = false;
      unsubscribe();
      clearInterval(timer);
    };
  }, []);

  const query = db.useQuery(userId ? { readingDays: { $: { where: { userId } } } } : null);
  const snapshot = historyStore.snapshot();
  const queryError = !!userId && !!query.error;

  const serverRows = userId ? query.data?.readingDays : undefined;
  const entries = useMemo(() => {
    const server = (serverRows ?? []).filter((r) => r.userId === userId);
    const local = (snapshot?.entries ?? []).filter((e) => e.userId === userId);
    return mergeEntries(server, local);
  }, [serverRows, snapshot, userId]);

  useEffect(() => {
    if (!userId || !snapshot || query.isLoading || query.error || passRunning.current) return;
    const changed: ChangedEntry[] = snapshot.entries
      .filter((e) => e.userId === userId && snapshot.dirty[e.id] !== undefined)
      .map((entry) => ({ entry, revision: snapshot.dirty[entry.id] }));
    if (!changed.length) return;
    passRunning.current = true;
    const stillCurrent = () => currentUser.current === userId;
    syncReadingHistory(
      changed,
      ({ id, userId: owner, deviceId, contentKey, title, author, date, readingSeconds, listeningSeconds }) =>
        db.transact(db.tx.readingDays[id].update({ userId: owner, deviceId, contentKey, title, author, date, readingSeconds, listeningSeconds })),
      (id, revision) => historyStore.change((record) => markSynced(record, id, revision)),
      stillCurrent,
    )
      .then(
        () => stillCurrent() && setSyncError(false),
        () => stillCurrent() && setSyncError(true),
      )
      .finally(() => {
        passRunning.current = false;
      });
  }, [userId, snapshot, tick, query.isLoading, query.error]);

  const chooseMerge = useCallback(
    (choice: boolean) => {
      if (!userId) return;
      historyStore
        .change((record) => {
          record.mergeChoices[userId] = choice;
          if (choice) adoptSignedOutHistory(record, userId);
        })
        .catch(() => setLocalError(true));
    },
    [userId],
  );

  const loading = authLoading || localLoading || (!!userId && query.isLoading && !(snapshot?.entries ?? []).some((e) => e.userId === userId));
  const error = localError || historyStore.failed() || syncError || queryError;
  const needsMerge = !!userId && !!snapshot && snapshot.mergeChoices[userId] === undefined && snapshot.entries.some((e) => e.userId === "");

  return useMemo(() => ({ entries, loading, error, needsMerge, chooseMerge }), [entries, loading, error, needsMerge, chooseMerge]);
}

export function ReadingHistoryProvider({ children }: { children: ReactNode }) {
  const value = useReadingHistoryController();
  return <ReadingHistoryContext.Provider value={value}>{children}</ReadingHistoryContext.Provider>;
}

export function useReadingHistory(): ReadingHistoryState {
  const value = useContext(ReadingHistoryContext);
  if (!value) throw new Error("Reading history provider missing");
  return value;
}
