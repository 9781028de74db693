// One read-aloud driver for the whole interface, offered through
// useTtsSession (and to the root view through readAloudSession.tsx's
// context). It also runs the page-wide pieces of reading aloud: the model
// check of the play button, the start after a model download, the first-run
// model choice, the download window and the error toast.
import { useAtomValue, useStore } from "jotai";
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { foliateViewAtom } from "../../reader";
import { TtsSessionProvider as ShellSessionProvider, type BookMetadata, type BookSession, type ReadAloudSession } from "./readAloudSession";
import { TtsDriver, type TtsDriverEnv } from "../session/driver";
import type { ReadAloudEndReason } from "../session/listening";
import { useKeepDownloadedTtsModel } from "../voices/modelDownload";
import {
  isTtsDownloadingAtom,
  isTtsModelDownloadActiveAtom,
  resolveTtsEngine,
  ttsModelIdAtom,
  ttsPendingPlayAfterDownloadAtom,
  ttsSettingsAtom,
  ttsStatusAtom,
  type TtsStatus,
} from "../voices/settings";
import { TtsDownloadModal } from "./TtsDownloadModal";
import { TtsErrorToast } from "./TtsErrorToast";
import { checkInstalledModel, useInstalledModel } from "../voices/installedModels";

interface TtsSessionValue {
  status: TtsStatus;
  playPause: () => Promise<void>;
  returnToReading: () => Promise<void>;
  stop: (reason?: ReadAloudEndReason) => Promise<void>;
  getListeningTotals: () => Promise<Record<string, number>>;
  currentBook: BookMetadata | null;
  hasOpenBook: boolean;
  openReader: () => void;
  setBookSession: (book: BookMetadata | null | BookSession, hasOpenBook?: boolean, openReader?: () => void) => void;
}

const Ctx = createContext<TtsSessionValue | null>(null);

export function useTtsSession(): TtsSessionValue {
  const value = useContext(Ctx);
  if (!value) throw new Error("useTtsSession must be used inside TtsSessionProvider");
  return value;
}

/** The session driver for the life of the calling component. */
function useTts(env?: Partial<TtsDriverEnv>) {
  const store = useStore();
  const [driver] = useState(() => new TtsDriver({ store, ...env }));
  useEffect(() => driver.attach(), [driver]);
  return driver;
}

function isBookSession(x: unknown): x is BookSession {
  return typeof x === "object" && x !== null && "hasOpenBook" in x && "showReader" in x;
}

export function TtsSessionProvider({ children, env }: { children: ReactNode; env?: Partial<TtsDriverEnv> }) {
  const driver = useTts(env);
  const status = useAtomValue(ttsStatusAtom);
  const [book, setBook] = useState<{ currentBook: BookMetadata | null; hasOpenBook: boolean }>({ currentBook: null, hasOpenBook: false });
  const openReaderRef = useRef<() => void>(() => {});
  useKeepDownloadedTtsModel();
  useModelPresence();
  usePlayAfterDownload(driver);

  const setBookSession = useCallback((b: BookMetadata | null | BookSession, has?: boolean, open?: () => void) => {
    let currentBook: BookMetadata | null;
    let hasOpenBook: boolean;
    if (isBookSession(b) && has === undefined) {
      currentBook = b.metadata;
      hasOpenBook = b.hasOpenBook;
      openReaderRef.current = b.showReader;
    } else {
      currentBook = (b as BookMetadata | null) ?? null;
      hasOpenBook = has === true;
      if (open) openReaderRef.current = open;
    }
    if (!hasOpenBook) currentBook = null;
    setBook((prev) => (prev.currentBook === currentBook && prev.hasOpenBook === hasOpenBook ? prev : { currentBook, hasOpenBook }));
  }, []);

  const value = useMemo<TtsSessionValue>(
    () => ({
      status,
      playPause: driver.play,
      returnToReading: driver.returnToReading,
      stop: (reason?: ReadAloudEndReason) => driver.stop({ reason }),
      getListeningTotals: driver.getListeningTotals,
      currentBook: book.currentBook,
      hasOpenBook: book.hasOpenBook,
      openReader: () => openReaderRef.current(),
      setBookSession,
    }),
    [status, driver, book, setBookSession],
  );
  const shellValue = useMemo<ReadAloudSession>(
    () => ({
      status,
      stop: (reason) => driver.stop({ reason }),
      setBookSession: (s) => setBookSession(s),
      getListeningTotals: driver.getListeningTotals,
    }),
    [status, driver, setBookSession],
  );

  return (
    <Ctx.Provider value={value}>
      <ShellSessionProvider session={shellValue}>
        {children}
        <TtsDownloadModal />
        <TtsErrorToast />
      </ShellSessionProvider>
    </Ctx.Provider>
  );
}

/** Whether the current model is on disk, asked again when the engine, the model or the open book changes. */
function useModelPresence(): void {
  const settings = useAtomValue(ttsSettingsAtom);
  const modelId = useAtomValue(ttsModelIdAtom);
  const engine = resolveTtsEngine(settings, false);
  const readerOpen = useAtomValue(foliateViewAtom) !== null;
  useInstalledModel(modelId, [engine, readerOpen], readerOpen && engine === "downloaded");
}

/** Starts reading once the model the play button asked for is on disk. */
function usePlayAfterDownload(driver: TtsDriver): void {
  const store = useStore();
  const pending = useAtomValue(ttsPendingPlayAfterDownloadAtom);
  const windowShown = useAtomValue(isTtsDownloadingAtom);
  const active = useAtomValue(isTtsModelDownloadActiveAtom);
  const attempt = useRef(0);
  const running = useRef(false);

  const tryPlay = useCallback(
    async (closeWindow: boolean) => {
      if (running.current || !store.get(ttsPendingPlayAfterDownloadAtom)) return;
      running.current = true;
      const mine = ++attempt.current;
      const modelId = store.get(ttsModelIdAtom);
      try {
        const present = await checkInstalledModel(store, modelId);
        if (mine !== attempt.current || !store.get(ttsPendingPlayAfterDownloadAtom)) return;
        if (present) {
          store.set(ttsPendingPlayAfterDownloadAtom, false);
          if (closeWindow) store.set(isTtsDownloadingAtom, false);
          await driver.play();
        } else if (!closeWindow) {
          store.set(ttsPendingPlayAfterDownloadAtom, false);
        }
      } finally {
        running.current = false;
      }
    },
    [store, driver],
  );

  useEffect(() => {
    if (pending && !windowShown && !active) void tryPlay(false);
  }, [pending, windowShown, active, tryPlay]);

  useEffect(() => {
    if (!pending) {
      attempt.current += 1;
      return;
    }
    const check = () => void tryPlay(true);
    window.addEventListener("focus", check);
    window.addEventListener("pageshow", check);
    document.addEventListener("visibilitychange", check);
    return () => {
      window.removeEventListener("focus", check);
      window.removeEventListener("pageshow", check);
      document.removeEventListener("visibilitychange", check);
    };
  }, [pending, tryPlay]);
}
