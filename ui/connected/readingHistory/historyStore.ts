// The device's reading history: one record in reading-history-v1.json,
// read lazily on first use and then changed only through a queue, so every
// change sees every earlier one and the snapshot is always a saved record.
//
//   await historyStore.record(context, from, to, "reading");
//   const unsubscribe = historyStore.subscribe(() => render(historyStore.snapshot()));
import { Store } from "../../platform";
import type { HistoryContext, HistoryRecord, ListeningPiece } from "./historyRecord";
import { migrateHistory } from "./migrateHistory";
import { addTime, receivePieces, type TimeKind } from "./recordChanges";

export const HISTORY_FILE = "reading-history-v1.json";
export const HISTORY_KEY = "history";

/** The key-value store file, as far as the history uses it. */
export interface HistoryFile {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  save(): Promise<void>;
}

export type OpenHistoryFile = () => Promise<HistoryFile>;

export interface HistoryStore {
  /** The listener runs after every change, successful or failed, and after `reportError`. */
  subscribe(listener: () => void): () => void;
  /** The last saved record; a new object after every change. Null before the first load. */
  snapshot(): HistoryRecord | null;
  load(): Promise<HistoryRecord>;
  change(mutator: (record: HistoryRecord) => void): Promise<void>;
  record(context: Partial<HistoryContext> | null | undefined, from: number, to: number, kind: TimeKind): Promise<void>;
  receive(pieces: readonly ListeningPiece[]): Promise<void>;
  reportError(): void;
  failed(): boolean;
}

const openDefault: OpenHistoryFile = () => Store.load(HISTORY_FILE, { autoSave: false });

export function createHistoryStore(open: OpenHistoryFile = openDefault): HistoryStore {
  const listeners = new Set<() => void>();
  let file: HistoryFile | null = null;
  let current: HistoryRecord | null = null;
  let loading: Promise<HistoryRecord> | null = null;
  let failed = false;
  let queue: Promise<unknown> = Promise.resolve();

  const notify = () => {
    for (const listener of [...listeners]) listener();
  };

  async function read(): Promise<HistoryRecord> {
    const handle = file ?? (await open());
    const { record, converted } = migrateHistory((await handle.get(HISTORY_KEY)) ?? null);
    if (converted) {
      await handle.set(HISTORY_KEY, record);
      await handle.save();
    }
    file = handle;
    current = record;
    return record;
  }

  function load(): Promise<HistoryRecord> {
    if (current) return Promise.resolve(current);
    loading ??= read()
      .catch((error: unknown) => {
        failed = true;
        throw error;
      })
      .finally(() => {
        loading = null;
      });
    return loading;
  }

  async function apply(mutator: (record: HistoryRecord) => void): Promise<void> {
    try {
      const copy = structuredClone(await load());
      mutator(copy);
      await file!.set(HISTORY_KEY, copy);
      await file!.save();
      current = copy;
      failed = false;
    } catch (error) {
      failed = true;
      notify();
      throw error;
    }
    notify();
  }

  function change(mutator: (record: HistoryRecord) => void): Promise<void> {
    const run = queue.then(() => apply(mutator));
    queue = run.catch(() => undefined);
    return run;
  }

  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    snapshot: () => current,
    load,
    change,
    record: (context, from, to, kind) => change((r) => addTime(r, context, from, to, kind)),
    receive: (pieces) => change((r) => receivePieces(r, pieces)),
    reportError() {
      failed = true;
      notify();
    },
    failed: () => failed,
  };
}

/** The page's one history store. */
export const historyStore: HistoryStore = createHistoryStore();
