// The root view: which book is open, where the reader stands, whether the
// reader or the tabs show, and the page-wide wiring of the other subsystems.
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  Login,
  VoiceInviteModal,
  VoiceJoinPrompt,
  db,
  currentRoomIdAtom,
  useIncomingVoiceInvites,
  useReadingMetrics,
  useSessionBookOpener,
  useVoiceDeepLink,
} from "../connected";
import { syncBooksToCloud, useBookImport, useExternalOpen, useLibraryTabs, useStarterBook, type OnBookImported } from "../library";
import { setAnalyticsAccountState, trackEvent, isOnlineAtom, currentSidebarAppAtom, useTrackSafeAreaLayout, readingBuddySettingsAtom, selectedTabAtom, wallpaperAtom, uiSettings } from "../common";
import { AppShell } from "./AppShell";
import { mergeBookMetadata, ReadingSessionTracker } from "./bookSession";
import { LoadingActivityTray } from "./LoadingActivityTray";
import { MainContent, ReactionClipMount, SelectionContextMenu, TtsPlayButton, TtsReturnToReadingButton, UpdaterBootstrap, UpdateStatusBanner } from "./mountPoints";
import type { ReaderReadAloudControls } from "../reader";
import { useReadAloudSession, type BookMetadata } from "../read-aloud";
import { SCROLLED_READER_MAX_WIDTH, TocPanelColumn, useLocationSaving, currentBookIdAtom, dropOpenBook, foliateViewAtom, readerVisibleAtom, showTocPanelAtom, storeOpenBook } from "../reader";
import { TopNavigation } from "./TopNavigation";
import { LeftSidebar, RightSidebar, SidebarOverlay } from "./Sidebars";
import { useDownloadProgressEvents, useIsMobile, useKeyboardInset, useSettingsShortcut, useSidebarRules } from "./rootEffects";
import { useThemeClass } from "./theme";
import { ToastContainer } from "./ToastContainer";
import { useOpenBookRecord, useWebviewHealth } from "./webviewHealth";

export type Location = string | number;
type Bytes = ArrayBuffer | Uint8Array;

/** Set while AppContent is mounted: how pages outside the view open a book. */
export let openBookHandler: ((bytes: Bytes, bookId: string, location?: Location, metadata?: BookMetadata) => Promise<void>) | null = null;

// The read-aloud buttons the reader page shows on narrow windows.
const readerReadAloud: ReaderReadAloudControls = { PlayButton: TtsPlayButton, ReturnToReadingButton: TtsReturnToReadingButton };

