// Saves reading positions: at most maxWaitMs after the first unsaved one and
// delayMs after the last, never two saves at once, and a change of book saves
// the previous book's position first.
export interface LocationEntry {
  bookId: string;
  [key: string]: unknown;
}

export interface LocationSaverOptions<E extends LocationEntry> {
  save: (entry: E) => Promise<unknown> | unknown;
  delayMs?: number;
  maxWaitMs?: number;
  now?: () => number;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export interface LocationSaver<E extends LocationEntry> {
  schedule(entry: E): void;
  flush(): Promise<void>;
}

export function createLocationSaver<E extends LocationEntry>({
  save,
  delayMs = 1_000,
  maxWaitMs = 2_000,
  now = () => Date.now(),
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
}: LocationSaverOptions<E>): LocationSaver<E> {
  let pending: E | null = null;
  let periodStart = 0;
  let timer: unknown = null;
  let chain: Promise<void> = Promise.resolve();

  const stopTimer = () => {
    if (timer !== null) clearTimer(timer);
    timer = null;
  };

  const flush = (): Promise<void> => {
    stopTimer();
    if (pending) {
      const entry = pending;
      pending = null;
      chain = chain.then(async () => {
        try {
          await save(entry);
        } catch (error) {
          console.error("Failed to save location:", error);
        }
      });
    }
    return chain;
  };

  const schedule = (entry: E): void => {
    if (pending && pending.bookId !== entry.bookId) void flush();
    if (!pending) periodStart = now();
    pending = entry;
    stopTimer();
    const wait = Math.max(0, Math.min(delayMs, periodStart + maxWaitMs - now()));
    timer = setTimer(() => {
      timer = null;
      void flush();
    }, wait);
  };

  return { schedule, flush };
}