export function AppContent() {
  const readAloud = useReadAloudSession();
  const narrow = useIsMobile();
  const [location, setLocation] = useState<Location>(0);
  const [bookKey, setBookKey] = useState<string | null>(null);
  const [metadata, setMetadata] = useState<BookMetadata | null>(null);
  const [readerVisible, setReaderVisible] = useAtom(readerVisibleAtom);
  const [bookId, setBookId] = useAtom(currentBookIdAtom);
  const showToc = useAtomValue(showTocPanelAtom);
  const view = useAtomValue(foliateViewAtom);
  const online = useAtomValue(isOnlineAtom);
  const roomId = useAtomValue(currentRoomIdAtom);
  const wallpaper = useAtomValue(wallpaperAtom);
  const buddy = useAtomValue(readingBuddySettingsAtom);
  const setSelectedTab = useSetAtom(selectedTabAtom);
  const { user, isLoading: authLoading } = db.useAuth();
  const account = db.useQuery(user ? { accounts: { $: { where: { userId: user.id }, limit: 1 } } } : null);
  const sidebars = useSidebarRules(narrow);
  const [sidebarApp, setSidebarApp] = useAtom(currentSidebarAppAtom);

  useTrackSafeAreaLayout();
  useThemeClass();
  // One object while the book's key, title and author stay: the metrics join spans of the same object.
  const historyKey = metadata?.contentKey;
  const historyTitle = metadata?.title ?? "";
  const historyAuthor = metadata?.author ?? "";
  const historyBook = useMemo(
    () => (historyKey ? { contentKey: historyKey, title: historyTitle, author: historyAuthor } : null),
    [historyKey, historyTitle, historyAuthor],
  );
  useReadingMetrics({
    view,
    location,
    readerVisible,
    playbackStatus: readAloud.status,
    getListeningTotals: readAloud.getListeningTotals,
    historyBook,
    historyOwner: user?.id ?? "",
    sampleMs: uiSettings().metricsSampleMs,
  });
  useVoiceDeepLink();
  useWebviewHealth();
  useOpenBookRecord(bookKey !== null && bookId ? { id: bookId, title: metadata?.title } : null);
  useIncomingVoiceInvites();
  useDownloadProgressEvents();
  useSettingsShortcut();
  useKeyboardInset();
  useLocationSaving(bookId, location, user?.id ?? null, online);

  const keyRef = useRef(bookKey);
  keyRef.current = bookKey;
  const openBook = useCallback(
    async (bytes: Bytes, id: string, at?: Location, meta?: BookMetadata) => {
      if (readAloud.status !== "idle") await readAloud.stop("book_closed");
      const key = storeOpenBook(bytes);
      dropOpenBook(keyRef.current);
      setBookKey(key);
      setBookId(id);
      setMetadata(meta ?? null);
      setReaderVisible(true);
      setLocation(at ?? 0);
    },
    [readAloud, setBookId, setReaderVisible],
  );
  const closeBook = useCallback(async () => {
    if (readAloud.status !== "idle") await readAloud.stop("book_closed");
    dropOpenBook(keyRef.current);
    setBookKey(null);
    setBookId(null);
    setMetadata(null);
    setReaderVisible(false);
    setLocation(0);
  }, [readAloud, setBookId, setReaderVisible]);
  // A freshly imported book (the picker, an open from outside) does not wait
  // for read-aloud to stop, and the tabs behind it show the Library.
  const onBookImported = useCallback<OnBookImported>(
    async (id, bytes, at, details) => {
      if (readAloud.status !== "idle") void readAloud.stop("book_closed");
      const key = storeOpenBook(bytes);
      dropOpenBook(keyRef.current);
      setBookId(id);
      setBookKey(key);
      setMetadata(details ?? null);
      setLocation(at ?? 0);
      setSelectedTab("library");
      setReaderVisible(true);
    },
    [readAloud, setBookId, setReaderVisible, setSelectedTab],
  );
  const { handleFileSelect, importFilePath, isExternalOpenReady } = useBookImport({ onBookImported });
  useExternalOpen({ importFilePath, isExternalOpenReady });
  const libraryTabs = useLibraryTabs({ onOpenBook: (bytes, id, at, details) => openBook(bytes, id, at, details), onImport: handleFileSelect });
  const onMetadataChange = useCallback((next: BookMetadata) => setMetadata((prev) => mergeBookMetadata(prev, next)), []);

  // A follower's shared book opens like any book, at the leader's position.
  useSessionBookOpener(openBook);

  useEffect(() => {
    openBookHandler = openBook;
    return () => {
      openBookHandler = null;
    };
  }, [openBook]);

  useEffect(() => {
    readAloud.setBookSession({ metadata, hasOpenBook: bookKey !== null, showReader: () => setReaderVisible(true) });
  }, [readAloud, metadata, bookKey, setReaderVisible]);

  // Reading-session usage events.
  const tracker = useRef<ReadingSessionTracker | null>(null);
  tracker.current ??= new ReadingSessionTracker(trackEvent);
  const starter = metadata?.starterBook === true;
  useEffect(() => {
    tracker.current!.visibleBook(readerVisible && bookId ? bookId : null, starter, () => ({
      windowWidth: window.innerWidth,
      scrolled: window.innerWidth < SCROLLED_READER_MAX_WIDTH,
      readingBuddy: buddy.showReadingBuddy,
      wallpaper: wallpaper?.name ?? null,
    }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [readerVisible, bookId]);
  useEffect(() => tracker.current!.location(location, starter), [location, starter]);
  useEffect(() => {
    const end = () => tracker.current!.end();
    window.addEventListener("pagehide", end);
    return () => {
      window.removeEventListener("pagehide", end);
      end();
    };
  }, []);
  const prevStatus = useRef(readAloud.status);
  useEffect(() => {
    if (readAloud.status === "playing" && prevStatus.current !== "playing") trackEvent("read_aloud_played", starter ? { starterBook: true } : {});
    prevStatus.current = readAloud.status;
  }, [readAloud.status, starter]);
  const prevRoom = useRef(roomId);
  useEffect(() => {
    if (roomId !== null && roomId !== prevRoom.current) trackEvent("read_together_started", {});
    prevRoom.current = roomId;
  }, [roomId]);

  // Account state for analytics, and read-aloud stopping on a user change.
  const accountLoaded = !authLoading && (!user || !account.isLoading);
  useStarterBook({ accountLoaded, signedIn: !!user });
  const excluded = account.data?.accounts?.[0]?.excludeFromAnalytics === true;
  useEffect(() => {
    if (accountLoaded) void setAnalyticsAccountState(!!user, excluded, user?.id ?? null, user?.email ?? null);
  }, [accountLoaded, user, excluded]);
  const prevUser = useRef(user?.id ?? null);
  useEffect(() => {
    const id = user?.id ?? null;
    if (id !== prevUser.current && readAloud.status !== "idle") void readAloud.stop("account_changed");
    prevUser.current = id;
  }, [user, readAloud]);
  useEffect(() => {
    if (online && user) syncBooksToCloud(user).catch((error) => console.error("Failed to sync books to cloud:", error));
  }, [online, user]);

  return (
    <>
      <UpdaterBootstrap />
      <UpdateStatusBanner />
      <div className="app-frame" data-back-to-book={!narrow && bookKey !== null && !readerVisible}>
        <div className="app-tabs" data-hidden={readerVisible} aria-hidden={readerVisible || undefined}>
          <AppShell onBookOpen={openBook} onImport={handleFileSelect} tabs={libraryTabs} />
        </div>
        {bookKey !== null && (
          <section className="app-reader" data-visible={readerVisible} data-book-key={bookKey}>
            <TopNavigation
              showLeftSidebar={sidebars.left}
              showRightSidebar={sidebars.right}
              onToggleLeftSidebar={sidebars.toggleLeft}
              onToggleRightSidebar={sidebars.toggleRight}
              onFileSelect={handleFileSelect}
              hasOpenBook
              onCloseEpub={() => void closeBook()}
              bookMetadata={metadata}
            />
            <div className="app-reader__row">
              {!narrow && <LeftSidebar visible={sidebars.left} />}
              {!narrow && <div className="app-reader__toc" data-open={showToc && readerVisible}>{showToc && readerVisible && <TocPanelColumn />}</div>}
              <MainContent location={location} onLocationChange={setLocation} bookKey={bookKey} onMetadataChange={onMetadataChange} readAloud={readerReadAloud} />
              {!narrow && (
                <RightSidebar visible={sidebars.right} currentApp={sidebarApp} onAppChange={setSidebarApp} hasOpenBook onLocationChange={setLocation} />
              )}
            </div>
            {narrow && sidebars.left && (
              <SidebarOverlay side="left" onClose={sidebars.toggleLeft}>
                <LeftSidebar visible />
              </SidebarOverlay>
            )}
            {narrow && sidebars.right && (
              <SidebarOverlay side="right" onClose={sidebars.toggleRight}>
                <RightSidebar visible currentApp={sidebarApp} onAppChange={setSidebarApp} hasOpenBook onLocationChange={setLocation} />
              </SidebarOverlay>
            )}
          </section>
        )}
        {!narrow && bookKey !== null && !readerVisible && (
          <div className="back-to-book">
            <button type="button" className="btn btn-primary btn-md" onClick={() => setReaderVisible(true)}>
              Back to Book
            </button>
            <button type="button" className="back-to-book__close" aria-label="Close book" onClick={() => void closeBook()}>
              {"\u2715"}
            </button>
          </div>
        )}
      </div>
      <Login />
      <LoadingActivityTray />
      <ToastContainer />
      <VoiceInviteModal />
      <VoiceJoinPrompt />
      <ReactionClipMount />
      <SelectionContextMenu />
    </>
  );
}
